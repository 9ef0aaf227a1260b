#pragma once
// Converts single colours between two colour encodings (the loading screen's
// authored colours to the output's sRGB, Display P3, HDR10 or ACES space):
// transfer functions, RGB-to-XYZ matrices from primaries and white point, and
// Bradford adaptation between white points. A `ColourConversion` is built once
// per pair and converts without allocating. Pure values; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace orsane_core {

using Colour = std::array<float, 3>;
using Matrix3 = std::array<std::array<float, 3>, 3>;  // row major

enum class WhitePoint : std::uint8_t { D65, Aces };
enum class RgbColourSpace : std::uint8_t {
  Srgb,
  DisplayP3,
  Hdr10,
  AcesCg,
  AcesCc,
  AcesCct,
  Aces2065_1,
  LinearSrgb,
};
WhitePoint white_point(RgbColourSpace space);

struct TransferFunction {
  enum class Kind : std::uint8_t { Srgb, Pq, AcesCc, AcesCct };
  Kind kind = Kind::Srgb;
  float peak = 10000.0f;  // cd/m², `Pq` only
  static float encode(const std::optional<TransferFunction>& transfer, float linear);
  static float decode(const std::optional<TransferFunction>& transfer, float stored);
};
bool operator==(const TransferFunction& a, const TransferFunction& b);

struct RgbEncoding {
  RgbColourSpace space = RgbColourSpace::Srgb;
  std::optional<TransferFunction> transfer;
  friend bool operator==(const RgbEncoding&, const RgbEncoding&) = default;
};
struct BgrEncoding {
  RgbColourSpace space = RgbColourSpace::Srgb;
  std::optional<TransferFunction> transfer;
  friend bool operator==(const BgrEncoding&, const BgrEncoding&) = default;
};
struct YCbCrEncoding {
  RgbColourSpace space = RgbColourSpace::Srgb;
  std::optional<TransferFunction> transfer;
  float kr = 0.2126f;
  float kb = 0.0722f;
  friend bool operator==(const YCbCrEncoding&, const YCbCrEncoding&) = default;
};
struct LabEncoding {
  WhitePoint white = WhitePoint::D65;
  friend bool operator==(const LabEncoding&, const LabEncoding&) = default;
};
using ColourEncoding = std::variant<RgbEncoding, BgrEncoding, YCbCrEncoding, LabEncoding>;

Matrix3 primaries_to_xyz_matrix(RgbColourSpace space);
Matrix3 rgb_to_xyz_matrix(const ColourEncoding& encoding);
Matrix3 bradford_adaptation(WhitePoint from, WhitePoint to);

class ColourConversion {
 public:
  ColourConversion(ColourEncoding source, ColourEncoding destination);
  Colour convert(Colour colour) const;
  const Matrix3& matrix() const { return matrix_; }

 private:
  ColourEncoding source_;
  ColourEncoding destination_;
  Matrix3 matrix_{};
};

}  // namespace orsane_core
