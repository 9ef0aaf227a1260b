#pragma once
// What the program prints and accepts for each benchmark kind: the word of
// `--benchmark`, its help text and visibility, the display name that logs and
// score screens print, the definition name that configuration errors use and
// the run name of the start log. The kind itself is the run records' enumeration.
// Pure functions of the kind; safe from any thread.

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "orsane_highscore_api/graphics_settings.hpp"

namespace orsane_commandline {

using orsane_highscore_api::BenchmarkKind;

inline constexpr std::array<BenchmarkKind, 11> kAllBenchmarkKinds{
    BenchmarkKind::RayTracingInline,
    BenchmarkKind::RayTracingPipeline,
    BenchmarkKind::PathTracingInline,
    BenchmarkKind::PathTracingPipeline,
    BenchmarkKind::PathTracingWorkGraph,
    BenchmarkKind::Nrc,
    BenchmarkKind::Upscaling,
    BenchmarkKind::UpscalingBrenholdToggleMode,
    BenchmarkKind::UpscalingBrenholdBackToBack,
    BenchmarkKind::UpscalingBrenholdPowerEfficiency,
    BenchmarkKind::UpscalingBrenholdImageQuality,
};

// One accepted value of `--benchmark`. Help lists only the values that are not
// hidden; every value is accepted.
struct BenchmarkKindValue {
  std::string_view identifier;  // "path-tracing-work-graph"
  std::string_view help;        // empty for the first six kinds
  bool hidden = false;          // kinds 5 to 10
};

BenchmarkKindValue cli_value(BenchmarkKind kind);

// The kind whose identifier equals `word` byte for byte.
std::optional<BenchmarkKind> benchmark_kind_from_identifier(std::string_view word);

// "Path Tracing - WorkGraph", "Upscaling - Brenhold performance": the text a
// printed kind shows.
std::string_view display_name(BenchmarkKind kind);

// "KVF Upscale: performance": the name the benchmark definition carries and
// configuration errors quote. Equal to `display_name` for kinds 0 to 6.
std::string_view definition_name(BenchmarkKind kind);

// "orsane-run-nrc": the name a run start logs.
std::string_view run_name(BenchmarkKind kind);

// Kinds 6 and above measure upscaling.
constexpr bool is_upscaling_kind(BenchmarkKind kind) {
  return static_cast<unsigned>(kind) >= static_cast<unsigned>(BenchmarkKind::Upscaling);
}

}  // namespace orsane_commandline

// A printed kind shows its display name ("Path Tracing - WorkGraph").
template <>
struct fmt::formatter<orsane_highscore_api::BenchmarkKind> : fmt::formatter<std::string_view> {
  auto format(orsane_highscore_api::BenchmarkKind kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(orsane_commandline::display_name(kind), ctx);
  }
};
