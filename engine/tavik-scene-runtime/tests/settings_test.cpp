// The scene runtime's settings: every identifier registered once with its type
// and retail value, and the level-of-detail pass's constant record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime {
namespace {

using tavik_feature_toggles::testing::ExpectedToggle;
using tavik_feature_toggles::testing::registration_mismatches;

TEST(SceneRuntimeSettings, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  constexpr ExpectedToggle kExpected[] = {
      {"643b3566b1f740e5", "usize", "0"},
      {"bbebf9d8fb12150b", "usize", "0"},
      {"eb61e44ce732cdaf", "usize", "4"},
      {"a2ddde74f64018ce", "bool", "true"},
      {"f0046a083c0d6940", "bool", "false"},
      {"bd73a6f8fedaad92", "bool", "true"},
      {"d1023b6280ec18b0", "f32", "1.0"},
      {"80f63f850460be65", "u32", "0"},
      {"2fccc2d3b283a647", "std::string", "\"locomotion\""},
      {"d5de7b83a7f65bc9", "bool", "false"},
      {"b2863b4327654bc0", "bool", "true"},
      {"173fe012a5261429", "bool", "false"},
      {"c9cee9ec000371bd", "u32", "1280"},
      {"fc20781796209cc6", "f32", "15.0"},
      {"1ad8d9df86454114", "tavik_scene_runtime::wind::WindSettings",
       R"({"direction": [1.0, 0.0], "strength": 4.0, "noise-scroll-speed": 0.1, "directional-bias": 0.2})"},
      {"9863388448095435", "bool", "false"},
      {"699c5d9c8be4c617", "f32", "1.0"},
      {"0c16657de72d1d18", "f32", "6.0"},
      {"a755f061914ba712", "f32", "0.06"},
  };
  EXPECT_EQ(registration_mismatches(kExpected), "");
}

TEST(LodDesignationConstants, AViewWithoutAnglesCarriesTheHalfRadianSolidAngle) {
  // 4 · asin(sin² 0.5), computed independently in double precision.
  const double expected = 4.0 * std::asin(std::sin(0.5) * std::sin(0.5));
  EXPECT_NEAR(lod_designator::view_solid_angle(std::nullopt), expected, 1e-6);
  EXPECT_NEAR(lod_designator::view_solid_angle(std::nullopt), 0.92769F, 1e-5);
}

TEST(LodDesignationConstants, SolidAngleFollowsTheViewsOpeningAngles) {
  struct Case {
    float half_horizontal;
    float half_vertical;
  };
  for (const Case c : {Case{0.1F, 0.1F}, Case{0.7F, 0.4F}, Case{1.2F, 0.9F}, Case{1.5F, 1.5F}}) {
    const double expected = 4.0 * std::asin(std::sin(double{c.half_horizontal}) * std::sin(double{c.half_vertical}));
    EXPECT_NEAR(lod_designator::view_solid_angle(lod_designator::ViewAngles{c.half_horizontal, c.half_vertical}),
                expected, 2e-6)
        << c.half_horizontal << " " << c.half_vertical;
  }
}

TEST(LodDesignationConstants, TheRecordHoldsPositionAngleAndTheThreeSettingsInOrder) {
  lod_designator::apply_startup_lod_factor();
  const auto record = lod_designator::lod_designation_constants({1.0F, 2.0F, 3.0F}, std::nullopt);
  std::array<std::byte, 28> bytes{};
  std::memcpy(bytes.data(), &record, sizeof(record));
  const auto f32_at = [&](std::size_t offset) {
    float value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  const auto u32_at = [&](std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  EXPECT_EQ(f32_at(0), 1.0F);
  EXPECT_EQ(f32_at(4), 2.0F);
  EXPECT_EQ(f32_at(8), 3.0F);
  EXPECT_EQ(f32_at(12), lod_designator::view_solid_angle(std::nullopt));
  EXPECT_EQ(u32_at(16), 1U);     // flag on by default
  EXPECT_EQ(f32_at(20), 0.05F);  // the start-up factor
  EXPECT_EQ(u32_at(24), 0U);     // bias
  // A value stored before start-up is kept.
  lod_designator::kLodFactor.set(0.5F);
  lod_designator::apply_startup_lod_factor();
  EXPECT_EQ(lod_designator::lod_designation_constants({}, std::nullopt).factor, 0.5F);
  lod_designator::kLodFactor.set(lod_designator::kStartupLodFactor);
}

TEST(LodDesignationConstants, GroupsOfSixtyFourAndNoneForNoEntries) {
  struct Case {
    std::uint32_t entries;
    std::uint32_t groups;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{64, 1}, Case{65, 2}, Case{4096, 64}}) {
    EXPECT_EQ(lod_designator::lod_designation_group_count(c.entries), c.groups) << c.entries;
  }
}

}  // namespace
}  // namespace tavik_scene_runtime
