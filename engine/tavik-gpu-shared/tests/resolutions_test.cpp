/*
 * Checks the render resolution arithmetic on plain CPU values, without a GPU device. Most tests
 * walk a table of inputs and expected results, with resolutions written as width, then height. Bad
 * input shows in three different ways that callers must tell apart: an error value for a zero
 * divisor, process death for a broken precondition, and a trace record for an odd but accepted
 * aspect ratio.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavik_feature_toggles/form_definitions.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_gpu_shared/render_resolutions.hpp"

namespace tavik_gpu_shared {
namespace {

namespace api = tavik_render_backend_api;
using resolutions::ResolutionScale;
using Toggle = tavik_feature_toggles::ToggleValue<ResolutionScale>;

// 1919 / 4 is 479.75 and becomes 479. Nothing clamps the result to one, so {3, 3} at quarter size
// gives {0, 0}, a size that resolution_ratio refuses as its right side.
TEST(ResolutionScale, DividesEachAxisDroppingTheRemainder) {
  const struct {
    ResolutionScale scale;
    Resolution in;
    Resolution out;
  } cases[] = {
      {ResolutionScale::FullRes, {1919, 1080}, {1919, 1080}},
      {ResolutionScale::HalfRes, {1919, 1080}, {959, 540}},
      {ResolutionScale::QuarterRes, {1919, 1081}, {479, 270}},
      {ResolutionScale::QuarterRes, {3, 3}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolutions::scale(c.scale, c.in), c.out);
}

TEST(ResolutionScale, ToggleTextFormIsTheVariantName) {
  EXPECT_EQ(Toggle::to_json(ResolutionScale::HalfRes), "HalfRes");
  EXPECT_EQ(Toggle::from_json(nlohmann::json("QuarterRes")).value(), ResolutionScale::QuarterRes);
  EXPECT_FALSE(Toggle::from_json(nlohmann::json("halfres")).has_value());
  // The expected text has "type" before "enum", so the schema must keep insertion order; a default
  // nlohmann::json object sorts its keys and would dump "enum" first.
  EXPECT_EQ(Toggle::json_schema().dump(), R"({"type":"string","enum":["FullRes","HalfRes","QuarterRes"]})");
}

TEST(TextureResolution, OnlyTwoDimensionalTexturesHaveOne) {
  api::TextureCreateDesc desc;
  desc.width = 640;
  desc.height = 360;
  EXPECT_EQ(resolutions::texture_resolution(desc), (Resolution{640, 360}));
  for (const auto type : {api::TextureType::Type1d, api::TextureType::Type3d, api::TextureType::TypeCube}) {
    desc.texture_type = type;
    EXPECT_DEATH(resolutions::texture_resolution(desc), "assertion failed: desc.texture_type == TextureType::Type2d");
  }
}

TEST(ResolutionRatio, FullOverScaledPerAxisAndAZeroScaledSideIsAnError) {
  const struct {
    Resolution full;
    ResolutionScale scale;
    float x, y;
  } cases[] = {
      {{1920, 1080}, ResolutionScale::HalfRes, 2.0F, 2.0F},
      {{1920, 1080}, ResolutionScale::QuarterRes, 4.0F, 4.0F},
      {{1921, 1081}, ResolutionScale::HalfRes, 1921.0F / 960.0F, 1081.0F / 540.0F},
      {{1921, 1081}, ResolutionScale::FullRes, 1.0F, 1.0F},
  };
  for (const auto& c : cases) {
    // Scaling drops the remainder first, so the ratio of an odd size is not exactly the scale:
    // 1921 halves to 960, and 1921 / 960 is about 2.0010.
    const auto ratio = resolutions::resolution_ratio(c.full, resolutions::scale(c.scale, c.full));
    ASSERT_TRUE(ratio.has_value()) << ratio.error();
    EXPECT_EQ((*ratio)[0], c.x) << c.full[0];
    EXPECT_EQ((*ratio)[1], c.y) << c.full[1];
  }
  EXPECT_NEAR((*resolutions::resolution_ratio({1921, 1081}, {960, 540}))[0], 2.0010F, 1e-4F);
  EXPECT_NEAR((*resolutions::resolution_ratio({1921, 1081}, {960, 540}))[1], 2.0019F, 1e-4F);
  // The left side is not checked.
  EXPECT_EQ((*resolutions::resolution_ratio({0, 4}, {2, 2}))[0], 0.0F);

  const struct {
    Resolution right;
    const char* message;
  } errors[] = {
      {{0, 0}, "Divide by zero when getting ratio between resolutions, right resolution: width:0 height:0"},
      {{5, 0}, "Divide by zero when getting ratio between resolutions, right resolution: width:5 height:0"},
      {{0, 270}, "Divide by zero when getting ratio between resolutions, right resolution: width:0 height:270"},
  };
  for (const auto& e : errors) {
    const auto ratio = resolutions::resolution_ratio({3, 1080}, e.right);
    ASSERT_FALSE(ratio.has_value());
    EXPECT_EQ(ratio.error(), e.message);
  }
}

// A viewport is x, y, width, height, centred in the output: (2560 - 1920) / 2 = 320 for the side
// bars and (1200 - 1080) / 2 = 60 for the top and bottom ones. nullopt means that the ratios agree
// and no bars are needed.
TEST(CheckRenderAspectRatio, FitsTheUpscaledImageIntoTheOutput) {
  const struct {
    Resolution upscaled;
    Resolution output;
    std::optional<Viewport> viewport;
  } cases[] = {
      {{3840, 2160}, {3840, 2160}, std::nullopt},
      {{1920, 1080}, {2560, 1080}, Viewport{320, 0, 1920, 1080}},  // pillar-box
      {{1920, 1080}, {1920, 1200}, Viewport{0, 60, 1920, 1080}},   // letter-box
      {{1920, 0}, {1920, 1200}, Viewport{0, 0, 1920, 1200}},       // no aspect ratio: the whole output
      {{0, 0}, {1920, 1200}, Viewport{0, 0, 1920, 1200}},
      {{1920, 1080}, {1920, 0}, Viewport{0, 0, 1920, 0}},
  };
  for (const auto& c : cases) {
    const RenderResolutions result = check_render_aspect_ratio({1920, 1080}, c.upscaled, c.output);
    EXPECT_EQ(result.viewport, c.viewport)
        << c.upscaled[0] << "x" << c.upscaled[1] << " in " << c.output[0] << "x" << c.output[1];
    EXPECT_EQ(result.upscaled_resolution, c.upscaled);
    EXPECT_EQ(result.output_resolution, c.output);
  }
}

TEST(CheckRenderAspectRatio, TracesDisagreeingRenderAndUpscaledRatios) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The level must admit Trace, or the record would be filtered out and the second half of the
  // test would find nothing.
  tavik_foundation::log::set_max_level(tavik_foundation::log::LevelFilter::Trace);
  logs.clear();
  check_render_aspect_ratio({1920, 1080}, {3840, 2160}, {3840, 2160});
  EXPECT_TRUE(logs.records().empty());
  check_render_aspect_ratio({1280, 1024}, {3840, 2160}, {3840, 2160});
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].target, kLogTarget);
  EXPECT_EQ(logs.records()[0].message,
            "We expect render and upscaled aspect ratios to be almost identical! Render resolution: [1280, 1024], "
            "Render aspect ratio: 1.25 - Upscale Resolution: [3840, 2160], Upcale aspect ratio: 1.7777778");
}

// 1000000 elements make 15625 blocks of 64, a level left out of the total. Above it come 245 and
// 4, which give 249 in 2 levels; 4 fits into one group of 64, so the chain stops. With 64^4 + 1
// elements the 65 is still too large, and a further level of 2 follows.
TEST(PrefixSumHierarchySize, SumsTheUpperLevels) {
  const struct {
    std::uint64_t count;
    std::uint64_t total;
    std::uint32_t levels;
  } cases[] = {{1000000, 249, 2}, {100, 1, 1}, {4097, 2, 1}, {1, 1, 1}, {64ull * 64 * 64 * 64 + 1, 4097 + 65 + 2, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_sum_hierarchy_size(c.count, 64), std::make_pair(c.total, c.levels)) << c.count;
  }
}

TEST(PrefixSumHierarchySize, RefusesInputsThatNeverReachOneElement) {
  // Zero branching dies in the division, with a different message from the check below. A
  // branching of 1 would never shrink a level.
  EXPECT_DEATH(prefix_sum_hierarchy_size(100, 0), "attempt to divide by zero");
  EXPECT_DEATH(prefix_sum_hierarchy_size(100, 1), "branching >= 2 and count >= 1");
  EXPECT_DEATH(prefix_sum_hierarchy_size(0, 64), "branching >= 2 and count >= 1");
}

}  // namespace
}  // namespace tavik_gpu_shared
