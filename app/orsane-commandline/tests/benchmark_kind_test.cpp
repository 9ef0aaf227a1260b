// The eleven benchmark kinds: their command-line words, visibility, help, and
// the three names each is known by.

#include <gtest/gtest.h>

#include "orsane_commandline/benchmark_kind.hpp"

namespace orsane_commandline {
namespace {

// One row of expectations for a kind. `identifier` and `hidden` are checked against the
// command-line value, and `identifier` must also lead back to `kind`; the last three fields are
// checked against three separate name functions.
struct KindCase {
  BenchmarkKind kind;
  std::string_view identifier;
  bool hidden;
  std::string_view display;
  std::string_view definition;
  std::string_view run;
};

// Five rows are visible and six hidden. `display` and `definition` agree in the first seven rows
// and differ only in the last four, for example "Upscaling - Brenhold" against "KVF Upscale:
// toggle mode", so only those four would reveal the two name functions being swapped.
constexpr KindCase kKinds[] = {
    {BenchmarkKind::RayTracingInline, "ray-tracing-inline", false, "Ray Tracing - Inline", "Ray Tracing - Inline",
     "orsane-run-inline-hybrid"},
    {BenchmarkKind::RayTracingPipeline, "ray-tracing-pipeline", false, "Ray Tracing - Pipeline",
     "Ray Tracing - Pipeline", "orsane-run-rtpso-hybrid"},
    {BenchmarkKind::PathTracingInline, "path-tracing-inline", false, "Path Tracing - Inline", "Path Tracing - Inline",
     "orsane-run-inline-path-tracer"},
    {BenchmarkKind::PathTracingPipeline, "path-tracing-pipeline", false, "Path Tracing - Pipeline",
     "Path Tracing - Pipeline", "orsane-run-rtpso-path-tracer"},
    {BenchmarkKind::PathTracingWorkGraph, "path-tracing-work-graph", false, "Path Tracing - WorkGraph",
     "Path Tracing - WorkGraph", "orsane-run-workgraph-path-tracer"},
    {BenchmarkKind::Nrc, "nrc", true, "NRC", "NRC", "orsane-run-nrc"},
    {BenchmarkKind::Upscaling, "upscaling", true, "Upscaling", "Upscaling", "orsane-run-upscaling"},
    {BenchmarkKind::UpscalingBrenholdToggleMode, "upscaling-brenhold-toggle-mode", true, "Upscaling - Brenhold",
     "KVF Upscale: toggle mode", "orsane-run-upscaling-brenhold-toggle"},
    {BenchmarkKind::UpscalingBrenholdBackToBack, "upscaling-brenhold-back-to-back", true,
     "Upscaling - Brenhold performance", "KVF Upscale: performance", "orsane-run-upscaling-brenhold-b2b"},
    {BenchmarkKind::UpscalingBrenholdPowerEfficiency, "upscaling-brenhold-power-efficiency", true,
     "Upscaling - Brenhold power efficiency", "KVF Upscale: power efficiency",
     "orsane-run-upscaling-brenhold-power-efficiency"},
    {BenchmarkKind::UpscalingBrenholdImageQuality, "upscaling-brenhold-image-quality", true,
     "Upscaling - Brenhold image quality", "KVF Upscale: image quality", "orsane-run-upscaling-brenhold-iq"},
};

TEST(BenchmarkKind, NamesOfEveryKind) {
  // Ties the table to the full list of kinds: a kind added to `kAllBenchmarkKinds` without a row
  // here fails at once instead of going untested.
  ASSERT_EQ(std::size(kKinds), kAllBenchmarkKinds.size());
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.identifier);
    const auto value = cli_value(c.kind);
    EXPECT_EQ(value.identifier, c.identifier);
    EXPECT_EQ(value.hidden, c.hidden);
    // The reverse lookup closes the round trip from kind to word and back. The result is compared
    // without being unwrapped, so a word that finds nothing fails this row and the loop goes on.
    EXPECT_EQ(benchmark_kind_from_identifier(c.identifier), c.kind);
    EXPECT_EQ(display_name(c.kind), c.display);
    EXPECT_EQ(definition_name(c.kind), c.definition);
    EXPECT_EQ(run_name(c.kind), c.run);
    // Formatting a kind must give its display name, not its definition name.
    EXPECT_EQ(fmt::format("{}", c.kind), c.display);
    // Only the four demo kinds explain themselves.
    EXPECT_EQ(value.help.empty(), static_cast<unsigned>(c.kind) < 7);
  }
}

// The lookup neither folds case nor trims blanks, and empty text finds no kind rather than a
// default one.
TEST(BenchmarkKind, IdentifiersMatchExactly) {
  EXPECT_FALSE(benchmark_kind_from_identifier("Ray-Tracing-Inline"));
  EXPECT_FALSE(benchmark_kind_from_identifier("nrc "));
  EXPECT_FALSE(benchmark_kind_from_identifier(""));
}

}  // namespace
}  // namespace orsane_commandline
