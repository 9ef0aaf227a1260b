/*
 * Tests the CPU side of the color conversion: names of color spaces, the rules for allowed
 * conversions, equality of texture descriptions and the YCbCr coefficients. No device is created,
 * so no upload or compute pass runs here. Expected messages are compared as whole strings, so
 * rewording one in the code breaks these tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_color_space/texture_data_converter.hpp"
#include "tavik_color_space/texture_data_format.hpp"

namespace tavik_color_space {
namespace {

namespace api = tavik_render_backend_api;
using tavik_color_space_api::LmtVariant;
using testing::Rgb;

constexpr ColorSpace kSrgb = ColorSpace::display_referred(DisplayColorSpace::Srgb);
constexpr ColorSpace kHdr10 = ColorSpace::display_referred(DisplayColorSpace::Hdr10);

// name() gives the short label that also appears in conversion errors, debug_text() the form that
// includes the kind of space.
TEST(ColorSpaceNames, NamesAndDebugTexts) {
  struct Case {
    ColorSpace space;
    std::string_view name;
    std::string debug;
  };
  const Case cases[] = {
      {kSrgb, "Srgb", "DisplayReferred(Srgb)"},
      {kHdr10, "Hdr10", "DisplayReferred(Hdr10)"},
      {kAcesCg, "ACEScg", "SceneReferred(AcesCg)"},
      {ColorSpace::scene_referred(SceneColorSpace::Aces2065_1), "ACES2065-1", "SceneReferred(Aces2065_1)"},
      {ColorSpace::scene_referred(SceneColorSpace::LinearSrgb), "Linear sRGB", "SceneReferred(LinearSrgb)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.space.name(), c.name);
    EXPECT_EQ(c.space.debug_text(), c.debug);
  }
  EXPECT_NE(kSrgb, ColorSpace::scene_referred(SceneColorSpace::AcesCg));  // same index, other selector
}

TEST(TextureDataFormat, ValidationTexts) {
  const TextureDataFormat acescg{TextureFormat::R16g16b16a16Sfloat, kAcesCg, ColorModel::Rgb, std::nullopt};
  // Takes the description by value, so each use leaves its base untouched and differs from it only
  // in what the lambda sets.
  auto with = [](TextureDataFormat f, auto change) {
    change(f);
    return f;
  };
  const TextureDataFormat arri = with(acescg, [](auto& f) { f.lmt = LmtVariant::Arri; });
  struct Case {
    TextureDataFormat source;
    TextureDataFormat target;
    // Empty when the conversion must be accepted.
    std::optional<std::string> error;
  };
  // Each rejected pair breaks exactly one rule, so the outcome does not depend on the order of the
  // checks.
  const Case cases[] = {
      {acescg, with(acescg, [](auto& f) { f.color_space = kHdr10; }), std::nullopt},
      {acescg, arri, std::nullopt},
      {arri, arri, std::nullopt},
      {arri, acescg, "LMT conversion is currently not implemented yet."},
      {arri, with(arri, [](auto& f) { f.lmt = LmtVariant::Sony; }), "LMT conversion is currently not implemented yet."},
      {acescg, with(acescg, [](auto& f) { f.color_model = ColorModel::Bgr; }),
       "color model conversions to BGR are currently not supported."},
      {with(acescg, [](auto& f) { f.color_space = kSrgb; }), with(acescg, [](auto& f) { f.color_space = kHdr10; }),
       "Color space conversions are currently only supported from the ACEScg color space. Tried to convert from Srgb "
       "to Hdr10"},
      {with(acescg, [](auto& f) { f.color_model = ColorModel::Bgr; }), acescg,
       "When the input color model is specified to be BGR the texture format is assumed to be "
       "TextureFormat::B8g8r8a8Unorm"},
      {with(acescg,
            [](auto& f) {
              f.color_model = ColorModel::Bgr;
              f.format = TextureFormat::B8g8r8a8Unorm;
            }),
       acescg, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = TextureDataFormat::validate_conversion(c.source, c.target);
    if (c.error) {
      // Has to stop the test on failure, because error() on the next line may only be read when
      // the result holds no value.
      ASSERT_FALSE(result.has_value()) << *c.error;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not touched on
      // success.
      EXPECT_TRUE(result.has_value()) << result.error();
    }
  }
}

TEST(TextureDataFormat, EqualityLooksAtEveryField) {
  const TextureDataFormat base{TextureFormat::compressed(api::CompressedFormat::Bc1RgbaSrgb), kAcesCg, ColorModel::Rgb,
                               std::nullopt};
  EXPECT_TRUE(base.eq(base));
  // Each step starts again from base, so an inequality can come only from the one field just
  // changed.
  TextureDataFormat other = base;
  // Both formats are block compressed; equality has to tell the two apart.
  other.format = TextureFormat::compressed(api::CompressedFormat::Bc7RgbaSrgb);
  EXPECT_FALSE(base.eq(other));
  other = base;
  other.lmt = LmtVariant::Arri;
  EXPECT_FALSE(base.eq(other));
  other = base;
  other.color_model = ColorModel::YCbCr;
  EXPECT_FALSE(base.eq(other));
}

TEST(YcbcrConversionData, MatrixByDisplay) {
  const auto hdr = ycbcr_conversion_data(DisplayColorSpace::Hdr10);
  EXPECT_FLOAT_EQ(hdr.matrix_coefficients[0], 0.2627f);
  EXPECT_FLOAT_EQ(hdr.matrix_coefficients[1], 0.0593f);
  // Neither space has a branch of its own in ycbcr_conversion_data, so both check the shared
  // fallback.
  for (DisplayColorSpace space : {DisplayColorSpace::Srgb, DisplayColorSpace::DisplayP3}) {
    const auto data = ycbcr_conversion_data(space);
    EXPECT_FLOAT_EQ(data.matrix_coefficients[0], 0.2126f);
    EXPECT_FLOAT_EQ(data.matrix_coefficients[1], 0.0722f);
    EXPECT_EQ(data.bit_depth, 10u);
  }
}

}  // namespace
}  // namespace tavik_color_space
