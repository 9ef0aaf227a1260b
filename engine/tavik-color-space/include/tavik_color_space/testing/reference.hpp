/*
 * Works out single pixels through free functions that share no state. Encodings and matrices take
 * linear values, `apply_process_list` takes values already in the encoding its list expects, and
 * `rgb_to_ycbcr` comes last because it rounds to integer codes. `interface_output_color` chains
 * the steps for one whole path. Matrix and table entries are floats widened to double, so their
 * rounding stays in the results.
 */
#pragma once
// For tests: the export conversion worked out on the CPU in double precision
// from the same records the GPU passes are given, to compare the passes with.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <variant>

#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space/process_list.hpp"
#include "tavik_color_space/texture_data_converter.hpp"

namespace tavik_color_space::testing {

using Rgb = std::array<double, 3>;

// Row-major: `m[0]` to `m[2]` make the first output channel. Nothing is clamped, so negative and
// above-one results pass on.
inline Rgb multiply(const std::array<float, 9>& m, const Rgb& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Clamping comes first, which keeps negative values away from `pow`. For example 0.5 encodes to
// about 0.735.
inline double srgb_encode(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Input is a fraction of the 10000 cd/m² peak, not a value relative to white. Since c1 + c2 equals
// 1 + c3 (19.6875), an input of 1 gives exactly 1.
inline double pq_encode(double v) {
  const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double yp = std::pow(std::clamp(v, 0.0, 1.0), m1);
  return std::pow((c1 + c2 * yp) / (1.0 + c3 * yp), m2);
}

// The middle branch joins both neighbours without a step: near 0 it tends to log2(2^-16), the
// constant of the first branch (about -0.358), and at 2^-15 its sum is 2^-15 again, as in the last
// branch.
inline double acescc_encode(double v) {
  if (v <= 0) return (-16.0 + 9.72) / 17.52;
  if (v < std::exp2(-15.0)) return (std::log2(std::exp2(-16.0) + v * 0.5) + 9.72) / 17.52;
  return (std::log2(v) + 9.72) / 17.52;
}

// The straight segment also takes zero and negative values, so `log2` never sees them. Both
// branches give about 0.15525 at 0.0078125.
inline double acescct_encode(double v) {
  if (v <= 0.0078125) return 10.5402377416545 * v + 0.0729055341958355;
  return (std::log2(v) + 9.72) / 17.52;
}

// A process list applied the way `applyClf` applies it: ranges clamp, 1D
// tables interpolate linearly between entries at i / (N - 1), 3D tables
// interpolate tetrahedrally (red index slowest).
inline Rgb apply_process_list(const ProcessList& list, Rgb rgb) {
  // `index` counts floats, not bytes, and must lie within the table. `memcpy` is used because the
  // bytes are not float objects and need not be read through a float pointer.
  const auto floats = [](const ProcessedLutOperator& lut, std::size_t index) {
    float value;
    std::memcpy(&value, lut.data.data() + index * sizeof(float), sizeof(float));
    return static_cast<double>(value);
  };
  for (const ProcessedOperator& op : list) {
    if (const auto* range = std::get_if<RangeOperator>(&op)) {
      for (double& c : rgb) c = std::clamp(c * range->scale + range->offset, 0.0, 1.0);
      continue;
    }
    const auto& lut = std::get<ProcessedLutOperator>(op);
    // Needs at least one entry: `n - 1` is unsigned and would wrap for 0.
    const std::uint32_t n = lut.size[0];
    if (lut.lut_type == LutType::Lut1d) {
      const std::size_t stride = lut.is_per_channel_1d() ? 3 : 1;
      for (std::size_t c = 0; c < 3; ++c) {
        const double position = std::clamp(rgb[c], 0.0, 1.0) * (n - 1);
        const auto base = static_cast<std::size_t>(std::floor(position));
        // Keeps input 1.0 on the last entry, where `base` is already n - 1. With n = 5, input 0.6
        // gives position 2.4, so entries 2 and 3 are weighted 0.6 and 0.4.
        const std::size_t next = std::min<std::size_t>(base + 1, n - 1);
        const std::size_t channel = stride == 3 ? c : 0;
        const double f = position - base;
        // Can overwrite in place because each channel's lookup reads just its own input; the 3D
        // branch needs all three and writes `rgb` at the end.
        rgb[c] = floats(lut, base * stride + channel) * (1 - f) + floats(lut, next * stride + channel) * f;
      }
      continue;
    }
    std::array<double, 3> position{}, f{};
    std::array<std::size_t, 3> base{}, far{};
    for (std::size_t c = 0; c < 3; ++c) {
      position[c] = std::clamp(rgb[c], 0.0, 1.0) * (n - 1);
      base[c] = std::min<std::size_t>(static_cast<std::size_t>(std::floor(position[c])), n - 1);
      f[c] = position[c] - base[c];
      far[c] = std::min<std::size_t>(base[c] + 1, n - 1);
    }
    const auto texel = [&](const std::array<std::size_t, 3>& at) {
      // Four floats per texel, the fourth skipped. With n = 65, corner (1, 0, 2) starts at float
      // (65 * 65 + 2) * 4 = 16908.
      const std::size_t index = ((at[0] * n + at[1]) * n + at[2]) * 4;
      return Rgb{floats(lut, index), floats(lut, index + 1), floats(lut, index + 2)};
    };
    // Axes by decreasing fraction; each step moves one axis from the base to the far corner.
    std::array<std::size_t, 3> order{0, 1, 2};
    // Equal fractions keep red, green, blue order; the corner between two equal fractions gets
    // weight 0, so the tie does not change the colour.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return f[a] > f[b]; });
    std::array<std::size_t, 3> corner = base;
    Rgb out{};
    double previous = 1.0;
    // Four corners are blended, and their weights add up to 1. Fractions 0.5, 0.3 and 0.1 give
    // weights 0.5, 0.2, 0.2 and 0.1.
    for (std::size_t step = 0; step <= 3; ++step) {
      const double next_fraction = step < 3 ? f[order[step]] : 0.0;
      const Rgb value = texel(corner);
      for (std::size_t c = 0; c < 3; ++c) out[c] += (previous - next_fraction) * value[c];
      previous = next_fraction;
      if (step < 3) corner[order[step]] = far[order[step]];
    }
    rgb = out;
  }
  return rgb;
}

inline Rgb acescct_encode(const Rgb& acescg) {
  return {acescct_encode(acescg[0]), acescct_encode(acescg[1]), acescct_encode(acescg[2])};
}

// Undoes `srgb_encode` but does not clamp; the threshold 0.04045 is 12.92 * 0.0031308, rounded.
inline double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Linear sRGB (Rec. 709 primaries, D65) to ACEScg, Bradford-adapted.
inline Rgb linear_srgb_to_acescg(const Rgb& linear) {
  static constexpr std::array<float, 9> kRec709ToAp1{0.6131324224f, 0.3395380158f, 0.0474166960f,
                                                     0.0701243808f, 0.9163940113f, 0.0134515240f,
                                                     0.0205876575f, 0.1095745716f, 0.8697854040f};
  return multiply(kRec709ToAp1, linear);
}

// An interface colour (sRGB-encoded, 0..1) as the interface's output step
// writes it through the output transform `list`: decoded, to ACEScg, to
// ACEScct, then the list.
inline Rgb interface_output_color(const ProcessList& list, const Rgb& srgb) {
  const Rgb linear{srgb_decode(srgb[0]), srgb_decode(srgb[1]), srgb_decode(srgb[2])};
  return apply_process_list(list, acescct_encode(linear_srgb_to_acescg(linear)));
}

// Out-of-gamut results are kept: pure ACEScg green becomes about -0.622 in linear sRGB red. A
// value naming no variant returns the input unchanged.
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

// Integer codes from 0 to 2^bit_depth - 1, with neutral chroma at 2^(bit_depth - 1).
struct YCbCr {
  std::uint32_t y, cb, cr;
};

// ITU-T H.273 full range.
inline YCbCr rgb_to_ycbcr(const Rgb& rgb, const YcbcrConversionData& data) {
  // Deriving kg makes the three weights add up to 1, so greys have zero colour difference.
  const double kr = data.matrix_coefficients[0], kb = data.matrix_coefficients[1], kg = 1.0 - kr - kb;
  const double y = kr * rgb[0] + kg * rgb[1] + kb * rgb[2];
  const double pb = 0.5 * (rgb[2] - y) / (1.0 - kb);
  const double pr = 0.5 * (rgb[0] - y) / (1.0 - kr);
  const double max_code = std::exp2(data.bit_depth) - 1.0, mid = std::exp2(data.bit_depth - 1);
  // Rounds half up, then clamps, which full-range chroma needs: at 10 bits pure blue has pb = 0.5,
  // and 1023 * 0.5 + 512 rounds to 1024, one above the top code.
  auto code = [&](double v) { return static_cast<std::uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, max_code)); };
  return {code(max_code * y), code(max_code * pb + mid), code(max_code * pr + mid)};
}

}  // namespace tavik_color_space::testing
