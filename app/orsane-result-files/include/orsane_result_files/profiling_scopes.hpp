#pragma once
// The application's profiling vocabulary: the names of the CPU scopes the
// frame function, the benchmark runner and the developer panels open around
// their steps, so that captures and frame breakdowns name the application's
// work in its own words, and the macros that open them. A scope is
// registered once per place in the code (name, file, line) on first use;
// two places may share a name and stay distinct. Any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tavik_profiler/scope.hpp>

namespace orsane_result_files::profiling_scopes {

// The frame function's scopes, in the order they stand in its code: the
// render thread's loop, one frame, then the frame's steps. "Submit" stands
// twice (before and after "Present").
inline constexpr std::array<std::string_view, 30> kFrame = {
    "Main Loop",
    "Frame",
    "Discord integration",
    "Overlay server update",
    "Profiler frame statistics",
    "Benchmark update",
    "Camera updates",
    "Invalidate accumulation",
    "Shader streaming update",
    "Benchmark UI",
    "RenderGraph::new",
    "Resolve Upscaling Benchmark Readbacks",
    "Poll hdri updates",
    "Sky update",
    "Color Management Systems Update",
    "Streaming and World Update",
    "Debug AABB draw",
    "Record Upscaling Passes",
    "Record Upscaling Metrics Passes",
    "UI Update Executed Render Graph",
    "Debug Composer Export Preparation",
    "ImGui render",
    "scene blit",
    "Submit",
    "Present",
    "Submit",
    "Convert color data",
    "enqueue frame",
    "Release RG store",
    "Frame-rate limit sleep",
};

inline constexpr std::array<std::string_view, 4> kBenchmark = {"Categorize by workload", "Record GPU results",
                                                               "Record CPU results", "Benchmark finished"};

inline constexpr std::array<std::string_view, 1> kBenchmarkSequencing = {"Swap camera"};

inline constexpr std::array<std::string_view, 4> kDevPerformance = {"Frame breadown UI", "Allocation visualizer UI",
                                                                    "Budget breakdown UI", "Profiler UI"};

// "World Editor UI" stands twice.
inline constexpr std::array<std::string_view, 10> kDevScene = {
    "World Editor UI", "Sky and sun UI",    "Material editor UI", "World info UI", "Water UI",
    "Water waves UI",  "Grading export UI", "Simulation UI",      "Camera UI",     "World Editor UI"};

inline constexpr std::array<std::string_view, 11> kDevRendering = {"Luminance Histogram Update",
                                                                   "NRC Debug Menu",
                                                                   "Wavefront pt UI",
                                                                   "Gtao UI",
                                                                   "Terrain UI",
                                                                   "Subsurface scattering UI",
                                                                   "Bloom UI",
                                                                   "Luminance Histogram UI",
                                                                   "Display luminance UI",
                                                                   "Hybrid renderer UI",
                                                                   "Upscaler UI"};

// Every table above by its name, for the check that code opens only these.
struct NamedTable {
  std::string_view name;
  const std::string_view* begin;
  std::size_t size;
};
inline constexpr std::array<NamedTable, 6> kTables = {{
    {"kFrame", kFrame.data(), kFrame.size()},
    {"kBenchmark", kBenchmark.data(), kBenchmark.size()},
    {"kBenchmarkSequencing", kBenchmarkSequencing.data(), kBenchmarkSequencing.size()},
    {"kDevPerformance", kDevPerformance.data(), kDevPerformance.size()},
    {"kDevScene", kDevScene.data(), kDevScene.size()},
    {"kDevRendering", kDevRendering.data(), kDevRendering.size()},
}};

}  // namespace orsane_result_files::profiling_scopes

// A named scope around the rest of the enclosing block. The name is one of
// the tables' entries (`profiling_scopes::kFrame[4]`) or a text that stands in
// them; a test reads every use in the application's sources and refuses any
// other name, so a scope cannot be renamed in one place only.
#define ORSANE_PROFILE_SCOPE(name) TAVIK_PROFILE_SCOPE(name)
