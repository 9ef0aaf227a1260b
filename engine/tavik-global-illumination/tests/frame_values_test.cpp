// The per-frame values the diffuse GI passes take from the toggles: the trace
// extent, the seed, the validation cadence and the tracing form the device allows.

#include "tavik_global_illumination/frame_values.hpp"

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include "tavik_global_illumination/toggles.hpp"

namespace {

using namespace tavik_global_illumination;
using tavik_gpu_shared::resolutions::Resolution;
using tavik_gpu_shared::resolutions::ResolutionScale;

// Filters the shared log capture down to the Warn messages, in the order logged. It does not clear
// the capture, so a test must do that before the calls it wants to judge.
std::vector<std::string> warnings() {
  std::vector<std::string> messages;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn) messages.push_back(record.message);
  }
  return messages;
}

TEST(DiffuseFrameValues, TraceExtentSeedAndValidationFollowTheirToggles) {
  // 1366 / 4 is 341.5, so the quarter-resolution case pins rounding down to 341; the other extents
  // divide evenly.
  for (const auto& [scale, extent] : {std::pair{ResolutionScale::QuarterRes, Resolution{341, 192}},
                                      std::pair{ResolutionScale::HalfRes, Resolution{683, 384}},
                                      std::pair{ResolutionScale::FullRes, Resolution{1366, 768}}}) {
    kTraceResolution.set(scale);
    EXPECT_EQ(trace_extent({1366, 768}), extent);
  }
  // Toggles outlive a test, so each is put back after use; the 32 x 32 extent the next test
  // expects from 64 x 64 needs half resolution.
  kTraceResolution.set(ResolutionScale::HalfRes);

  EXPECT_EQ(sample_seed(0), 1u);
  EXPECT_EQ(sample_seed(41), 42u);
  // The seed is the frame index plus one in 32 bits, so the last index wraps to 0.
  EXPECT_EQ(sample_seed(4294967295u), 0u);
  // Frozen, the seed no longer depends on the frame: indices 0 and 1 both give 2.
  editor::kFreezeSampleSeed.set(true);
  EXPECT_EQ(sample_seed(0), 2u);
  EXPECT_EQ(sample_seed(1), 2u);
  editor::kFreezeSampleSeed.set(false);

  // Seven frames cover two full periods of the cadence: 0, 3 and 6 validate.
  std::vector<bool> flags;
  for (std::uint32_t frame = 0; frame < 7; ++frame) flags.push_back(validation_flag(frame));
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true, false, false, true}));
  kTraceValidation.set(false);
  // Frame 3 is flagged while the toggle is on, so a false here can only come from the toggle.
  EXPECT_FALSE(validation_flag(3));
  kTraceValidation.set(true);
}

TEST(DiffuseFrameValues, TheDeviceDecidesTheTracingFormAndADeviceWithNeitherGetsNoFrameWarnedOnce) {
  const std::string inline_off =
      "Feature toggle override; setting `ea9e88511edb1e6d` to `false` due to lack of RayQuery support.";
  const std::string inline_on =
      "Feature toggle override; setting `ea9e88511edb1e6d` to `true` due to lack of ray tracing pipelines support.";
  const struct {
    const char* device;
    bool ray_queries, pipelines, toggle;
    bool traced_inline;
    std::vector<std::string> first_frame_warnings;
  } cases[] = {
      {"both, toggle on", true, true, true, true, {}},
      {"both, toggle off", true, true, false, false, {}},
      {"inline only, toggle off", true, false, false, true, {inline_on}},
      {"pipeline only, toggle on", false, true, true, false, {inline_off}},
  };
  for (const auto& c : cases) {
    // Set once per case, outside the frame loop: frame 0 writes any override back to the toggle,
    // so frame 1 finds it already matching the device and logs nothing.
    kTraceWithRayQuery.set(c.toggle);
    tavik_render_backend_api::DeviceCapabilities capabilities;
    capabilities.supports_inline_ray_tracing = c.ray_queries;
    capabilities.supports_pipeline_ray_tracing = c.pipelines;
    for (std::uint32_t frame = 0; frame < 2; ++frame) {
      // Cleared each frame so that a warning from frame 0 is not counted against frame 1.
      tavik_foundation::testing::capture_logs().clear();
      const auto values = diffuse_frame_values(capabilities, {64, 64}, frame);
      ASSERT_TRUE(values.has_value()) << c.device;
      EXPECT_EQ(values->trace_with_ray_query, c.traced_inline) << c.device;
      EXPECT_EQ(kTraceWithRayQuery.get(), c.traced_inline) << c.device << ": the toggle shows the override";
      EXPECT_EQ(warnings(), frame == 0 ? c.first_frame_warnings : std::vector<std::string>{})
          << c.device << ", frame " << frame;
      EXPECT_EQ(values->trace_extent, (Resolution{32, 32}));
    }
  }

  // Neither form: no frame, the toggle left as it was, one warning however many frames ask.
  kTraceWithRayQuery.set(true);
  // Cleared once before the loop, unlike above, so the count at the end spans all three frames.
  tavik_foundation::testing::capture_logs().clear();
  const tavik_render_backend_api::DeviceCapabilities none;
  for (std::uint32_t frame = 0; frame < 3; ++frame) EXPECT_FALSE(diffuse_frame_values(none, {64, 64}, frame));
  // The toggle was set to true beforehand, so an override to `false` for lack of ray queries would
  // show here.
  EXPECT_TRUE(kTraceWithRayQuery.get());
  EXPECT_EQ(warnings().size(), 1u);
  kTraceWithRayQuery.set(false);
}

}  // namespace
