/*
 * Checks how a challenge becomes a benchmark run. The first test converts challenges with
 * `challenge_request` alone and compares whole requests, so a value that should have been dropped
 * fails as surely as a missing one. The second goes through `challenge_run_settings`, which also
 * takes the device into account. Both start from `challenge`, which fills in more values than any
 * one kind accepts.
 */
#include "orsane_frame/challenge_run.hpp"

#include <gtest/gtest.h>

namespace orsane_frame {
namespace {

using orsane_core::BenchmarkKind;
using orsane_core::PlatformKind;
using orsane_core::RequestedSettings;
using orsane_highscore_api::BenchmarkSpeed;
using orsane_highscore_api::ChallengeSettings;
using orsane_highscore_api::GraphicsQuality;
using orsane_highscore_api::PathTracerBounces;
using orsane_highscore_api::PathTracerSpp;
using orsane_highscore_api::RendererKind;
using orsane_highscore_api::RenderMode;
using orsane_highscore_api::RunKind;

// Sets resolution scale, quality levels and path tracer values together, whatever the renderer.
// Each expected request below then shows which of them the kind lets through.
ChallengeSettings challenge(RendererKind renderer, RenderMode mode) {
  ChallengeSettings c;
  c.renderer = renderer;
  c.mode = mode;
  c.kind = RunKind::Custom;
  c.render_resolution = {2560, 1440};
  c.render_resolution_scale = 0.75f;
  c.benchmark_speed = BenchmarkSpeed::Two;
  c.graphics.shadow_quality = GraphicsQuality::High;
  c.graphics.reflection_quality = GraphicsQuality::Ultra;
  c.graphics.gi_quality = GraphicsQuality::Medium;
  c.graphics.ic_quality = GraphicsQuality::High;
  c.graphics.path_tracer_spp = PathTracerSpp::Eight;
  c.graphics.path_tracer_bounces = PathTracerBounces::Three;
  return c;
}

TEST(ChallengeRun, TheChallengesKindAndTheValuesItsKindLetsBeSet) {
  // Lists what an inline ray tracing run keeps. The path tracer samples and bounces are left unset
  // although the challenge carries them.
  RequestedSettings ray_tracing;
  ray_tracing.kind = BenchmarkKind::RayTracingInline;
  ray_tracing.run_type = RunKind::Custom;
  ray_tracing.render_resolution = orsane_core::Resolution{2560, 1440};
  ray_tracing.render_resolution_scale = 0.75f;
  ray_tracing.benchmark_speed = BenchmarkSpeed::Two;
  // The challenge names no preset; setting values one by one is expected to select the custom one.
  ray_tracing.preset = orsane_core::kCustomPreset;
  ray_tracing.shadow_quality = GraphicsQuality::High;
  ray_tracing.reflection_quality = GraphicsQuality::Ultra;
  ray_tracing.gi_quality = GraphicsQuality::Medium;
  ray_tracing.ic_quality = GraphicsQuality::High;

  // The work-graph kind has no resolution scale and no quality levels, but samples and bounces.
  RequestedSettings work_graph;
  work_graph.kind = BenchmarkKind::PathTracingWorkGraph;
  work_graph.run_type = RunKind::Custom;
  work_graph.render_resolution = orsane_core::Resolution{2560, 1440};
  work_graph.benchmark_speed = BenchmarkSpeed::Two;
  work_graph.preset = orsane_core::kCustomPreset;
  work_graph.path_tracer_spp = PathTracerSpp::Eight;
  work_graph.path_tracer_bounces = PathTracerBounces::Three;

  ChallengeSettings official = challenge(RendererKind::RayTracing, RenderMode::Pipeline);
  // The challenge still carries all its custom values, but the expected request has only a kind
  // and a run type: an official run must ignore the rest.
  official.kind = RunKind::Official;
  RequestedSettings defaults;
  defaults.kind = BenchmarkKind::RayTracingPipeline;
  defaults.run_type = RunKind::Official;

  ChallengeSettings with_variant = challenge(RendererKind::RayTracing, RenderMode::Inline);
  // Contradicts the renderer and mode on purpose. The expected result is the same work graph
  // request as for a path tracing challenge, so the variant decides both the kind and the values
  // that are kept.
  with_variant.variant = BenchmarkKind::PathTracingWorkGraph;

  struct Case {
    const char* name;
    ChallengeSettings challenge;
    RequestedSettings expected;
  };
  const Case cases[] = {
      {"ray tracing, inline", challenge(RendererKind::RayTracing, RenderMode::Inline), ray_tracing},
      {"path tracing, work graph", challenge(RendererKind::PathTracing, RenderMode::WorkGraph), work_graph},
      {"a variant beats renderer and mode", with_variant, work_graph},
      {"an official run keeps the kind's defaults", official, defaults},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    const auto request = challenge_request(c.challenge, PlatformKind::Desktop);
    // Has to stop the test on failure, because the next line dereferences the request.
    ASSERT_TRUE(request.has_value()) << request.error().to_string();
    EXPECT_EQ(*request, c.expected);
  }

  // Ray tracing has no work graph mode. The exact message is compared, so rewording it or renaming
  // an enumerator breaks this test.
  const auto none =
      challenge_request(challenge(RendererKind::RayTracing, RenderMode::WorkGraph), PlatformKind::Desktop);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(), "Invalid renderer/mode combination: RayTracing with WorkGraph");
}

TEST(ChallengeRun, ResolvedAgainstTheDeviceLikeAnyRun) {
  // Supports both ray tracing paths and every upscaler, so nothing in the device stands in the way
  // and the challenge's values should arrive unchanged.
  orsane_core::DeviceContext device;
  device.capabilities.supports_inline_ray_tracing = true;
  device.capabilities.supports_pipeline_ray_tracing = true;
  device.upscalers.fill(true);
  const auto run = challenge_run_settings(challenge(RendererKind::RayTracing, RenderMode::Inline), device);
  ASSERT_TRUE(run.has_value()) << run.error().to_string();
  EXPECT_EQ(run->kind, BenchmarkKind::RayTracingInline);
  EXPECT_EQ(run->run_type, RunKind::Custom);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(run->values.render_resolution, (orsane_core::Resolution{2560, 1440}));
  EXPECT_EQ(run->values.quality.shadow, GraphicsQuality::High);
  EXPECT_EQ(run->values.quality.gi, GraphicsQuality::Medium);
  EXPECT_EQ(run->values.preset, orsane_core::kCustomPreset);

  // A device without ray tracing cannot answer; the caller starts no run.
  orsane_core::DeviceContext plain;
  // Offers no benchmark kind at all, so the same challenge that succeeded above must now return an
  // error.
  plain.kind_offered = [](BenchmarkKind) { return false; };
  EXPECT_FALSE(challenge_run_settings(challenge(RendererKind::RayTracing, RenderMode::Inline), plain).has_value());
}

}  // namespace
}  // namespace orsane_frame
