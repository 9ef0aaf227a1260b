// Colour conversion between encodings: transfer functions at their edges,
// matrices against the published sRGB values, white staying white across
// white points, and round trips.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "orsane_core/colour_conversion.hpp"

namespace orsane_core {
namespace {

using Kind = TransferFunction::Kind;
// Names only the kind; the second member, which the PQ cases use for their peak, keeps its
// default.
constexpr TransferFunction kSrgb{Kind::Srgb};

// The tolerance is absolute and applies to each component. EXPECT lets all three be reported,
// where ASSERT would stop at the first.
void expect_near(const Colour& actual, const Colour& expected, float tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

TEST(ColourConversion, TransferFunctionEdges) {
  struct Case {
    // An empty transfer means linear values: 7.5 passes through unchanged and is not clamped to 1.
    std::optional<TransferFunction> transfer;
    bool encode;
    float input;
    float expected;
    // Zero asks for the exact float, which suits pass-through and clamped results; computed curve
    // points get some room.
    float tolerance;
  };
  // Besides the ordinary points, the rows pin what happens outside the curves. PQ encodes a
  // negative input as 0, both ACES curves stop decoding at 65504, the largest finite half float,
  // and ACEScc gives linear 0 a finite stored value although its logarithm has none.
  const Case cases[] = {
      {std::nullopt, true, 7.5f, 7.5f, 0.0f},
      // Both pieces of the sRGB curve meet at the break point.
      {kSrgb, true, 0.0030399342f, 0.0392857f, 1e-5f},
      {kSrgb, true, 1.0f, 1.0f, 1e-6f},
      {kSrgb, false, 0.5f, 0.21404f, 1e-4f},
      {TransferFunction{Kind::Pq, 10000.0f}, true, 1.0f, 1.0f, 1e-5f},
      {TransferFunction{Kind::Pq, 10000.0f}, true, -0.5f, 0.0f, 1e-6f},
      {TransferFunction{Kind::AcesCc}, true, 0.0f, -0.3584475f, 0.0f},
      {TransferFunction{Kind::AcesCc}, false, 1.5f, 65504.0f, 0.0f},
      {TransferFunction{Kind::AcesCct}, false, 1.5f, 65504.0f, 0.0f},
      {TransferFunction{Kind::AcesCct}, true, 0.0f, 0.07290553f, 0.0f},
  };
  for (const auto& c : cases) {
    const float actual =
        c.encode ? TransferFunction::encode(c.transfer, c.input) : TransferFunction::decode(c.transfer, c.input);
    EXPECT_NEAR(actual, c.expected, c.tolerance) << c.input;
  }
  // Just below the break the linear piece applies.
  EXPECT_NEAR(TransferFunction::encode(kSrgb, 0.003f), 12.923212f * 0.003f, 1e-7f);
}

TEST(ColourConversion, TransferRoundTrips) {
  const TransferFunction transfers[] = {kSrgb, {Kind::Pq, 1000.0f}, {Kind::AcesCc}, {Kind::AcesCct}};
  for (const auto& transfer : transfers) {
    // 0.0392857 is where the sRGB pieces meet on the stored side, used here as a linear input.
    for (const float linear : {0.001f, 0.039285712f, 0.18f, 0.5f, 1.0f}) {
      const float stored = TransferFunction::encode(transfer, linear);
      // The tolerance scales with the input, from 2e-6 at 0.001 to 2e-3 at 1.0, so an error in the
      // dark values is not hidden by a bound chosen for the bright ones.
      EXPECT_NEAR(TransferFunction::decode(transfer, stored), linear, linear * 2e-3f)
          << static_cast<int>(transfer.kind) << " " << linear;
    }
  }
}

TEST(ColourConversion, SrgbMatrixMatchesThePublishedOne) {
  // The rows are X, Y and Z. The reference is rounded to four decimals, which is why the
  // comparison allows 2e-4.
  const Matrix3 expected{{{0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}}};
  const Matrix3 actual = primaries_to_xyz_matrix(RgbColourSpace::Srgb);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(actual[i][j], expected[i][j], 2e-4f) << i << "," << j;
  // Lab has no RGB primaries, so its matrix must be exactly the identity.
  EXPECT_EQ(rgb_to_xyz_matrix(LabEncoding{}), (Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
}

TEST(ColourConversion, BradfordBetweenEqualWhitesIsTheIdentity) {
  // Exact equality is intended: equal whites must not pick up rounding from a matrix and its
  // inverse.
  EXPECT_EQ(bradford_adaptation(WhitePoint::D65, WhitePoint::D65), (Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  const Matrix3 there = bradford_adaptation(WhitePoint::D65, WhitePoint::Aces);
  EXPECT_NE(there[0][0], 1.0f);
}

TEST(ColourConversion, IdenticalEncodingsReturnTheInputBitForBit) {
  // A negative, an above-one and a denormal component are values that clamping or rounding would
  // disturb, so they show that equal encodings skip the arithmetic.
  const Colour odd{-0.25f, 3.5f, std::numeric_limits<float>::denorm_min()};
  const ColourConversion same(RgbEncoding{RgbColourSpace::Hdr10, TransferFunction{Kind::Pq, 400.0f}},
                              RgbEncoding{RgbColourSpace::Hdr10, TransferFunction{Kind::Pq, 400.0f}});
  const Colour out = same.convert(odd);
  // Compares bytes because a float comparison would treat 0 and -0 as equal.
  EXPECT_EQ(std::memcmp(out.data(), odd.data(), sizeof(Colour)), 0);
}

TEST(ColourConversion, WhiteStaysWhiteAcrossSpaces) {
  const Colour white{1.0f, 1.0f, 1.0f};
  const ColourEncoding destinations[] = {
      RgbEncoding{RgbColourSpace::DisplayP3, kSrgb},
      RgbEncoding{RgbColourSpace::AcesCg, std::nullopt},
      RgbEncoding{RgbColourSpace::Hdr10, std::nullopt},
      RgbEncoding{RgbColourSpace::Aces2065_1, std::nullopt},
  };
  for (const auto& destination : destinations) {
    // The destinations do not all share sRGB's white point. Without adaptation between whites, (1,
    // 1, 1) would arrive tinted in the ACES spaces.
    expect_near(ColourConversion(RgbEncoding{RgbColourSpace::Srgb, kSrgb}, destination).convert(white), white, 2e-3f);
  }
  // White in Lab is L = 100 with no colour.
  expect_near(ColourConversion(RgbEncoding{RgbColourSpace::Srgb, kSrgb}, LabEncoding{WhitePoint::D65}).convert(white),
              {100.0f, 0.0f, 0.0f}, 0.05f);
}

TEST(ColourConversion, RoundTripsAndComponentOrder) {
  const Colour orange{0.992f, 0.4f, 0.227f};
  const RgbEncoding srgb{RgbColourSpace::Srgb, kSrgb};
  // One destination for each path through the converter: other primaries, a logarithmic curve, PQ,
  // luma with colour differences, and Lab with a white that differs from the source's.
  const ColourEncoding others[] = {
      RgbEncoding{RgbColourSpace::DisplayP3, kSrgb},
      RgbEncoding{RgbColourSpace::AcesCc, TransferFunction{Kind::AcesCc}},
      RgbEncoding{RgbColourSpace::Hdr10, TransferFunction{Kind::Pq, 1000.0f}},
      YCbCrEncoding{RgbColourSpace::Srgb, kSrgb, 0.2126f, 0.0722f},
      LabEncoding{WhitePoint::Aces},
  };
  for (const auto& other : others) {
    const Colour there = ColourConversion(srgb, other).convert(orange);
    expect_near(ColourConversion(other, srgb).convert(there), orange, 2e-3f);
  }
  // Both sides use the same space and curve, so only the order changes: (0.992, 0.4, 0.227)
  // becomes (0.227, 0.4, 0.992).
  const Colour swapped = ColourConversion(BgrEncoding{RgbColourSpace::Srgb, kSrgb}, srgb).convert(orange);
  expect_near(swapped, {orange[2], orange[1], orange[0]}, 1e-5f);
  // Grey has no colour difference in YCbCr.
  const Colour grey =
      ColourConversion(srgb, YCbCrEncoding{RgbColourSpace::Srgb, kSrgb, 0.2126f, 0.0722f}).convert({0.5f, 0.5f, 0.5f});
  // The luma weights sum to one, so grey 0.5 keeps 0.5. The colour differences are centred on 0,
  // not on 0.5.
  expect_near(grey, {0.5f, 0.0f, 0.0f}, 1e-5f);
}

}  // namespace
}  // namespace orsane_core
