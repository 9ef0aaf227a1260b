// The per-frame rules of the frame composition: when the scene shows, which
// world update a frame makes, which renderer draws, how the history-reset
// slots alternate, when the frame index stops, the frame-rate cap a frame
// is paced at, and which image-quality samples a frame hands to the run.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orsane_app/frame_composition.hpp"

namespace orsane_app {
namespace {

TEST(FrameCompositionTest, TheSceneShowsInRunsAndTheFreeSceneOnly) {
  struct Case {
    ScreenKind screen;
    std::optional<std::uint8_t> photo_mode_state;
    bool shown;
  };
  const Case cases[] = {
      {ScreenKind::RunBenchmark, std::nullopt, true},
      {ScreenKind::Free, std::nullopt, true},
      {ScreenKind::RunPhotoMode, 5, true},
      {ScreenKind::RunPhotoMode, std::nullopt, true},
      {ScreenKind::RunPhotoMode, 3, false},
      {ScreenKind::StartScreen, std::nullopt, false},
      {ScreenKind::Loading, std::nullopt, false},
      {ScreenKind::ChallengeScreen, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scene_shown(c.screen, c.photo_mode_state), c.shown)
        << display_text(c.screen) << " " << (c.photo_mode_state ? int(*c.photo_mode_state) : -1);
  }
}

TEST(FrameCompositionTest, AHiddenSceneOnlyStreamsUnlessTheDemoAsksForOneFullUpdate) {
  struct Case {
    bool shown;
    bool kvf_demo;
    bool pending;
    WorldUpdate update;
    bool pending_after;
  };
  const Case cases[] = {
      {true, false, true, WorldUpdate::Full, true},           {true, true, false, WorldUpdate::Full, false},
      {false, false, true, WorldUpdate::StreamingOnly, true}, {false, true, true, WorldUpdate::Full, false},
      {false, true, false, WorldUpdate::None, false},
  };
  for (const Case& c : cases) {
    bool pending = c.pending;
    EXPECT_EQ(choose_world_update(c.shown, c.kvf_demo, pending), c.update) << c.shown << c.kvf_demo << c.pending;
    EXPECT_EQ(pending, c.pending_after) << c.shown << c.kvf_demo << c.pending;
  }
}

// A run's frames in order: the first ones the benchmark does not see (their
// slots' frames are still on the GPU) while the first measurements come back,
// then frames it sees, the end of the run, and a second run. Every sample of a
// run reaches it once, in frame order; none outlives its run.
TEST(FrameCompositionTest, EveryImageQualitySampleOfARunReachesItInFrameOrder) {
  using Samples = std::vector<std::pair<float, float>>;
  struct Frame {
    Samples collected;
    bool running;
    bool seen;
    Samples handed;
  };
  const std::pair<float, float> a{0.1F, 0.9F}, b{0.2F, 0.8F}, c{0.3F, 0.7F}, d{0.4F, 0.6F}, e{0.5F, 0.5F};
  const Frame frames[] = {
      {{}, true, false, {}},   {{a}, true, false, {}}, {{b}, true, false, {}}, {{c}, true, true, {a, b, c}},
      {{}, true, true, {}},    {{d}, true, true, {d}}, {{e}, true, false, {}}, {{}, false, false, {}},
      {{a}, false, false, {}}, {{b}, true, true, {b}},
  };
  Samples held;
  int index = 0;
  for (const Frame& frame : frames) {
    EXPECT_EQ(hand_on_image_quality(held, frame.collected, frame.running, frame.seen), frame.handed)
        << "frame " << index;
    ++index;
  }
  EXPECT_TRUE(held.empty());
}

TEST(FrameCompositionTest, HorizontalFieldOfViewFollowsTheAspectRatio) {
  const float vertical = std::numbers::pi_v<float> / 2.0F;  // 90 degrees
  EXPECT_NEAR(horizontal_fov(vertical, 1.0F), vertical, 1e-6F);
  // tan(h / 2) = 2 tan(45°) = 2.
  EXPECT_NEAR(horizontal_fov(vertical, 2.0F), 2.0F * std::atan(2.0F), 1e-6F);
}

class MarkRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(tavik_render_graph::RenderGraph&, const SceneRenderContext&) override {
    std::abort();  // never drawn here
  }
};

TEST(FrameCompositionTest, TheRendererOfTheRunningKindDrawsElseTheOneOutsideRuns) {
  SceneRenderers renderers;
  EXPECT_EQ(renderers.find(std::nullopt), nullptr);
  EXPECT_EQ(renderers.find(4), nullptr);
  auto outside = std::make_shared<MarkRenderer>();
  auto kind_zero = std::make_shared<MarkRenderer>();
  renderers.set(0, kind_zero);
  EXPECT_EQ(renderers.find(std::nullopt), nullptr);
  EXPECT_EQ(renderers.find(0), kind_zero.get());
  renderers.set(std::nullopt, outside);
  EXPECT_EQ(renderers.find(0), kind_zero.get());
  EXPECT_EQ(renderers.find(4), outside.get());
  EXPECT_EQ(renderers.find(std::nullopt), outside.get());
  renderers.set(0, nullptr);
  EXPECT_EQ(renderers.find(0), outside.get());
}

TEST(FrameCompositionTest, TheFrameIndexStopsAtTheStopFrameWhileFramesAreStillCounted) {
  FrameCounters counters;
  counters.stop_at_frame = 2;
  std::vector<std::uint32_t> indices;
  for (int i = 0; i < 5; ++i) {
    counters.check_stop_frame();
    indices.push_back(counters.frame_index);
    counters.advance();
  }
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 2}));
  EXPECT_EQ(counters.presented, 5U);
  EXPECT_TRUE(counters.paused);

  FrameCounters unlimited;
  for (int i = 0; i < 3; ++i) {
    unlimited.check_stop_frame();
    unlimited.advance();
  }
  EXPECT_EQ(unlimited.frame_index, 3U);
  EXPECT_FALSE(unlimited.paused);
}

}  // namespace
}  // namespace orsane_app

namespace orsane_app {
namespace {

// The upscaling kinds resolved against what the frame's upscaler runs here
// (FSR 1 and the fallback) and against every upscaler: kind 6 permits only
// the FidelityFX and XeSS upscalers, so it is refused here; kinds 7 to 10
// take FSR 1.
TEST(FrameCompositionTest, TheUpscalingKindsResolveAgainstTheUpscalersThisDeviceRuns) {
  using K = orsane_core::BenchmarkKind;
  using U = orsane_core::UpscalerKind;
  orsane_core::UpscalerSupport everything{};
  everything.fill(true);
  const struct {
    K kind;
    bool all_upscalers;
    std::optional<U> upscaler;  // none: refused
  } cases[] = {
      {K::Upscaling, false, std::nullopt},
      {K::UpscalingBrenholdToggleMode, false, U::Fsr1},
      {K::UpscalingBrenholdBackToBack, false, U::Fsr1},
      {K::UpscalingBrenholdPowerEfficiency, false, U::Fsr1},
      {K::UpscalingBrenholdImageQuality, false, U::Fsr1},
      {K::Upscaling, true, U::Fsr4},
      {K::UpscalingBrenholdImageQuality, true, U::Nss},
  };
  EXPECT_EQ(device_upscalers(), (orsane_core::UpscalerSupport{true, false, false, false, false, false, false}));
  for (const auto& c : cases) {
    orsane_core::DeviceContext device;
    device.capabilities.supports_inline_ray_tracing = true;
    device.capabilities.supports_pipeline_ray_tracing = true;
    device.upscalers = c.all_upscalers ? everything : device_upscalers();
    orsane_core::RequestedSettings request;
    request.kind = c.kind;
    const auto resolved = orsane_core::resolve_settings(request, device);
    if (!c.upscaler) {
      ASSERT_FALSE(resolved.has_value()) << static_cast<int>(c.kind);
      EXPECT_EQ(resolved.error().to_string(), "No upscaler is available on this device/backend for Upscaling");
    } else {
      ASSERT_TRUE(resolved.has_value()) << static_cast<int>(c.kind) << ": " << resolved.error().to_string();
      EXPECT_EQ(resolved->values.upscaler, *c.upscaler) << static_cast<int>(c.kind);
    }
  }
}

}  // namespace
}  // namespace orsane_app
