// The transmission toggles, the frame values the pass takes from them and the
// device, its constant records, and the "Water Settings Editor" window.

#include "tavik_ray_traced_transmission/transmission.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include <tavik_foundation/testing/log_capture.hpp>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_ray_traced_transmission {
namespace {

// Returns the warning texts captured since the log was last cleared, in the order they were
// logged. The capture is shared by the whole process, so a test clears it before the calls it
// wants to count.
std::vector<std::string> warnings() {
  std::vector<std::string> messages;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn) messages.push_back(record.message);
  }
  return messages;
}

// A device on which the toggle is never overridden, so the requested form is the one used.
tavik_render_backend_api::DeviceCapabilities both_forms() {
  tavik_render_backend_api::DeviceCapabilities capabilities;
  capabilities.supports_inline_ray_tracing = true;
  capabilities.supports_pipeline_ray_tracing = true;
  return capabilities;
}

// The true and 0.01 listed here are also what the tests below write back when they finish; a
// changed retail value has to be changed there as well.
TEST(TransmissionToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {{"3ac1655a3279593c", "bool", "true"}, {"2caae2dfe0b0bb91", "f32", "0.01"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

// The frame record starts with 528 camera bytes, then the two words of full, which puts
// frame_value at 536 and the end at 540. In the transmission record the three-float colour begins
// at 4 without 16-byte alignment, so the next field follows directly at 4 + 12 = 16. The recording
// test counts slots from these same sizes, 540 and 24 bytes.
TEST(TransmissionRecords, FieldsSitAtTheirByteOffsets) {
  const struct {
    const char* field;
    std::size_t offset, expected;
  } cases[] = {
      {"frame full", offsetof(TransmissionFrameConstants, full), 528},
      {"frame frame_value", offsetof(TransmissionFrameConstants, frame_value), 536},
      {"transmission frame_value", offsetof(TransmissionConstants, frame_value), 0},
      {"transmission color", offsetof(TransmissionConstants, transmittance_color), 4},
      {"transmission at distance", offsetof(TransmissionConstants, transmittance_at_distance), 16},
      {"transmission clamp depth", offsetof(TransmissionConstants, shore_reflection_clamp_depth), 20},
  };
  for (const auto& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
}

// Checks the values derived from frame size, world kind and toggles. In the permutation, bit 0
// marks the inline form and world kind 1 adds 32, so inline tracing in world kind 1 gives 33.
TEST(TransmissionFrameValues, HalfExtentDispatchPermutationAndConstantsFollowTheFrameAndToggles) {
  std::array<std::byte, 528> camera{};
  // One nonzero byte makes a camera block that was never copied differ from the expected one.
  camera[3] = std::byte{0x7e};
  // These settings differ from the values restored at the end, so constants that ignored the
  // toggles would not match.
  kShoreReflectionClampDepth.set(4.5F);
  tavik_water_api::kWaterTransmittanceColor.set({0.25F, 0.5F, 0.75F});
  tavik_water_api::kWaterTransmittanceAtDistance.set(0.3F);
  // Odd sizes round down before the division into groups: 1921x1081 traces 960x540, the same as
  // 1920x1080, and 3x2 traces a single pixel in a single group. The group count is filled in for
  // the pipeline form too, although that form launches at the traced size.
  const struct {
    Extent full;
    std::uint32_t world_kind;
    bool inline_form;
    Extent traced;
    std::array<std::uint32_t, 3> dispatch;
    std::uint32_t permutation;
  } cases[] = {
      {{1920, 1080}, 0, true, {960, 540}, {120, 68, 1}, 1},
      {{1921, 1081}, 1, true, {960, 540}, {120, 68, 1}, 33},
      {{64, 64}, 1, false, {32, 32}, {4, 4, 1}, 32},
      {{3, 2}, 0, false, {1, 1}, {1, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    kTraceWithRayQuery.set(c.inline_form);
    const auto values = transmission_frame_values(both_forms(), c.full, c.world_kind, camera, 11);
    ASSERT_TRUE(values.has_value()) << c.full[0] << "x" << c.full[1];
    EXPECT_EQ(values->trace_with_ray_query, c.inline_form);
    EXPECT_EQ(values->traced, c.traced) << c.full[0] << "x" << c.full[1];
    EXPECT_EQ(values->dispatch, c.dispatch) << c.full[0] << "x" << c.full[1];
    EXPECT_EQ(values->permutation, c.permutation) << c.full[0] << "x" << c.full[1];
    EXPECT_EQ(values->frame_constants.camera_constants, camera);
    EXPECT_EQ(values->frame_constants.full, c.full);
    EXPECT_EQ(values->frame_constants.frame_value, 11u);
    EXPECT_EQ(values->constants.frame_value, 11u);
    EXPECT_EQ(values->constants.transmittance_color, (std::array<float, 3>{0.25F, 0.5F, 0.75F}));
    EXPECT_EQ(values->constants.transmittance_at_distance, 0.3F);
    EXPECT_EQ(values->constants.shore_reflection_clamp_depth, 4.5F);
  }
  // Toggles are process-wide, so the changed ones are put back for the tests that follow.
  kTraceWithRayQuery.set(true);
  kShoreReflectionClampDepth.set(0.01F);
  tavik_water_api::kWaterTransmittanceColor.set({0.8627F, 0.8784F, 0.8196F});
  tavik_water_api::kWaterTransmittanceAtDistance.set(0.15F);
}

// Covers the fallback from ray queries to the pipeline form, then the two reasons for having no
// values at all: no tracing form, and a half extent of zero.
TEST(TransmissionFrameValues, FramesWithoutATracingFormOrAPixelHaveNoTransmissionWarnedOnce) {
  const std::array<std::byte, 528> camera{};
  tavik_render_backend_api::DeviceCapabilities pipeline_only;
  pipeline_only.supports_pipeline_ray_tracing = true;
  tavik_foundation::testing::capture_logs().clear();
  // The toggle is still true here, which this device cannot honour. The call succeeds by writing
  // false into the toggle and falling back to the pipeline form, with one warning.
  ASSERT_TRUE(transmission_frame_values(pipeline_only, {64, 64}, 0, camera, 0).has_value());
  EXPECT_FALSE(kTraceWithRayQuery.get());
  EXPECT_EQ(warnings(), std::vector<std::string>{"Feature toggle override; setting `3ac1655a3279593c` to `false` due "
                                                 "to lack of RayQuery support."});
  // The fallback has changed the toggle, and the next block needs to start from true.
  kTraceWithRayQuery.set(true);

  const tavik_render_backend_api::DeviceCapabilities none;
  tavik_foundation::testing::capture_logs().clear();
  // With neither form available there is nothing to fall back to, so the toggle must stay as it
  // was. Three frames check that the warning is not repeated per frame.
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(transmission_frame_values(none, {64, 64}, 0, camera, 0));
  EXPECT_TRUE(kTraceWithRayQuery.get()) << "the toggle does not flip every frame";
  EXPECT_EQ(warnings().size(), 1u);

  tavik_foundation::testing::capture_logs().clear();
  // Both forms are available, which leaves the size as the sole cause: a width of 1 halves to 0,
  // however tall the frame is.
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(transmission_frame_values(both_forms(), {1, 64}, 0, camera, 0));
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "A 1x64 frame leaves no pixel to trace transmission at: no transmission is rendered"});
}

TEST(WaterSettingsEditor, TheWindowShowsTheClampDepthSliderOverTheToggle) {
  tavik_interface::testing::HeadlessUi ui;
  bool open = true;
  // A value unlike the restored 0.01, so finding 7.250 in the drawn text shows that the slider
  // reads the toggle; the text has three decimals.
  kShoreReflectionClampDepth.set(7.25F);
  const std::string text = ui.frame([&] { draw_water_settings_editor(ui.context(), &open); });
  EXPECT_NE(ImGui::FindWindowByName("Water Settings Editor"), nullptr);
  EXPECT_NE(text.find("water shore reflection clamp depth"), std::string::npos) << text;
  EXPECT_NE(text.find("7.250"), std::string::npos) << text;
  // Nothing clicked the close button, so drawing must leave the flag alone.
  EXPECT_TRUE(open);
  kShoreReflectionClampDepth.set(0.01F);
}

}  // namespace
}  // namespace tavik_ray_traced_transmission
