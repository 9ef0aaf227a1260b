#pragma once
// For tests: the export conversion worked out on the CPU in double precision
// from the same records the GPU passes are given, to compare the passes with.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/texture_data_converter.hpp"

namespace tavik_color_space::testing {

using Rgb = std::array<double, 3>;

inline Rgb multiply(const std::array<float, 9>& m, const Rgb& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

inline double srgb_encode(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

inline double pq_encode(double v) {
  const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double yp = std::pow(std::clamp(v, 0.0, 1.0), m1);
  return std::pow((c1 + c2 * yp) / (1.0 + c3 * yp), m2);
}

inline double acescc_encode(double v) {
  if (v <= 0) return (-16.0 + 9.72) / 17.52;
  if (v < std::exp2(-15.0)) return (std::log2(std::exp2(-16.0) + v * 0.5) + 9.72) / 17.52;
  return (std::log2(v) + 9.72) / 17.52;
}

inline double acescct_encode(double v) {
  if (v <= 0.0078125) return 10.5402377416545 * v + 0.0729055341958355;
  return (std::log2(v) + 9.72) / 17.52;
}

inline Rgb apply_output_transform(const OutputTransformRecord& record, const Rgb& acescg) {
  const Rgb display = multiply(record.acescg_to_display, acescg);
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    const double scaled = display[c] * record.luminance_scale;
    out[c] = record.encoding == DisplayEncoding::Pq ? pq_encode(scaled) : srgb_encode(scaled);
  }
  return out;
}

inline Rgb apply_lmt(const LmtRecord& record, const Rgb& rgb) {
  Rgb out = multiply(record.matrix, rgb);
  for (int c = 0; c < 3; ++c) out[c] += record.offset[c];
  return out;
}

inline Rgb apply_scene_encoding(SceneColorSpace space, const Rgb& acescg) {
  static constexpr std::array<float, 9> kAp1ToAp0{0.6954522414f,  0.1406786965f, 0.1638690622f,
                                                  0.0447945634f,  0.8596711185f, 0.0955343182f,
                                                  -0.0055258826f, 0.0040252103f, 1.0015006723f};
  static constexpr std::array<float, 9> kAp1ToRec709{1.70505f,  -0.62179f, -0.08326f, -0.13026f, 1.14080f,
                                                     -0.01055f, -0.02400f, -0.12897f, 1.15297f};
  switch (space) {
    case SceneColorSpace::AcesCg: return acescg;
    case SceneColorSpace::AcesCc: return {acescc_encode(acescg[0]), acescc_encode(acescg[1]), acescc_encode(acescg[2])};
    case SceneColorSpace::AcesCct:
      return {acescct_encode(acescg[0]), acescct_encode(acescg[1]), acescct_encode(acescg[2])};
    case SceneColorSpace::Aces2065_1: return multiply(kAp1ToAp0, acescg);
    case SceneColorSpace::LinearSrgb: return multiply(kAp1ToRec709, acescg);
  }
  return acescg;
}

struct YCbCr {
  std::uint32_t y, cb, cr;
};

// ITU-T H.273 full range.
inline YCbCr rgb_to_ycbcr(const Rgb& rgb, const YcbcrConversionData& data) {
  const double kr = data.matrix_coefficients[0], kb = data.matrix_coefficients[1], kg = 1.0 - kr - kb;
  const double y = kr * rgb[0] + kg * rgb[1] + kb * rgb[2];
  const double pb = 0.5 * (rgb[2] - y) / (1.0 - kb);
  const double pr = 0.5 * (rgb[0] - y) / (1.0 - kr);
  const double max_code = std::exp2(data.bit_depth) - 1.0, mid = std::exp2(data.bit_depth - 1);
  auto code = [&](double v) { return static_cast<std::uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, max_code)); };
  return {code(max_code * y), code(max_code * pb + mid), code(max_code * pr + mid)};
}

}  // namespace tavik_color_space::testing
