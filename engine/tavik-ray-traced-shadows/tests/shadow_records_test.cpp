// The shadow pass's extents, resource sizes, dispatches and constant records,
// and the frame values it takes from the toggles and the device.

#include "tavik_ray_traced_shadows/shadow_records.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <tavik_foundation/testing/log_capture.hpp>

#include "tavik_ray_traced_shadows/frame_values.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"

namespace {

using namespace tavik_ray_traced_shadows;

// Returns the warnings captured since the log was last cleared, in order. Callers clear the
// capture before the frames they want to measure, or earlier messages would count too.
std::vector<std::string> warnings() {
  std::vector<std::string> messages;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn) messages.push_back(record.message);
  }
  return messages;
}

// Traced sizes round down and everything counted in tiles rounds up. For 65x33 at full resolution,
// a hit texel covers 8x4 pixels, giving 9x9, a tile covers 8x8, giving 9x5 groups, and each tile
// takes 4 bytes of metadata, 180 in all. For 1921x1081 at half, the traced size is 960x540 but the
// output dispatch still covers the full size with 241x136 groups.
TEST(ShadowExtents, TracedExtentResourcesAndDispatchesFollowTheOutputAndHalfResolution) {
  const struct {
    Extent output;
    bool half;
    Extent traced;
    std::uint32_t downscale;
    Extent hit_texels;
    std::size_t meta_bytes;
    Dispatch traced_dispatch, output_dispatch;
  } cases[] = {
      {{1920, 1080}, false, {1920, 1080}, 1, {240, 270}, 129'600, {240, 135, 1}, {240, 135, 1}},
      {{1920, 1080}, true, {960, 540}, 2, {120, 135}, 4 * 120 * 68, {120, 68, 1}, {240, 135, 1}},
      {{1921, 1081}, true, {960, 540}, 2, {120, 135}, 4 * 120 * 68, {120, 68, 1}, {241, 136, 1}},
      {{2, 2}, true, {1, 1}, 2, {1, 1}, 4, {1, 1, 1}, {1, 1, 1}},
      {{65, 33}, false, {65, 33}, 1, {9, 9}, 4 * 9 * 5, {9, 5, 1}, {9, 5, 1}},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.output[0]) + "x" + std::to_string(c.output[1]) + (c.half ? " half" : "");
    // The result is empty when no pixel is left to trace, so it is asserted before the reads
    // below.
    const auto extents = shadow_extents(c.output, c.half);
    ASSERT_TRUE(extents.has_value()) << label;
    // The shift is what halves the extent: 1921 >> 1 = 960 and 1081 >> 1 = 540, with the odd last
    // column and row dropped.
    EXPECT_EQ(extents->shift, c.half ? 1u : 0u) << label;
    EXPECT_EQ(extents->traced, c.traced) << label;
    EXPECT_EQ(extents->downscale, c.downscale) << label;
    EXPECT_EQ(extents->hit_texture_extent(), c.hit_texels) << label;
    EXPECT_EQ(extents->tile_meta_data_bytes(), c.meta_bytes) << label;
    EXPECT_EQ(extents->traced_dispatch(), c.traced_dispatch) << label;
    EXPECT_EQ(extents->output_dispatch(), c.output_dispatch) << label;
  }
  // A traced extent without a pixel has no downscale factor.
  for (const auto& output : {Extent{1, 1080}, Extent{1920, 1}, Extent{0, 0}}) {
    EXPECT_FALSE(shadow_extents(output, true).has_value()) << output[0] << "x" << output[1];
  }
  // Full resolution fails only on a side that is zero to begin with, so 1x1 is still valid here
  // although it could not be halved.
  EXPECT_FALSE(shadow_extents({0, 64}, false).has_value());
  EXPECT_TRUE(shadow_extents({1, 1}, false).has_value());
}

// The records reach the kernels as raw bytes, so a field moved or resized on the C++ side alone
// would make a kernel read its neighbour's value. The trace block starts with 528 bytes of camera
// constants and ends at 568 + 4 = 572 bytes. In the tile block, first_frame at 12 fills the word
// after the three-float camera position, and the three 64-byte matrices follow one another from 32
// to 224.
TEST(ShadowRecords, FieldsSitAtTheirByteOffsets) {
  const struct {
    const char* field;
    std::size_t offset, expected;
  } cases[] = {
      {"trace hard_shadows", offsetof(ShadowTraceConstants, hard_shadows), 528},
      {"trace force_opaque_rays", offsetof(ShadowTraceConstants, force_opaque_rays), 532},
      {"trace max_any_hit_invocations", offsetof(ShadowTraceConstants, max_any_hit_invocations), 536},
      {"trace downscale", offsetof(ShadowTraceConstants, downscale), 540},
      {"trace tuning_a", offsetof(ShadowTraceConstants, tuning_a), 544},
      {"trace tuning_b", offsetof(ShadowTraceConstants, tuning_b), 548},
      {"trace frame_value", offsetof(ShadowTraceConstants, frame_value), 552},
      {"trace hit_texture_rows", offsetof(ShadowTraceConstants, hit_texture_rows), 556},
      {"trace output", offsetof(ShadowTraceConstants, output), 560},
      {"trace material_model", offsetof(ShadowTraceConstants, material_model), 568},
      {"tiles first_frame", offsetof(ShadowTileClassificationConstants, first_frame), 12},
      {"tiles traced", offsetof(ShadowTileClassificationConstants, traced), 16},
      {"tiles inverse_traced", offsetof(ShadowTileClassificationConstants, inverse_traced), 24},
      {"tiles inverse_first_matrix", offsetof(ShadowTileClassificationConstants, inverse_first_matrix), 32},
      {"tiles reprojection", offsetof(ShadowTileClassificationConstants, reprojection), 96},
      {"tiles inverse_second_matrix", offsetof(ShadowTileClassificationConstants, inverse_second_matrix), 160},
      {"tiles downscale", offsetof(ShadowTileClassificationConstants, downscale), 224},
      {"tiles frame_value", offsetof(ShadowTileClassificationConstants, frame_value), 228},
      {"tiles inverse_output", offsetof(ShadowTileClassificationConstants, inverse_output), 232},
      {"filter input", offsetof(ShadowFilterConstants, input), 64},
      {"filter output", offsetof(ShadowFilterConstants, output), 72},
      {"filter full", offsetof(ShadowFilterConstants, full), 80},
      {"filter one", offsetof(ShadowFilterConstants, one), 88},
      {"filter full_resolution", offsetof(ShadowFilterConstants, full_resolution), 92},
      {"filter frame_value", offsetof(ShadowFilterConstants, frame_value), 96},
  };
  // The loop carries on after a mismatch, so one inserted field shows up as the whole run of
  // fields it pushed back.
  for (const auto& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
}

// Each pass reads at the size the one before it wrote. At half resolution the sizes go 960x540 to
// 960x540, then 960x540 to 1921x1081, then stay at 1921x1081; at full resolution all three keep
// the output size and nothing is scaled.
TEST(ShadowRecords, FilterPassesUpscaleInTheSecondPassAndFlagFullResolutionTracing) {
  for (const bool half : {false, true}) {
    const auto extents = shadow_extents({1921, 1081}, half);
    ASSERT_TRUE(extents.has_value());
    const glm::mat4 matrix(2.0F);
    const auto passes = shadow_filter_constants(*extents, matrix, 7);
    const Extent traced = extents->traced;
    const Extent full{1921, 1081};
    // The flag says whether tracing ran at full resolution, not whether a pass keeps its size: at
    // half resolution the last pass has equal input and output and still carries 0. The first pass
    // holds 1 in both modes.
    const std::uint32_t flag = half ? 0 : 1;
    const struct {
      Extent input, output;
      std::uint32_t full_resolution;
    } expected[] = {{traced, traced, 1}, {traced, full, flag}, {full, full, flag}};
    for (std::size_t i = 0; i < passes.size(); ++i) {
      EXPECT_EQ(passes[i].input, expected[i].input) << "pass " << i << (half ? " half" : "");
      EXPECT_EQ(passes[i].output, expected[i].output) << "pass " << i << (half ? " half" : "");
      EXPECT_EQ(passes[i].full_resolution, expected[i].full_resolution) << "pass " << i << (half ? " half" : "");
      // The remaining fields are the same in all three records and do not depend on the pass or
      // the resolution.
      EXPECT_EQ(passes[i].full, full);
      EXPECT_EQ(passes[i].one, 1.0F);
      EXPECT_EQ(passes[i].frame_value, 7u);
      EXPECT_EQ(passes[i].inverse_first_matrix, matrix);
    }
  }
}

TEST(ShadowRecords, TileClassificationCarriesTheTracedAndOutputExtentsWithTheirInverses) {
  // An odd width and two different sides make mistakes visible: swapped axes, or an output size
  // rebuilt as 2 x 960 = 1920 instead of 1921, would fail below.
  const auto extents = shadow_extents({1921, 1080}, true);
  ASSERT_TRUE(extents.has_value());
  // The three matrices differ so that exchanging two of them cannot go unnoticed.
  const ShadowTileClassificationInputs inputs{.camera_position = {1.0F, -2.0F, 3.5F},
                                              .first_frame = false,
                                              .inverse_first_matrix = glm::mat4(2.0F),
                                              .reprojection = glm::mat4(3.0F),
                                              .inverse_second_matrix = glm::mat4(4.0F),
                                              .frame_value = 12};
  const ShadowTileClassificationConstants constants = shadow_tile_classification_constants(*extents, inputs);
  EXPECT_EQ(constants.camera_position, inputs.camera_position);
  EXPECT_EQ(constants.first_frame, 0u);
  EXPECT_EQ(constants.traced, (Extent{960, 540}));
  EXPECT_EQ(constants.inverse_traced, (std::array<float, 2>{1.0F / 960.0F, 1.0F / 540.0F}));
  EXPECT_EQ(constants.inverse_first_matrix, inputs.inverse_first_matrix);
  EXPECT_EQ(constants.reprojection, inputs.reprojection);
  EXPECT_EQ(constants.inverse_second_matrix, inputs.inverse_second_matrix);
  EXPECT_EQ(constants.downscale, 2u);
  EXPECT_EQ(constants.frame_value, 12u);
  // Taken from the real output size, not from the traced size times the downscale factor.
  EXPECT_EQ(constants.inverse_output, (std::array<float, 2>{1.0F / 1921.0F, 1.0F / 1080.0F}));
  // Inputs left at their defaults count as a first frame, so a caller that forgets the flag gets
  // its history treated as new rather than reused.
  EXPECT_EQ(shadow_tile_classification_constants(*extents, {}).first_frame, 1u);
}

TEST(ShadowFrameValues, TraceConstantsCarryTheTogglesTheFactorAndTheFrame) {
  // The first and last of the 528 bytes are marked, so a copy that is cut short or shifted shows
  // up in the comparison.
  std::array<std::byte, 528> camera{};
  camera[0] = std::byte{0x5a};
  camera[527] = std::byte{0xa5};
  // Each toggle gets a value different from the one restored at the end, so a constant that
  // ignored its toggle would not match by luck.
  kHalfResolution.set(true);
  kHardShadows.set(true);
  kForceOpaqueRays.set(true);
  kMaxAnyHitInvocations.set(2u);
  kTraceTuningA.set(0.25F);
  kTraceTuningB.set(-3.0F);
  tavik_render_backend_api::DeviceCapabilities both;
  both.supports_inline_ray_tracing = true;
  both.supports_pipeline_ray_tracing = true;
  const auto values = shadow_frame_values(both, {1921, 1080}, camera, 99);
  ASSERT_TRUE(values.has_value());
  const ShadowTraceConstants& constants = values->trace_constants;
  EXPECT_EQ(constants.camera_constants, camera);
  EXPECT_EQ(constants.hard_shadows, 1u);
  EXPECT_EQ(constants.force_opaque_rays, 1u);
  EXPECT_EQ(constants.max_any_hit_invocations, 2u);
  EXPECT_EQ(constants.downscale, 2u);
  EXPECT_EQ(constants.tuning_a, 0.25F);
  EXPECT_EQ(constants.tuning_b, -3.0F);
  EXPECT_EQ(constants.frame_value, 99u);
  // Rows of the hit texture at the traced size, one per 4 pixels: 540 / 4 = 135. The output extent
  // below stays at full size, since halving applies to the traced extent alone.
  EXPECT_EQ(constants.hit_texture_rows, 135u);
  EXPECT_EQ(constants.output, (Extent{1921, 1080}));
  EXPECT_EQ(values->extents.traced, (Extent{960, 540}));

  // The hard-shadow toggle skips the denoiser whatever the denoise toggle says.
  const struct {
    // Denoising needs its own toggle on and hard shadows off, which leaves the first of the four
    // combinations as the one that denoises.
    bool hard, denoise, denoised;
  } modes[] = {{false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
  for (const auto& m : modes) {
    kHardShadows.set(m.hard);
    kDenoise.set(m.denoise);
    // Half resolution is still on here; 64x64 halves to 32x32, so the frame exists and the mode
    // flags are what varies.
    const auto frame = shadow_frame_values(both, {64, 64}, camera, 0);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->denoise, m.denoised) << "hard " << m.hard << ", denoise " << m.denoise;
    EXPECT_EQ(frame->trace_constants.hard_shadows, m.hard ? 1u : 0u);
  }
  // The toggles are shared by the whole test program, so each one set above is put back before
  // another test reads it.
  for (const auto* toggle : {&kHalfResolution, &kHardShadows, &kForceOpaqueRays}) toggle->set(false);
  kDenoise.set(true);
  kMaxAnyHitInvocations.set(4294967295u);
  kTraceTuningA.set(0.0F);
  kTraceTuningB.set(0.0F);
}

// When the device offers one form, that form is used and the toggle itself is rewritten to match,
// with a warning. When it offers both, the toggle stands and nothing is logged.
TEST(ShadowFrameValues, TheDeviceDecidesTheTracingFormAndFramesWithoutOneAreUnshadowedWarnedOnce) {
  const std::string inline_off =
      "Feature toggle override; setting `f8bf0b33c4f37325` to `false` due to lack of RayQuery support.";
  const std::string inline_on =
      "Feature toggle override; setting `f8bf0b33c4f37325` to `true` due to lack of ray tracing pipelines support.";
  const std::array<std::byte, 528> camera{};
  const struct {
    const char* device;
    bool ray_queries, pipelines, toggle, traced_inline;
    std::vector<std::string> first_frame_warnings;
  } cases[] = {
      {"both, toggle on", true, true, true, true, {}},
      {"both, toggle off", true, true, false, false, {}},
      {"inline only, toggle off", true, false, false, true, {inline_on}},
      {"pipeline only, toggle on", false, true, true, false, {inline_off}},
  };
  for (const auto& c : cases) {
    // Set again for each case, because the call under test may have rewritten it in the case
    // before.
    kTraceWithRayQuery.set(c.toggle);
    tavik_render_backend_api::DeviceCapabilities capabilities;
    capabilities.supports_inline_ray_tracing = c.ray_queries;
    capabilities.supports_pipeline_ray_tracing = c.pipelines;
    // Two frames show that the warning does not repeat: by the second, the toggle already holds
    // the form the device supports. The log is cleared for each frame so that the first one's
    // warning is not counted again.
    for (int frame = 0; frame < 2; ++frame) {
      tavik_foundation::testing::capture_logs().clear();
      const auto values = shadow_frame_values(capabilities, {64, 64}, camera, 0);
      ASSERT_TRUE(values.has_value()) << c.device;
      EXPECT_EQ(values->trace_with_ray_query, c.traced_inline) << c.device;
      EXPECT_EQ(kTraceWithRayQuery.get(), c.traced_inline) << c.device;
      EXPECT_EQ(warnings(), frame == 0 ? c.first_frame_warnings : std::vector<std::string>{})
          << c.device << ", frame " << frame;
    }
  }

  // Neither form, then a traced extent without a pixel: no frame, the toggle
  // left as it was, one warning for each however many frames ask.
  kTraceWithRayQuery.set(true);
  tavik_foundation::testing::capture_logs().clear();
  // Relies on both ray-tracing capabilities being off by default.
  const tavik_render_backend_api::DeviceCapabilities none;
  // The log is not cleared between these frames, so a count of one proves that the second and
  // third stayed silent.
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(shadow_frame_values(none, {64, 64}, camera, 0));
  EXPECT_TRUE(kTraceWithRayQuery.get());
  EXPECT_EQ(warnings().size(), 1u);

  tavik_render_backend_api::DeviceCapabilities both;
  both.supports_inline_ray_tracing = true;
  both.supports_pipeline_ray_tracing = true;
  // Half resolution is what empties this frame: 1x64 halves to 0x32, whereas at full resolution a
  // one-pixel width can still be traced.
  kHalfResolution.set(true);
  // Drops the warning about the missing forms, since the comparison below expects the extent
  // warning and nothing else. That message names the output size, 1x64, not the halved one.
  tavik_foundation::testing::capture_logs().clear();
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(shadow_frame_values(both, {1, 64}, camera, 0));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"A 1x64 output leaves no pixel to trace shadows at: shadows are not rendered"});
  kHalfResolution.set(false);
}

}  // namespace
