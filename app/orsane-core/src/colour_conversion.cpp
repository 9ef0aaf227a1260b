/*
 * Converts colours between encodings by decoding to linear values, applying one 3x3 matrix and
 * encoding again. The matrix is built once, in the ColourConversion constructor, from the source's
 * primaries, a white point adaptation and the inverse of the destination's primaries. Lab has no
 * primaries: its linear form is XYZ itself, so its part of the matrix is the identity. Matrices
 * are computed in double and rounded to float at the end, while the per-colour work runs in float.
 */
#include "orsane_core/colour_conversion.hpp"

#include <cmath>

namespace orsane_core {
namespace {

struct Chromaticity {
  double x;
  double y;
};

struct SpaceRow {
  Chromaticity red, green, blue;
  WhitePoint white;
};

// Indexed by the numeric value of RgbColourSpace, so the rows must keep the order of that enum and
// a new space needs a row at its own position.
constexpr std::array<SpaceRow, 8> kSpaces{{
    {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, WhitePoint::D65},         // Srgb
    {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, WhitePoint::D65},        // DisplayP3
    {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, WhitePoint::D65},   // Hdr10
    {{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}, WhitePoint::Aces},  // AcesCg
    {{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}, WhitePoint::Aces},  // AcesCc
    {{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}, WhitePoint::Aces},  // AcesCct
    {{0.7347, 0.2653}, {0.0, 1.0}, {0.0001, -0.077}, WhitePoint::Aces},  // Aces2065_1
    {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, WhitePoint::D65},         // LinearSrgb
}};

// Every white point other than D65 gets the second pair, so a further one would need its own case
// here.
Chromaticity chromaticity(WhitePoint white) {
  return white == WhitePoint::D65 ? Chromaticity{0.31272689, 0.32902345} : Chromaticity{0.32168, 0.33767};
}

using Matrix3d = std::array<std::array<double, 3>, 3>;
using Vec3d = std::array<double, 3>;

constexpr Matrix3d kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Scales the colour to Y = 1, which requires a non-zero y. The D65 pair gives about {0.95047, 1,
// 1.08883}.
Vec3d xyz_of(Chromaticity c) { return {c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y}; }

// The product applies b first and then a to a column vector. The sum needs r to start at zero.
Matrix3d multiply(const Matrix3d& a, const Matrix3d& b) {
  Matrix3d r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Vec3d multiply(const Matrix3d& m, const Vec3d& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Divides the adjugate by the determinant. The matrix must be invertible, which for primaries
// means that the three points do not lie on one line.
Matrix3d inverse(const Matrix3d& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix3d r{};
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

Matrix3d primaries_matrix(RgbColourSpace space) {
  const SpaceRow& row = kSpaces[static_cast<std::size_t>(space)];
  const Vec3d r = xyz_of(row.red), g = xyz_of(row.green), b = xyz_of(row.blue);
  const Matrix3d p{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  // The columns of p are the primaries at Y = 1. Solving p * s = white finds how much of each is
  // needed for RGB (1, 1, 1) to land on the white point.
  const Vec3d s = multiply(inverse(p), xyz_of(chromaticity(row.white)));
  Matrix3d m = p;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] *= s[j];
  return m;
}

Matrix3d to_xyz(const ColourEncoding& encoding) {
  return std::visit(
      [](const auto& e) -> Matrix3d {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, LabEncoding>) {
          // to_linear() already returns XYZ for Lab and from_linear() expects it, so no change of
          // basis is left to do.
          return kIdentity;
        } else {
          return primaries_matrix(e.space);
        }
      },
      encoding);
}

WhitePoint white_of(const ColourEncoding& encoding) {
  return std::visit(
      [](const auto& e) {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, LabEncoding>) {
          return e.white;
        } else {
          return white_point(e.space);
        }
      },
      encoding);
}

Matrix3d bradford(WhitePoint from, WhitePoint to) {
  // Returning the identity avoids the small error that the rounded constants of kBInv would
  // otherwise bring in.
  if (from == to) return kIdentity;
  constexpr Matrix3d kB{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  constexpr Matrix3d kBInv{
      {{0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}}};
  const Vec3d source = multiply(kB, xyz_of(chromaticity(from)));
  const Vec3d destination = multiply(kB, xyz_of(chromaticity(to)));
  // In the space reached through kB, each channel is scaled by the ratio of the two whites, so the
  // source white lands on the destination white once kBInv leads back to XYZ.
  const Matrix3d scale{
      {{destination[0] / source[0], 0, 0}, {0, destination[1] / source[1], 0}, {0, 0, destination[2] / source[2]}}};
  return multiply(kBInv, multiply(scale, kB));
}

Matrix3 to_float(const Matrix3d& m) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = static_cast<float>(m[i][j]);
  return r;
}

// decode() uses the reciprocals of the two exponents as literals, 6.277395 for kPqM1 and
// 0.012683313 for kPqM2, so a change here must be repeated there.
constexpr float kPqM1 = 0.15930176f;
constexpr float kPqM2 = 78.84375f;
constexpr float kPqC1 = 0.8359375f;
constexpr float kPqC2 = 18.851563f;
constexpr float kPqC3 = 18.6875f;

// The straight part covers small and negative values, where the cube root is too steep or
// unwanted. Both pieces meet at 0.008856452, which maps to about 0.2068966, the threshold of
// lab_f_inverse().
float lab_f(float t) { return t > 0.008856452f ? std::cbrt(t) : t / 0.12841856f + 0.13793103f; }
float lab_f_inverse(float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; }

Colour decode_all(const std::optional<TransferFunction>& transfer, Colour c) {
  return {TransferFunction::decode(transfer, c[0]), TransferFunction::decode(transfer, c[1]),
          TransferFunction::decode(transfer, c[2])};
}
Colour encode_all(const std::optional<TransferFunction>& transfer, Colour c) {
  return {TransferFunction::encode(transfer, c[0]), TransferFunction::encode(transfer, c[1]),
          TransferFunction::encode(transfer, c[2])};
}

Colour to_linear(const ColourEncoding& source, Colour c) {
  if (const auto* rgb = std::get_if<RgbEncoding>(&source)) return decode_all(rgb->transfer, c);
  // The channels are put into RGB order before decoding, so the matrix only ever sees red first.
  if (const auto* bgr = std::get_if<BgrEncoding>(&source)) return decode_all(bgr->transfer, {c[2], c[1], c[0]});
  if (const auto* ycc = std::get_if<YCbCrEncoding>(&source)) {
    const float y = c[0], cb = c[1], cr = c[2];
    // Undoes the luma and chroma mix on values that are still encoded; the transfer function comes
    // afterwards. cb and cr are centred on zero. With kr = kb = 0.25, the triple (0.25, -0.1667,
    // 0.5) gives back red 1, green 0 and blue 0.
    const float r = y + 2.0f * (1.0f - ycc->kr) * cr;
    const float b = y + 2.0f * (1.0f - ycc->kb) * cb;
    const float g = (y - ycc->kr * r - ycc->kb * b) / (1.0f - ycc->kr - ycc->kb);
    return decode_all(ycc->transfer, {r, g, b});
  }
  const auto white = chromaticity(std::get<LabEncoding>(source).white);
  // L = 100 with a = b = 0 makes all three terms 1, so the result is the white point with Y = 1.
  const float fy = (c[0] + 16.0f) / 116.0f;
  const float fx = fy + c[1] / 500.0f;
  const float fz = fy - c[2] / 200.0f;
  return {lab_f_inverse(fx) * static_cast<float>(white.x / white.y), lab_f_inverse(fy),
          lab_f_inverse(fz) * static_cast<float>((1.0 - white.x - white.y) / white.y)};
}

Colour from_linear(const ColourEncoding& destination, Colour c) {
  if (const auto* rgb = std::get_if<RgbEncoding>(&destination)) return encode_all(rgb->transfer, c);
  if (const auto* bgr = std::get_if<BgrEncoding>(&destination)) {
    const Colour e = encode_all(bgr->transfer, c);
    return {e[2], e[1], e[0]};
  }
  if (const auto* ycc = std::get_if<YCbCrEncoding>(&destination)) {
    // Encoding comes before the mix, mirroring to_linear(). The factors keep cb and cr within -0.5
    // to 0.5 for channels between 0 and 1.
    const Colour e = encode_all(ycc->transfer, c);
    const float y = ycc->kr * e[0] + (1.0f - ycc->kr - ycc->kb) * e[1] + ycc->kb * e[2];
    return {y, (e[2] - y) * 0.5f / (1.0f - ycc->kb), (e[0] - y) * 0.5f / (1.0f - ycc->kr)};
  }
  const auto white = chromaticity(std::get<LabEncoding>(destination).white);
  const float fx = lab_f(c[0] / static_cast<float>(white.x / white.y));
  const float fy = lab_f(c[1]);
  const float fz = lab_f(c[2] / static_cast<float>((1.0 - white.x - white.y) / white.y));
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

}  // namespace

WhitePoint white_point(RgbColourSpace space) { return kSpaces[static_cast<std::size_t>(space)].white; }

bool operator==(const TransferFunction& a, const TransferFunction& b) {
  if (a.kind != b.kind) return false;
  // The peak matters only for Pq, so two Srgb functions with different peaks compare equal.
  return a.kind != TransferFunction::Kind::Pq || a.peak == b.peak;
}

float TransferFunction::encode(const std::optional<TransferFunction>& transfer, float v) {
  if (!transfer) return v;
  switch (transfer->kind) {
    // Negative input takes the straight segment, so pow never receives a negative base. The pieces
    // meet at about 0.0392857, the threshold used by decode().
    case Kind::Srgb: return v >= 0.0030399342f ? 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f : 12.923212f * v;
    case Kind::Pq: {
      // Input is relative to peak while the curve is defined up to 10000: with a peak of 1000, v =
      // 10 gives l = 1 and encodes to 1. The clamp at zero keeps pow from returning NaN.
      const float l = std::max(v * transfer->peak / 10000.0f, 0.0f);
      const float lm1 = std::pow(l, kPqM1);
      return std::pow((kPqC1 + kPqC2 * lm1) / (1.0f + kPqC3 * lm1), kPqM2);
    }
    case Kind::AcesCc:
      // This is the limit of the next branch as v reaches zero: (-16 + 9.72) / 17.52.
      if (v <= 0.0f) return -0.3584475f;
      if (v < std::exp2(-15.0f)) return (std::log2(std::exp2(-16.0f) + v / 2.0f) + 9.72f) / 17.52f;
      return (std::log2(v) + 9.72f) / 17.52f;
    case Kind::AcesCct:
      // The straight and logarithmic parts join at 2^-7, where both give about 0.15525, the
      // threshold in decode().
      if (v <= 0.0078125f) return 10.540238f * v + 0.07290553f;
      return (std::log2(v) + 9.72f) / 17.52f;
  }
  return v;
}

float TransferFunction::decode(const std::optional<TransferFunction>& transfer, float v) {
  if (!transfer) return v;
  switch (transfer->kind) {
    case Kind::Srgb: return v >= 0.039285712f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : 0.07738015f * v;
    case Kind::Pq: {
      const float e = std::pow(v, 0.012683313f);
      // Inverts the steps of encode() and rescales by the peak, so an encoded 1 with a peak of
      // 1000 decodes to 10.
      return std::pow(std::max(e - kPqC1, 0.0f) / (kPqC2 - kPqC3 * e), 6.277395f) * 10000.0f / transfer->peak;
    }
    case Kind::AcesCc:
      // The limit equals (-15 + 9.72) / 17.52, the point where encode() changes branch. From about
      // 1.468, the code for 65504, the result is held at that value.
      if (v < -0.30136985f) return (std::exp2(17.52f * v - 9.72f) - std::exp2(-16.0f)) * 2.0f;
      if (v < 1.4679962f) return std::exp2(17.52f * v - 9.72f);
      return 65504.0f;
    case Kind::AcesCct:
      if (v <= 0.15525115f) return (v - 0.07290553f) / 10.540238f;
      if (v < 1.4679962f) return std::exp2(17.52f * v - 9.72f);
      return 65504.0f;
  }
  return v;
}

Matrix3 primaries_to_xyz_matrix(RgbColourSpace space) { return to_float(primaries_matrix(space)); }
Matrix3 rgb_to_xyz_matrix(const ColourEncoding& encoding) { return to_float(to_xyz(encoding)); }
Matrix3 bradford_adaptation(WhitePoint from, WhitePoint to) { return to_float(bradford(from, to)); }

ColourConversion::ColourConversion(ColourEncoding source, ColourEncoding destination)
    : source_(std::move(source)), destination_(std::move(destination)) {
  // Read from right to left: source to XYZ, white adaptation, XYZ to destination. The members are
  // used because the parameters have already been moved from.
  matrix_ = to_float(multiply(inverse(to_xyz(destination_)),
                              multiply(bradford(white_of(source_), white_of(destination_)), to_xyz(source_))));
}

Colour ColourConversion::convert(Colour colour) const {
  // Equal encodings return the input untouched, which avoids rounding and the limits built into
  // some transfer functions.
  if (source_ == destination_) return colour;
  const Colour linear = to_linear(source_, colour);
  Colour mixed{};
  // The result is not clamped, so colours outside the destination's gamut reach the encoder as
  // negative values or values above 1.
  for (int i = 0; i < 3; ++i)
    mixed[i] = matrix_[i][0] * linear[0] + matrix_[i][1] * linear[1] + matrix_[i][2] * linear[2];
  return from_linear(destination_, mixed);
}

}  // namespace orsane_core
