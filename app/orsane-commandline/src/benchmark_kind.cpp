/*
 * Holds one table that ties each benchmark kind to its command-line word, its shown texts and the
 * name of its run. The lookups by kind go through one row accessor, which uses the enum's number
 * as the row index, and the search by word turns the index of the matching row back into a kind.
 * Both directions therefore depend on the rows standing in the order of the enum values.
 */
#include "orsane_commandline/benchmark_kind.hpp"

#include <cstddef>

namespace orsane_commandline {
namespace {

// The texts are views of string literals, so views handed out by the lookups stay valid for the
// whole program. A new kind needs its row at the position of its enum value and a larger array
// size; a row left out at the end would be value-initialized, with empty names.
struct KindRow {
  BenchmarkKindValue value;
  std::string_view display_name;
  std::string_view definition_name;
  std::string_view run_name;
};

// One row per kind, in value order.
constexpr std::array<KindRow, 11> kKinds{{
    {{"ray-tracing-inline", "", false}, "Ray Tracing - Inline", "Ray Tracing - Inline", "orsane-run-inline-hybrid"},
    {{"ray-tracing-pipeline", "", false},
     "Ray Tracing - Pipeline",
     "Ray Tracing - Pipeline",
     "orsane-run-rtpso-hybrid"},
    {{"path-tracing-inline", "", false},
     "Path Tracing - Inline",
     "Path Tracing - Inline",
     "orsane-run-inline-path-tracer"},
    {{"path-tracing-pipeline", "", false},
     "Path Tracing - Pipeline",
     "Path Tracing - Pipeline",
     "orsane-run-rtpso-path-tracer"},
    {{"path-tracing-work-graph", "", false},
     "Path Tracing - WorkGraph",
     "Path Tracing - WorkGraph",
     "orsane-run-workgraph-path-tracer"},
    {{"nrc", "", true}, "NRC", "NRC", "orsane-run-nrc"},
    {{"upscaling", "", true}, "Upscaling", "Upscaling", "orsane-run-upscaling"},
    {{"upscaling-brenhold-toggle-mode", "The Brenhold demo: an interactive run with an in-run upscaler toggle", true},
     "Upscaling - Brenhold",
     "KVF Upscale: toggle mode",
     "orsane-run-upscaling-brenhold-toggle"},
    {{"upscaling-brenhold-back-to-back",
      "The Brenhold demo, presented as \"performance\": two automated back-to-back runs (native, then upscaled) "
      "compared on an FPS/power results screen, both rendering as fast as the device allows",
      true},
     "Upscaling - Brenhold performance",
     "KVF Upscale: performance",
     "orsane-run-upscaling-brenhold-b2b"},
    {{"upscaling-brenhold-power-efficiency",
      "The Brenhold demo, presented as \"power efficiency\": the same two back-to-back runs as the performance mode, "
      "but run under a frame-rate cap both passes can hold, so the results screen compares power at equal FPS "
      "instead of FPS at equal power",
      true},
     "Upscaling - Brenhold power efficiency",
     "KVF Upscale: power efficiency",
     "orsane-run-upscaling-brenhold-power-efficiency"},
    {{"upscaling-brenhold-image-quality",
      "The Brenhold demo: the regular upscaling image-quality benchmark (FLIP/SSIM scores), with all settings locked "
      "to the demo defaults",
      true},
     "Upscaling - Brenhold image quality",
     "KVF Upscale: image quality",
     "orsane-run-upscaling-brenhold-iq"},
}};

// The index is unsigned, so the single upper bound covers every possible value: 5 gives the nrc
// row, while 11, one past the last row, gives row 0.
const KindRow& row(BenchmarkKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A byte beyond the table is treated as the first kind, as the definitions do.
  return kKinds[index < kKinds.size() ? index : 0];
}

}  // namespace

BenchmarkKindValue cli_value(BenchmarkKind kind) { return row(kind).value; }

// Inverse of cli_value. The match is exact and case-sensitive: "nrc" is found at index 5 and
// becomes the kind with value 5.
std::optional<BenchmarkKind> benchmark_kind_from_identifier(std::string_view word) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].value.identifier == word) return static_cast<BenchmarkKind>(i);
  }
  // An unknown word gives an empty result, not the first kind that row falls back to.
  return std::nullopt;
}

std::string_view display_name(BenchmarkKind kind) { return row(kind).display_name; }
std::string_view definition_name(BenchmarkKind kind) { return row(kind).definition_name; }
std::string_view run_name(BenchmarkKind kind) { return row(kind).run_name; }

}  // namespace orsane_commandline
