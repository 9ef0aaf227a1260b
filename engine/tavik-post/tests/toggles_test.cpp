// The twenty-nine toggles of post-processing and exposure are registered with
// their value types and retail values, and the records' stored forms keep
// their own key spellings.

#include <gtest/gtest.h>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_post/post_editor.hpp"

namespace {

namespace ft = tavik_feature_toggles;

// Two tests pin down how the post-processing toggles are registered and how two record toggles
// read JSON. The first hands a table of expected rows to a registry check that answers with text.
// The second feeds records to the live toggles, some refused and one accepted, and looks at the
// value after each step. Toggle values outlive a test, so the second one puts the defaults back
// before it ends.
TEST(PostToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using ft::testing::ExpectedToggle;
  constexpr const char* kLevels = "tavik_post::post_editor::ColorLevels";
  constexpr const char* kBarrel = "tavik_post::post_editor::BarrelDistortionSettings";
  constexpr const char* kColor = "std::array<f32, 3>";
  // Each row holds the key, the type's name and the retail value as JSON text. An optional without
  // a value is written null, and an enum is a quoted string in its own stored spelling, such as
  // "MultiZone" or "camera-exposure".
  const ExpectedToggle expected[] = {
      {"951cb50e79f938db", "bool", "false"},
      {"076030e3a4077c0e", "bool", "true"},
      {"c2067dae7e7ced4c", "bool", "false"},
      {"4fc819d1ffa5d741", "std::optional<f32>", "null"},
      {"0cf831393a1c72c1", kBarrel,
       R"({"enabled": false, "lens-distortion-coefficient": -0.15, "cubic-distortion-coefficient": 0.6})"},
      {"72258badd04c4386", "f32", "1.0"},
      {"28e95dafad404af8", "bool", "false"},
      {"46af919e276fc73b", "f32", "0.5"},
      {"9b044d57b08a4bd9", "f32", "0.5"},
      {"d91516ba59cac827", "bool", "true"},
      {"be486f10384302df", "f32", "0.15"},
      {"5f56587406dcefbd", kColor, "[1.0, 1.0, 1.0]"},
      {"4cfeb4ec15f50b6b", kLevels,
       R"({"color_max": [1.0, 1.0, 1.0], "strength_max": 1.0, "color_min": [0.0, 0.0, 0.0], "strength_min": 0.001})"},
      {"4216523533a5c954", kColor, "[1.0, 1.0, 1.0]"},
      {"30b23900f5760437", "f32", "0.1"},
      {"dd64322e73da4d20", "bool", "true"},
      {"58a7da0937b73692", "bool", "false"},
      {"ff44c4d823f9ffad", "f32", "0.0"},
      {"41c3d62f5151d7cc", "std::optional<tavik_color_space_api::LmtVariant>", "null"},
      {"51fe3853108f343f", "tavik_render_pass_exposure::AutoExposureMode", R"("AperturePriority")"},
      {"a13b5ec093de081f", "tavik_render_pass_exposure::ExposureMeteringMode", R"("MultiZone")"},
      {"3c9f3017083115ef", "tavik_render_pass_exposure::ExposureCompensationMode", R"("camera-exposure")"},
      {"fe579c2b82330caf", "f32", "0.0"},
      {"850dc930790a5b26", "f32", "1.5"},
      {"883df98ec6b31842", "f32", "16.0"},
      {"03248f60c017ecbd", "f32", "-8.0"},
      {"cd3e87a22f0e0322", "bool", "false"},
      {"dc5865d632508a65", "f32", "0.0"},
      {"fedbe72d11f25f3c", "f32", "1.0"},
  };
  // A row added or dropped without changing this count stops the build.
  static_assert(std::size(expected) == 29);
  // Comparing with an empty string, not a bool, puts the mismatch text itself into the failure
  // output.
  EXPECT_EQ(ft::testing::registration_mismatches(expected), "");
}

TEST(PostToggles, RecordsAreReadByTheirOwnKeysAndRefusedWhole) {
  using tavik_post::post_editor::kBarrelDistortion;
  using tavik_post::post_editor::kColorLevels;
  // A key spelt in the other record's style is a missing field; the value stays.
  EXPECT_FALSE(kColorLevels->set_from_json(ft::Json::parse(
      R"({"color-max": [1, 1, 1], "strength_max": 1, "color_min": [0, 0, 0], "strength_min": 0.001})")));
  // Here "enabled" is true while the retail value is false, so a record applied field by field
  // before the bad key was noticed would fail the is_retail check below.
  EXPECT_FALSE(kBarrelDistortion->set_from_json(ft::Json::parse(
      R"({"enabled": true, "lens_distortion_coefficient": -0.15, "cubic-distortion-coefficient": 0.6})")));
  EXPECT_TRUE(kBarrelDistortion->is_retail());
  // A further key is skipped.
  ASSERT_TRUE(kBarrelDistortion->set_from_json(ft::Json::parse(
      R"({"enabled": true, "lens-distortion-coefficient": -0.15, "cubic-distortion-coefficient": 0.6, "comment": 1})")));
  EXPECT_TRUE(kBarrelDistortion.get().enabled);
  // The comparison is exact, so -0.15 in the JSON has to end up as the same float as the literal.
  EXPECT_EQ(kBarrelDistortion.get().lens_distortion_coefficient, -0.15f);
  kBarrelDistortion.set({});
  EXPECT_TRUE(kBarrelDistortion->is_retail());
}

}  // namespace
