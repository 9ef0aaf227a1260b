// The frame's sizes: the render size a run asks for becomes the camera's
// viewport, the target is the display narrowed to the camera's aspect ratio
// (or the upscaling preset fitted to the sensor), and an upscaler, when there
// is one, decides the render size of the upscaling kinds.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "orsane_app/frame_resolution.hpp"
#include "tavik_camera/controller.hpp"

namespace orsane_app {
namespace {

using tavik_camera::CameraSensor;
using tavik_gpu_shared::Viewport;

// The sensor is replaced after the default camera is built, and no viewport is set here, so the
// viewport size checked later is the one resolve_frame_resolution writes into the camera it is
// given.
tavik_camera::CameraController camera_with(CameraSensor sensor) {
  tavik_camera::CameraController camera = tavik_camera::Camera::from_description({});
  camera.lens.sensor = sensor;
  return camera;
}

// Upscales from half the target, or refuses with `error`.
class HalfSizeUpscaler final : public FrameUpscaler {
 public:
  // An empty error means prepare accepts each target.
  explicit HalfSizeUpscaler(std::string error = {}) : error_(std::move(error)) {}
  std::expected<bool, std::string> prepare(Resolution target) override {
    // The target is stored before the error check, so a refused target is recorded as well.
    prepared = target;
    if (!error_.empty()) return std::unexpected(error_);
    return true;
  }
  std::expected<Resolution, std::string> render_resolution(Resolution target) override {
    // Integer division drops the remainder of an odd side; 2560x1440 gives exactly 1280x720.
    return Resolution{target[0] / 2, target[1] / 2};
  }
  std::uint32_t jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width) override {
    // Holds two widths, render then display, rather than a width and a height; Resolution is used
    // only as a pair of numbers.
    asked_widths = {render_width, display_width};
    return phase_count;
  }
  // Stays empty until prepare is called, which sets "never asked" apart from any real target.
  std::optional<Resolution> prepared;
  // Differs from the 128 phases expected of frames that do not upscale, so the jitter test can
  // tell which source the count came from.
  std::uint32_t phase_count = 32;
  std::optional<Resolution> asked_widths;

 private:
  std::string error_;
};

TEST(FrameResolutionTest, TheRenderSizeIsTheScaledBaseAndTheTargetTheDisplayAtTheCamerasAspect) {
  struct Case {
    const char* name;
    // In order: the run's kind, its base size, the scale on that base, and the upscaling preset's
    // index. Kinds from kFirstUpscalingKind on take their size from the preset, which is why their
    // rows can give a base of 1x1.
    FrameResolutionSettings settings;
    CameraSensor sensor;
    Resolution output;
    Resolution render;
    Resolution target;
    // Where the target sits centred in the output, or empty when it fills the output. A 64x36
    // target in a 64x48 window leaves 12 rows, so it starts at y = 6.
    std::optional<Viewport> viewport;
  };
  // This sensor takes on the aspect ratio of the requested size, so nothing is cut from the render
  // size; the fixed sensors narrow it, as when 1920x1080 becomes 1622x1080 on full frame.
  const CameraSensor variable = CameraSensor::variable_aspect(23.76F, 1.0F);
  // The target follows the truncated render size, not the requested one: 1001x999 at half scale
  // gives 500x499, and a 1000 pixel wide target at that ratio is 998 high, leaving one row above
  // and one below.
  const Case cases[] = {
      {"half scale", {0, {1920, 1080}, 0.5F, 2}, variable, {1280, 720}, {960, 540}, {1280, 720}, std::nullopt},
      {"small run in a 4:3 window",
       {0, {128, 72}, 1.0F, 2},
       variable,
       {64, 48},
       {128, 72},
       {64, 36},
       Viewport{0, 6, 64, 36}},
      {"full-frame sensor",
       {0, {1920, 1080}, 1.0F, 2},
       CameraSensor::full_frame(),
       {1920, 1080},
       {1622, 1080},
       {1622, 1080},
       Viewport{149, 0, 1622, 1080}},
      {"scale truncates",
       {5, {1001, 999}, 0.5F, 2},
       variable,
       {1000, 1000},
       {500, 499},
       {1000, 998},
       Viewport{0, 1, 1000, 998}},
      {"NaN scale draws one pixel",
       {0, {1920, 1080}, std::numeric_limits<float>::quiet_NaN(), 2},
       variable,
       {64, 64},
       {1, 1},
       {64, 64},
       std::nullopt},
      {"upscaling preset keeps a variable sensor's",
       {6, {1, 1}, 1.0F, 2},
       variable,
       {1920, 1080},
       {1920, 1080},
       {1920, 1080},
       std::nullopt},
      {"upscaling preset fitted to an APS-C sensor",
       {6, {1, 1}, 1.0F, 0},
       CameraSensor::aps_c(),
       {1280, 720},
       {1089, 720},
       {1089, 720},
       Viewport{95, 0, 1089, 720}},
      {"a preset index past the table takes the last",
       {7, {1, 1}, 1.0F, 9},
       variable,
       {1170, 540},
       {1170, 540},
       {1170, 540},
       std::nullopt},
  };
  for (const Case& c : cases) {
    tavik_camera::CameraController camera = camera_with(c.sensor);
    // With no upscaler the upscaling kinds render at the target size itself.
    auto resolution = resolve_frame_resolution(c.settings, nullptr, camera, c.output);
    ASSERT_TRUE(resolution.has_value()) << c.name;
    EXPECT_EQ(resolution->sizes.render_resolution, c.render) << c.name;
    // The call also writes the render size into the camera, which must agree with the returned
    // sizes.
    EXPECT_EQ((Resolution{camera.viewport_size.x, camera.viewport_size.y}), c.render) << c.name;
    EXPECT_EQ(resolution->sizes.upscaled_resolution, c.target) << c.name;
    EXPECT_EQ(resolution->sizes.output_resolution, c.output) << c.name;
    EXPECT_EQ(resolution->sizes.viewport, c.viewport) << c.name;
    // Holds for the rows of kinds 6 and 7 too: upscaling needs an upscaler as well as an upscaling
    // kind.
    EXPECT_FALSE(resolution->upscaling) << c.name;
  }
}

TEST(FrameResolutionTest, AnUpscalerDecidesTheRenderSizeOfUpscalingRunsAndItsRefusalEndsTheDecision) {
  tavik_camera::CameraController camera = camera_with(CameraSensor::variable_aspect(23.76F, 1.0F));
  HalfSizeUpscaler upscaler;
  // Preset 3 gives a 2560x1440 target, and the upscaler's answer of half that becomes the render
  // size.
  auto upscaled = resolve_frame_resolution({6, {1, 1}, 1.0F, 3}, &upscaler, camera, {2560, 1440});
  ASSERT_TRUE(upscaled.has_value());
  EXPECT_TRUE(upscaled->upscaling);
  EXPECT_EQ(upscaler.prepared, (Resolution{2560, 1440}));
  EXPECT_EQ(upscaled->sizes.render_resolution, (Resolution{1280, 720}));
  EXPECT_EQ(upscaled->sizes.upscaled_resolution, (Resolution{2560, 1440}));

  // The kinds that do not upscale keep their scaled base size; the upscaler only learns the target.
  auto native = resolve_frame_resolution({0, {800, 450}, 1.0F, 3}, &upscaler, camera, {1600, 900});
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(native->sizes.render_resolution, (Resolution{800, 450}));
  EXPECT_EQ(upscaler.prepared, (Resolution{1600, 900}));

  HalfSizeUpscaler refusing("the upscaler does not support 1280x720");
  // Preset 0 gives the 1280x720 target; the refusal comes back as the call's error with its text
  // unchanged, and there are no sizes to use.
  auto refused = resolve_frame_resolution({6, {1, 1}, 1.0F, 0}, &refusing, camera, {1280, 720});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the upscaler does not support 1280x720");
}

TEST(FrameResolutionTest, AnUpscalingFrameJittersOverTheUpscalersPhasesAndOtherFramesOnlyForARendererThatAsks) {
  namespace ta = tavik_temporal_accumulation;
  tavik_camera::CameraController camera = camera_with(CameraSensor::variable_aspect(23.76F, 1.0F));
  struct Case {
    const char* name;
    std::uint8_t kind;
    bool renderer_jitters;
    std::uint32_t phase_count;
    bool jittered;
    bool upscaler_asked;
  };
  const Case cases[] = {
      {"upscaling, renderer without jitter", 6, false, 32, true, true},
      {"upscaling, jittering renderer", 8, true, 32, true, true},
      {"not upscaling, jittering renderer", 0, true, 128, true, false},
      {"not upscaling, still renderer", 0, false, 128, false, false},
  };
  for (const Case& c : cases) {
    HalfSizeUpscaler upscaler;
    // As the frame does: only the upscaling kinds draw through the upscaler.
    const bool upscales = c.kind >= kFirstUpscalingKind;
    auto resolution =
        resolve_frame_resolution({c.kind, {640, 360}, 1.0F, 3}, upscales ? &upscaler : nullptr, camera, {2560, 1440});
    ASSERT_TRUE(resolution.has_value()) << c.name;
    ASSERT_EQ(resolution->upscaling, upscales) << c.name;
    ta::TemporalJitter sequence;
    // The upscaler is passed for each case, including those resolved without one, so asked_widths
    // shows that a frame that does not upscale leaves it alone.
    const FrameJitter jitter = choose_frame_jitter(*resolution, &upscaler, c.renderer_jitters, sequence, 5);
    EXPECT_EQ(jitter.phase_count, c.phase_count) << c.name;
    // The sequence takes over the chosen count even when the frame gets no offset.
    EXPECT_EQ(sequence.phase_count(), c.phase_count) << c.name;
    EXPECT_EQ(jitter.offset.has_value(), c.jittered) << c.name;
    // Frame 5 uses Halton index 6, as indices start at 1. The values are 3/8 in base 2 and 2/9 in
    // base 3, and subtracting a half centres them on the pixel: -0.125 and about -0.278.
    const std::array<float, 2> halton{ta::halton(6, 2) - 0.5F, ta::halton(6, 3) - 0.5F};
    const std::array<float, 2> still{0.0F, 0.0F};
    EXPECT_EQ(jitter.applied(), c.jittered ? halton : still) << c.name;
    // The upscaler is asked with the frame's render and target widths.
    EXPECT_EQ(upscaler.asked_widths, c.upscaler_asked ? std::optional<Resolution>({1280, 2560}) : std::nullopt)
        << c.name;
  }
}

TEST(FrameResolutionTest, TheJitterCycleFollowsThePhaseCountTheUpscalerAsksFor) {
  namespace ta = tavik_temporal_accumulation;
  tavik_camera::CameraController camera = camera_with(CameraSensor::variable_aspect(23.76F, 1.0F));
  for (const std::uint32_t phases : {8U, 32U}) {
    HalfSizeUpscaler upscaler;
    upscaler.phase_count = phases;
    auto resolution = resolve_frame_resolution({7, {1, 1}, 1.0F, 3}, &upscaler, camera, {2560, 1440});
    ASSERT_TRUE(resolution.has_value());
    ta::TemporalJitter sequence;
    std::vector<std::array<float, 2>> offsets;
    // Two whole cycles, so each offset can be compared with the one a full cycle later.
    for (std::uint32_t frame = 0; frame < 2 * phases; ++frame) {
      offsets.push_back(choose_frame_jitter(*resolution, &upscaler, false, sequence, frame).applied());
    }
    for (std::uint32_t frame = 0; frame < phases; ++frame) {
      EXPECT_EQ(offsets[frame], offsets[frame + phases]) << phases << " phases, frame " << frame;
      // Ties the cycle to its start: with 8 phases, frame 8 must repeat index 1, which gives 0,
      // where an unwrapped index 9 would give 0.0625.
      EXPECT_EQ(offsets[frame][0], ta::halton(frame + 1, 2) - 0.5F) << phases << " phases, frame " << frame;
    }
    // Without this a constant offset would pass the repeat check above.
    EXPECT_NE(offsets[0], offsets[phases - 1]) << phases << " phases";
  }
  // An upscaler answering no phases still gets a cycle of one.
  HalfSizeUpscaler none;
  none.phase_count = 0;
  auto resolution = resolve_frame_resolution({7, {1, 1}, 1.0F, 3}, &none, camera, {2560, 1440});
  ASSERT_TRUE(resolution.has_value());
  ta::TemporalJitter sequence;
  EXPECT_EQ(choose_frame_jitter(*resolution, &none, false, sequence, 3).phase_count, 1U);
}

TEST(FrameResolutionTest, ScaledSizesStayWithinOnePixelAndTheU32Range) {
  EXPECT_EQ(scaled_render_size({2560, 1440}, 0.0F), (Resolution{1, 1}));
  EXPECT_EQ(scaled_render_size({2560, 1440}, -2.0F), (Resolution{1, 1}));
  // Each side is clamped by itself: 8000000000 does not fit in 32 bits and stops at the maximum,
  // while 2 still doubles to 4.
  EXPECT_EQ(scaled_render_size({4000000000U, 2}, 2.0F), (Resolution{4294967295U, 4}));
  EXPECT_EQ(scaled_render_size({2560, 1440}, std::numeric_limits<float>::infinity()),
            (Resolution{4294967295U, 4294967295U}));
  // An aspect ratio of zero cannot be fitted, so the size comes back unchanged.
  EXPECT_EQ(fit_to_aspect({1920, 1080}, 0.0F), (Resolution{1920, 1080}));
  // The height works out to about 665.7 and becomes 666, so fitting does not truncate the way
  // scaling does.
  EXPECT_EQ(fit_to_aspect({1000, 1000}, 35.9F / 23.9F), (Resolution{1000, 666}));
}

}  // namespace
}  // namespace orsane_app
