// The toggle forms of the post editor's records: every field required, objects
// or arrays in field order, unknown keys skipped, a repeated key refused.

#include "tavik_post/post_editor.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/testing/form_cases.hpp"

namespace {

using namespace tavik_post::post_editor;
using tavik_feature_toggles::DevelopmentFeatureToggle;
using tavik_feature_toggles::Json;
using tavik_feature_toggles::testing::FormCase;
using tavik_feature_toggles::testing::FormSource;

constexpr auto J = FormSource::Json;
constexpr auto Y = FormSource::Yaml;

// Each row gives a toggle, a source form and the text, then either the JSON expected back or
// `std::nullopt` with a piece of the error message. The rows hold the toggles' addresses, so both
// toggles must outlive the table.
TEST(PostEditorRecords, AcceptAndRefuse) {
  DevelopmentFeatureToggle<ColorLevels> levels{{}, "4cfeb4ec15f50b6b"};
  DevelopmentFeatureToggle<BarrelDistortionSettings> barrel{{}, "0cf831393a1c72c1"};
  // The expected JSON is in field order, whatever order the input had. 0.5 and 0.25 are exact in
  // binary, so they print back as written; -0.15 in the barrel row is not, and comes back as the
  // nearest float widened to a double, -0.15000000596046448.
  const std::string levels_json =
      R"({"color_max":[1.0,1.0,1.0],"strength_max":0.5,"color_min":[0.0,0.0,0.0],"strength_min":0.25})";
  const FormCase cases[] = {
      {"levels object", &levels, J,
       R"({"strength_min":0.25,"color_min":[0,0,0],"strength_max":0.5,"color_max":[1,1,1],"comment":1})", levels_json},
      {"levels array", &levels, J, "[[1,1,1],0.5,[0,0,0],0.25]", levels_json},
      {"levels YAML mapping", &levels, Y,
       "color_max: [1, 1, 1]\nstrength_max: 0.5\ncolor_min: [0, 0, 0]\nstrength_min: 0.25\n", levels_json},
      {"levels without strength_min", &levels, J, R"({"color_max":[1,1,1],"strength_max":1,"color_min":[0,0,0]})",
       std::nullopt, "missing field `strength_min`"},
      {"levels short array", &levels, J, "[[1,1,1],0.5,[0,0,0]]", std::nullopt, "struct ColorLevels with 4 elements"},
      {"levels long array", &levels, J, "[[1,1,1],0.5,[0,0,0],0.25,1]", std::nullopt, "fewer elements in array"},
      {"levels field given twice", &levels, Y,
       "color_max: [1, 1, 1]\nstrength_max: 1\nstrength_max: 1\ncolor_min: [0, 0, 0]\nstrength_min: 0.25\n",
       std::nullopt, "strength_max"},
      {"levels colour of two", &levels, J,
       R"({"color_max":[1,1],"strength_max":1,"color_min":[0,0,0],"strength_min":0})", std::nullopt, ""},
      {"levels text", &levels, J, R"("levels")", std::nullopt, "invalid type"},
      {"barrel with an extra key", &barrel, J,
       R"({"enabled":true,"lens-distortion-coefficient":-0.15,"cubic-distortion-coefficient":0.6,"comment":1})",
       R"({"enabled":true,"lens-distortion-coefficient":-0.15000000596046448,"cubic-distortion-coefficient":0.6000000238418579})"},
      {"barrel array", &barrel, J, "[false,0.5,0.25]",
       R"({"enabled":false,"lens-distortion-coefficient":0.5,"cubic-distortion-coefficient":0.25})"},
      {"barrel short array", &barrel, J, "[true,0.5]", std::nullopt, "struct BarrelDistortionSettings with 3 elements"},
      {"barrel enabled as a number", &barrel, J,
       R"({"enabled":1,"lens-distortion-coefficient":0,"cubic-distortion-coefficient":0})", std::nullopt,
       "invalid type"},
  };
  // The helper answers with text describing the rows that disagreed, so comparing with the empty
  // string prints the failures themselves.
  EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches(cases), "");
}

TEST(PostEditorRecords, RetailEqualityIsFieldByField) {
  DevelopmentFeatureToggle<ColorLevels> levels{{}, "4cfeb4ec15f50b6b"};
  EXPECT_TRUE(levels.is_retail());
  // An array is read in field order: color_max, strength_max, color_min, strength_min. These
  // numbers are the retail ones; 0.001 has to narrow to the same float as the retail value for the
  // next check to hold.
  ASSERT_TRUE(levels.set_from_json(Json::parse("[[1,1,1],1,[0,0,0],0.001]")));
  EXPECT_TRUE(levels.is_retail());  // the same strength again
  // `changed()` and `is_retail()` answer different questions: setting a value equal to retail
  // still counts as a change.
  EXPECT_TRUE(levels.changed());
  // One component of one colour, 0 to 0.5 in color_min, is enough to leave retail.
  ASSERT_TRUE(levels.set_from_json(Json::parse("[[1,1,1],1,[0,0.5,0],0.001]")));
  EXPECT_FALSE(levels.is_retail());

  DevelopmentFeatureToggle<BarrelDistortionSettings> barrel{{}, "0cf831393a1c72c1"};
  ASSERT_TRUE(barrel.set_from_json(Json::parse("[true,-0.15,0.6]")));
  // The lens coefficient is checked below to equal retail, so the difference has to come from
  // another field.
  EXPECT_FALSE(barrel.is_retail());
  EXPECT_TRUE(barrel.get().enabled);
  EXPECT_EQ(barrel.get().lens_distortion_coefficient, barrel.retail().lens_distortion_coefficient);
}

TEST(PostEditorRecords, TypeNamesAndSchemas) {
  using tavik_feature_toggles::ToggleValue;
  EXPECT_EQ(ToggleValue<ColorLevels>::type_name(), "tavik_post::post_editor::ColorLevels");
  EXPECT_EQ(ToggleValue<BarrelDistortionSettings>::type_name(), "tavik_post::post_editor::BarrelDistortionSettings");
  // Equal minimum and maximum lengths fix the array at three numbers, in step with the refusal of
  // a two-number colour above.
  const Json float3 =
      Json::parse(R"({"type":"array","items":{"type":"number","format":"float"},"minItems":3,"maxItems":3})");
  const Json f32 = Json::parse(R"({"type":"number","format":"float"})");
  // Lists of name and value pairs become objects here, while the flat list under "required"
  // becomes an array. All four fields are in it, since none may be left out.
  Json levels = {
      {"type", "object"},
      {"properties", {{"color_max", float3}, {"strength_max", f32}, {"color_min", float3}, {"strength_min", f32}}},
      {"required", {"color_max", "strength_max", "color_min", "strength_min"}}};
  EXPECT_EQ(ToggleValue<ColorLevels>::json_schema(), levels);
  const Json schema = ToggleValue<BarrelDistortionSettings>::json_schema();
  // Arrays compare element by element, so the order is checked too. The names are the hyphenated
  // JSON keys, not the C++ member names.
  EXPECT_EQ(schema["required"], Json({"enabled", "lens-distortion-coefficient", "cubic-distortion-coefficient"}));
  EXPECT_EQ(schema["properties"]["enabled"], Json::parse(R"({"type":"boolean"})"));
}

}  // namespace
