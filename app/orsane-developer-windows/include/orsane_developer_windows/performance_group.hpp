#pragma once
// The developer interface's profiling windows and console reports, and the
// gate every developer window group obeys. `DeveloperGroups` is what the frame
// calls once the GPU timings of an executed frame are in (inside the
// interface's frame, before it is rendered): while the interface toggle
// (0071e4c97af4b944) reads `Show` it forwards to `PerformanceGroup`, which
// draws, each only while its "Performance" menu flag is set:
//   - "Frame breakdown": the executed frame's markers (tavik-frame-breakdown),
//     then prints the frame time report when "aed3d95918bbdf33" or
//     "e56b87048df8d1bf" is on and the full text report when the latter is;
//   - "Gpu Allocator" and "Gpu Allocator breakdown": the GPU allocator's
//     "Allocator Memory Blocks" and "Allocator Breakdown" windows, for a
//     device that has an allocator to show;
//   - "Frame budgets breakdown": the frame's passes bucketed by
//     `BudgetCategory` against the frame budgets, with its Pause/Resume row;
//     the buckets follow every measured frame, also while the window is
//     closed, except while paused;
//   - "Profiler": the named-scope profiler's recent frames (tavik-interface's
//     `ProfilerViewer`), as many as "25928ad028cc157d" says when the group is
//     made; it shows what the profiler recorded and, while it records
//     nothing, `kProfilerOffHint` above it.
// Every executed frame, shown or not, the groups switch the profiler's
// recording to what the named-scopes toggle (7c5de11be9981996) says, so that a
// change made in the toggle window holds from that frame on.
// With the interface hidden nothing is drawn or printed. Render thread only;
// each toggle is read once a frame.

#include <orsane_frame_bucketing/categories.hpp>
#include <tavik_allocator_visualizer/allocator_visualizer.hpp>
#include <tavik_editor_ui/temp_editor.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_frame_breakdown/budgets_breakdown.hpp>
#include <tavik_frame_breakdown/frame_breakdown.hpp>
#include <tavik_interface/extended_context.hpp>
#include <tavik_interface/profiler_viewer.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace orsane_developer_windows {

namespace performance_toggles {
using tavik_feature_toggles::FeatureToggle;
// d6089622019d9e86: print the GPU allocator's report listing at most min(n, 65535) allocations.
extern constinit const FeatureToggle<std::optional<std::size_t>> kPrintAllocatorBreakdown;
// e56b87048df8d1bf: print the frame time report and the full breakdown every frame.
extern constinit const FeatureToggle<bool> kPrintFrameBreakdown;
// aed3d95918bbdf33: print the frame time report every frame.
extern constinit const FeatureToggle<bool> kPrintFrameTime;
}  // namespace performance_toggles

// Whether the developer windows and reports are on: the interface toggle reads `Show`.
bool developer_interface_shown();

inline constexpr tavik_editor_ui::EditorMenuCategory kPerformanceCategory =
    tavik_editor_ui::EditorMenuCategory::Performance;
inline constexpr std::string_view kFrameBreakdownWindow = "Frame breakdown";
inline constexpr std::string_view kAllocatorBlocksWindow = "Gpu Allocator";
inline constexpr std::string_view kAllocatorBreakdownWindow = "Gpu Allocator breakdown";
inline constexpr std::string_view kFrameBudgetsWindow = "Frame budgets breakdown";
inline constexpr std::string_view kProfilerWindow = "Profiler";
// What the "Profiler" window says while the profiler records nothing.
inline constexpr std::string_view kProfilerOffHint =
    "Recording is off. Switch on 7c5de11be9981996 (named profiler scopes) in the Feature Toggles window to record "
    "frames.";

using orsane_frame_bucketing::BudgetCategory;
using FrameBudgets = tavik_frame_breakdown::BudgetsBreakdown<BudgetCategory>;

// The GPU time each category may take in a frame; categories without one
// (water, path tracing, acceleration structures, neural passes) are absent.
std::map<BudgetCategory, tavik_frame_breakdown::Duration> frame_budgets();

// The console reports, whatever the gate says: the frame time report while
// either print toggle is on, then the full text report while
// "e56b87048df8d1bf" is; nothing for a frame without timings.
void print_performance_reports(const tavik_frame_breakdown::MarkerNameInterner& interner,
                               std::optional<tavik_frame_breakdown::ProfilingResults> results, std::FILE* out);
// The GPU allocator's report while "d6089622019d9e86" holds a value, whatever
// the gate says; nothing for a device without an allocator to show.
void print_allocator_breakdown(const tavik_render_backend_api::Device& device, std::FILE* out);

// What an executed frame hands the developer groups.
struct ExecutedFrame {
  const tavik_render_backend_api::Device* device = nullptr;
  // The GPU timings of the frame; none when it was not measured.
  std::optional<tavik_frame_breakdown::ProfilingResults> timings{};
  std::FILE* out = stdout;  // where the console reports go
};

class PerformanceGroup {
 public:
  // `interner` names the markers of every frame; the allocator windows exist
  // when `device` has an allocator to show.
  PerformanceGroup(std::shared_ptr<tavik_frame_breakdown::MarkerNameInterner> interner,
                   const tavik_render_backend_api::Device* device);

  void ui_executed_render_graph(tavik_interface::ExtendedContext& context, tavik_editor_ui::TempEditor& flags,
                                const ExecutedFrame& frame);

  tavik_frame_breakdown::FrameBreakdown frame_breakdown;
  std::optional<tavik_allocator_visualizer::AllocatorWindows> allocator_visualizer;
  FrameBudgets budgets;
  tavik_interface::ProfilerViewer profiler;

 private:
  std::shared_ptr<tavik_frame_breakdown::MarkerNameInterner> interner_;
};

class DeveloperGroups {
 public:
  DeveloperGroups(std::shared_ptr<tavik_frame_breakdown::MarkerNameInterner> interner,
                  const tavik_render_backend_api::Device* device)
      : performance(std::move(interner), device) {}

  // Once per frame with the executed frame's timings; nothing without an
  // interface (`context` null) or while the interface is hidden.
  void ui_executed_render_graph(tavik_interface::ExtendedContext* context, tavik_editor_ui::TempEditor& flags,
                                const ExecutedFrame& frame);

  PerformanceGroup performance;
};

}  // namespace orsane_developer_windows
