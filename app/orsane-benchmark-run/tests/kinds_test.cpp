/*
 * Checks the fixed facts of each benchmark kind and the registry that decides whether a kind may
 * start. The facts are compared with a table that follows the order of kAllBenchmarkKinds. The
 * registry is one shared instance, so its test first empties it, then provides a single kind and
 * withdraws it again. Refusal texts are built from the kind's display name and the name of the
 * renderer it needs, which ties the two halves together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orsane_benchmark_run/kinds.hpp>
#include <orsane_commandline/benchmark_kind.hpp>

namespace orsane_benchmark_run {
namespace {

TEST(Kinds, RunIdentifiersImageQualityAndWhatFollowsTheRun) {
  // Expected facts of one kind. The kind itself is not named: a row belongs to the kind at the
  // same index, so a new kind needs its row at the matching position.
  struct Row {
    std::string_view identifier;
    bool image_quality;
    AfterRun after;
    bool upscaling;
    RendererKind renderer;
  };
  const std::vector<Row> rows = {
      {"orsane-run-inline-hybrid", false, AfterRun::Submit, false, RendererKind::Hybrid},
      {"orsane-run-rtpso-hybrid", false, AfterRun::Submit, false, RendererKind::Hybrid},
      {"orsane-run-inline-path-tracer", false, AfterRun::Submit, false, RendererKind::PathTracer},
      {"orsane-run-rtpso-path-tracer", false, AfterRun::Submit, false, RendererKind::PathTracer},
      {"orsane-run-workgraph-path-tracer", false, AfterRun::Submit, false, RendererKind::WorkGraphPathTracer},
      {"orsane-run-nrc", false, AfterRun::Submit, false, RendererKind::NeuralRadianceCache},
      {"orsane-run-upscaling", true, AfterRun::Submit, true, RendererKind::UpscalingHybrid},
      {"orsane-run-upscaling-brenhold-toggle", false, AfterRun::Discard, true, RendererKind::UpscalingHybrid},
      {"orsane-run-upscaling-brenhold-b2b", false, AfterRun::RecordOnly, true, RendererKind::UpscalingHybrid},
      {"orsane-run-upscaling-brenhold-power-efficiency", false, AfterRun::RecordOnly, true,
       RendererKind::UpscalingHybrid},
      {"orsane-run-upscaling-brenhold-iq", true, AfterRun::RecordOnly, true, RendererKind::UpscalingHybrid},
  };
  // Fatal on a mismatch, because the loop uses the row index to read the list of kinds.
  ASSERT_EQ(rows.size(), orsane_commandline::kAllBenchmarkKinds.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BenchmarkKind kind = orsane_commandline::kAllBenchmarkKinds[i];
    const KindFacts& facts = kind_facts(kind);
    EXPECT_EQ(run_identifier(kind), rows[i].identifier) << i;
    EXPECT_EQ(facts.image_quality, rows[i].image_quality) << i;
    EXPECT_EQ(facts.after_run, rows[i].after) << i;
    EXPECT_EQ(is_upscaling(kind), rows[i].upscaling) << i;
    EXPECT_EQ(renderer_of(kind), rows[i].renderer) << i;
  }
}

// Two refusals are compared word for word; for the other kinds it is enough that the text names
// the benchmark and its renderer.
TEST(RendererRegistry, RefusesEveryKindWhoseRendererIsMissing) {
  RendererRegistry& registry = RendererRegistry::instance();
  // Starts from a known empty registry, whatever ran before in this process.
  for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) registry.withdraw(kind);
  const std::vector<std::string> refusals = {
      "Benchmark \"Ray Tracing - Inline\" needs the hybrid renderer, which this build does not include yet",
      "Benchmark \"Path Tracing - WorkGraph\" needs the work-graph path tracer, which this build does not include yet",
  };
  const auto inline_refusal = registry.check_start(BenchmarkKind::RayTracingInline);
  ASSERT_FALSE(inline_refusal.has_value());
  EXPECT_EQ(inline_refusal.error(), refusals[0]);
  const auto work_graph_refusal = registry.check_start(BenchmarkKind::PathTracingWorkGraph);
  ASSERT_FALSE(work_graph_refusal.has_value());
  EXPECT_EQ(work_graph_refusal.error(), refusals[1]);
  for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) {
    const auto refusal = registry.check_start(kind);
    ASSERT_FALSE(refusal.has_value());
    EXPECT_NE(refusal.error().find(orsane_commandline::display_name(kind)), std::string::npos);
    EXPECT_NE(refusal.error().find(renderer_name(renderer_of(kind))), std::string::npos);
  }

  // Permission is given per kind: providing the inline kind does not let the pipeline kind start.
  registry.provide(BenchmarkKind::RayTracingInline);
  EXPECT_TRUE(registry.check_start(BenchmarkKind::RayTracingInline).has_value());
  EXPECT_FALSE(registry.check_start(BenchmarkKind::RayTracingPipeline).has_value());
  // Withdrawing takes effect at once and leaves the registry empty for whatever runs next.
  registry.withdraw(BenchmarkKind::RayTracingInline);
  EXPECT_FALSE(registry.check_start(BenchmarkKind::RayTracingInline).has_value());
}

}  // namespace
}  // namespace orsane_benchmark_run
