/*
 * Checks the HSV conversions, the colour edit's memory rule and the forms of LmtVariant. The
 * conversions are held to known colours, to each other by round trips, and to odd input such as
 * NaN, infinity and hues beyond one turn. Exact comparisons are used where the arithmetic gives
 * exact results, and tolerances where a hue has been scaled.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

#include "tavik_color_space_api/hsv.hpp"
#include "tavik_color_space_api/lmt_variant.hpp"
#include "tavik_feature_toggles/form_definitions.hpp"

namespace {

using namespace tavik_color_space_api;

constexpr float kPi = 3.14159265f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void expect_rgb_near(const Rgb& actual, const Rgb& expected) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], 1e-5f) << "channel " << c;
}

TEST(RgbToHsv, KnownColours) {
  struct Case {
    Rgb rgb;
    Hsv hsv;
  };
  // Blue has delta 1 and raw hue 0 + 4, giving 4pi/3. For (1, 0, 0.5) the raw hue is (0 - 0.5) / 1
  // = -0.5, or -pi/6, and a full turn is added.
  const Case cases[] = {
      {{1, 0, 0}, {0.0f, 1.0f, 1.0f}},
      {{0, 0, 1}, {4.0f * kPi / 3.0f, 1.0f, 1.0f}},
      {{1, 0, 0.5f}, {2.0f * kPi - kPi / 6.0f, 1.0f, 1.0f}},  // negative raw hue wraps
      {{0, 0, 0}, {0.0f, 0.0f, 0.0f}},
      {{0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    const Hsv hsv = rgb_to_hsv(c.rgb[0], c.rgb[1], c.rgb[2]);
    EXPECT_NEAR(hsv.hue, c.hsv.hue, 1e-5f);
    EXPECT_EQ(hsv.saturation, c.hsv.saturation);
    EXPECT_EQ(hsv.value, c.hsv.value);
  }
}

TEST(HsvToRgb, FullTurnIsRedAndAlphaIsOne) {
  // A full turn scales to exactly 6, so the fraction is 0 and the switch takes its default branch,
  // where t and p are both 0.
  EXPECT_EQ(hsv_to_rgb(6.2831855f, 1.0f, 1.0f), (Rgb{1.0f, 0.0f, 0.0f}));
  const Rgba rgba = hsv_to_rgba(2.0f, 0.3f, 0.7f);
  EXPECT_EQ(rgba[3], 1.0f);
  const Rgb rgb = hsv_to_rgb(2.0f, 0.3f, 0.7f);
  EXPECT_EQ((Rgb{rgba[0], rgba[1], rgba[2]}), rgb);
}

TEST(HsvToRgb, RoundTripsThroughRgbToHsv) {
  // The fixed seed makes a failing colour come up again on the next run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    const Rgb rgb{unit(random), unit(random), unit(random)};
    const Hsv hsv = rgb_to_hsv(rgb[0], rgb[1], rgb[2]);
    ASSERT_GE(hsv.hue, 0.0f);
    // The bound is strict: adding a turn to a tiny negative hue can round to the full turn itself,
    // which rgb_to_hsv turns into 0.
    ASSERT_LT(hsv.hue, 6.2831855f);
    expect_rgb_near(hsv_to_rgb(hsv.hue, hsv.saturation, hsv.value), rgb);
  }
}

// Hues outside one turn used to stop the program (or, when negative, give the
// colour of the wrong sextant); they now name the colour of the wrapped hue.
TEST(HsvToRgb, AnyFiniteHueIsWrappedIntoOneTurn) {
  const float hues[] = {2.5f * kPi, -0.1f, -kPi / 3.0f, 7.0f * kPi, -100.0f, 1000.0f};
  for (const float hue : hues) {
    // Wraps by floor, apart from the fmod in the code under test. For -0.1 the floor is -1, so a
    // turn is added, giving about 6.18; 7pi becomes pi.
    const float wrapped = hue - 2.0f * kPi * std::floor(hue / (2.0f * kPi));
    SCOPED_TRACE(hue);
    // Large hues lose precision when scaled; compare with a tolerance that grows with them.
    const Rgb expected = hsv_to_rgb(wrapped, 0.8f, 0.9f);
    const Rgb actual = hsv_to_rgb(hue, 0.8f, 0.9f);
    const float tolerance = std::abs(hue) > 100.0f ? 1e-3f : 1e-4f;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance);
  }
  // Just below red going backwards is a red with a touch of blue, not of green.
  const Rgb below_red = hsv_to_rgb(-0.1f, 1.0f, 1.0f);
  // -0.1 scales to about -0.095 sextants and wraps to 5.905, so case 5 applies: red is the value,
  // green is p = 0 and blue is q, about 0.095.
  EXPECT_EQ(below_red[0], 1.0f);
  EXPECT_EQ(below_red[1], 0.0f);
  EXPECT_GT(below_red[2], 0.0f);
}

TEST(HsvConversions, NotANumberGetsAnAnswer) {
  EXPECT_EQ(hsv_to_rgb(kNaN, 1.0f, 1.0f), (Rgb{1.0f, 0.0f, 0.0f}));
  // With saturation 0 the hue has no effect, so all channels equal the value.
  EXPECT_EQ(hsv_to_rgb(std::numeric_limits<float>::infinity(), 0.0f, 0.5f), (Rgb{0.5f, 0.5f, 0.5f}));

  const Hsv all_nan = rgb_to_hsv(kNaN, kNaN, kNaN);
  EXPECT_EQ(all_nan.hue, 0.0f);
  EXPECT_EQ(all_nan.saturation, 0.0f);
  EXPECT_TRUE(std::isnan(all_nan.value));

  // A NaN operand loses to the numbers, so the value is still the largest number.
  const Hsv one_nan = rgb_to_hsv(kNaN, 1.0f, 0.0f);
  // Green is the maximum, so the hue is computed from blue minus the NaN red; the NaN result is
  // replaced by 0.
  EXPECT_EQ(one_nan.hue, 0.0f);
  EXPECT_EQ(one_nan.value, 1.0f);
}

TEST(HsvForEdit, GreyAndBlackTakeTheRememberedPair) {
  const HueSaturation remembered{2.0f, 0.75f};
  // Black takes both remembered numbers. The grey below takes the hue alone, because its
  // saturation of 0 is a real property of the colour.
  const Hsv black = hsv_for_edit({0, 0, 0}, remembered);
  EXPECT_EQ(black.hue, 2.0f);
  EXPECT_EQ(black.saturation, 0.75f);
  EXPECT_EQ(black.value, 0.0f);

  const Hsv grey = hsv_for_edit({0.5f, 0.5f, 0.5f}, remembered);
  EXPECT_EQ(grey.hue, 2.0f);
  EXPECT_EQ(grey.saturation, 0.0f);

  const Hsv coloured = hsv_for_edit({1, 0, 0}, remembered);
  // Red has a hue of its own, so the remembered 2.0 must not replace it.
  EXPECT_EQ(coloured.hue, 0.0f);
  const Hsv nothing_remembered = hsv_for_edit({0, 0, 0}, std::nullopt);
  EXPECT_EQ(nothing_remembered.hue, 0.0f);

  // Dragging a saturated colour to black and back up keeps its hue and saturation.
  const Hsv start = rgb_to_hsv(0.2f, 0.9f, 0.4f);
  // At value 0 all channels are 0 and the colour no longer carries its hue; only the remembered
  // pair can bring it back. Raising the value to 0.9, the largest channel of the start colour,
  // must restore that colour.
  const Rgb dark = hsv_to_rgb(start.hue, start.saturation, 0.0f);
  const Hsv at_black = hsv_for_edit(dark, HueSaturation{start.hue, start.saturation});
  expect_rgb_near(hsv_to_rgb(at_black.hue, at_black.saturation, 0.9f), Rgb{0.2f, 0.9f, 0.4f});
}

TEST(LmtVariantForm, SerialisedNamesAndStoredByte) {
  using Form = tavik_feature_toggles::ToggleValue<LmtVariant>;
  using tavik_feature_toggles::Json;
  EXPECT_EQ(Form::type_name(), "tavik_color_space_api::LmtVariant");
  EXPECT_EQ(Form::json_schema().dump(), R"({"type":"string","enum":["arri","red","sony"]})");
  EXPECT_EQ(Form::from_json(Json("red")), LmtVariant::Red);
  // Matching is case-sensitive: the capitalised name is what debug_name prints, not what is
  // serialised.
  const auto rejected = Form::from_json(Json("Red"));
  ASSERT_FALSE(rejected.has_value());
  EXPECT_NE(rejected.error().find("`arri`, `red`, `sony`"), std::string::npos) << rejected.error();
  EXPECT_EQ(Form::to_json(LmtVariant::Sony), "sony");
  EXPECT_EQ(debug_name(LmtVariant::Arri), "Arri");

  EXPECT_EQ(to_stored_byte(std::nullopt), 255);
  EXPECT_EQ(to_stored_byte(LmtVariant::Sony), 2);
  EXPECT_EQ(from_stored_byte(1), LmtVariant::Red);
  EXPECT_EQ(from_stored_byte(255), std::nullopt);
  // 3 is the first byte past Sony, so it reads as empty although it is not the stored form of
  // empty.
  EXPECT_EQ(from_stored_byte(3), std::nullopt);
}

}  // namespace
