#pragma once
// For tests: the post pass's default chain on the CPU, for one ACEScg colour
// at a given exposure into sRGB (no look, no dither): exposure, vibrance at
// 0.15, the built-in sRGB output transform, which holds the chain's tone scale,
// and the grading cube on its display values. The identity adjustments of the
// default toggles (contrast, levels, tint) are left out.
// Also a small grading cube and its lookup as the post pass samples it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/testing/reference.hpp"

namespace tavik_post::testing {

using Rgb = std::array<float, 3>;

inline Rgb vibrance(Rgb c, float amount) {
  const float luma = 0.2722287f * c[0] + 0.6740818f * c[1] + 0.0536895f * c[2];
  const float high = std::max({c[0], c[1], c[2]});
  const float low = std::min({c[0], c[1], c[2]});
  const float saturation = high > 0.0f ? (high - low) / high : 0.0f;
  const float scale = 1.0f + amount * (1.0f - saturation);
  for (float& v : c) v = std::max(luma + (v - luma) * scale, 0.0f);
  return c;
}

// `grade` stands for the grading cube, when the chain has one; it grades the
// display values the output transform gives.
inline Rgb default_post_chain(Rgb acescg, float exposure, const std::function<Rgb(const Rgb&)>& grade = {}) {
  Rgb c;
  for (int i = 0; i < 3; ++i) c[i] = std::max(acescg[i], 0.0f) * exposure;
  c = vibrance(c, 0.15f);
  static const tavik_color_space::ProcessList srgb =
      *tavik_color_space::output_transform_process_list(tavik_color_space::DisplayColorSpace::Srgb);
  const tavik_color_space::testing::Rgb encoded = tavik_color_space::testing::apply_process_list(
      srgb, tavik_color_space::testing::acescct_encode({c[0], c[1], c[2]}));
  const Rgb shown{static_cast<float>(encoded[0]), static_cast<float>(encoded[1]), static_cast<float>(encoded[2])};
  return grade ? grade(shown) : shown;
}

// A 5³ cube that is not separable per channel (each output mixes the inputs),
// so a wrong axis order or interpolation shows.
inline tavik_color_grading_streamer::ColorCubeAsset mixing_cube(std::string name = "test grading cube") {
  tavik_color_grading_streamer::ColorCubeAsset cube{std::move(name), 5, {}};
  for (std::uint32_t b = 0; b < 5; ++b) {
    for (std::uint32_t g = 0; g < 5; ++g) {
      for (std::uint32_t r = 0; r < 5; ++r) {
        const float red = r / 4.0f, green = g / 4.0f, blue = b / 4.0f;
        cube.data.push_back(
            {std::sqrt(red) * 0.9f + 0.1f * blue, green * green * 0.8f + 0.2f * red, 0.3f + 0.5f * blue * green, 1.0f});
      }
    }
  }
  return cube;
}

// The cube as its texture holds it (half floats), looked up trilinearly with
// the input clamped to 0..1, as the post pass grades display values.
inline Rgb trilinear_lookup(const tavik_color_grading_streamer::ColorCubeAsset& cube, const Rgb& c) {
  const auto texel = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b, int channel) {
    return static_cast<float>(static_cast<_Float16>(cube.data[(b * cube.size + g) * cube.size + r][channel]));
  };
  const float last = static_cast<float>(cube.size - 1);
  std::array<std::uint32_t, 3> base{}, next{};
  std::array<float, 3> f{};
  for (int k = 0; k < 3; ++k) {
    const float position = std::clamp(c[k], 0.0f, 1.0f) * last;
    base[k] = std::min(static_cast<std::uint32_t>(position), cube.size - 1);
    next[k] = std::min(base[k] + 1, cube.size - 1);
    f[k] = position - static_cast<float>(base[k]);
  }
  Rgb out{};
  for (int channel = 0; channel < 3; ++channel) {
    float value = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
      const bool rx = corner & 1, gy = corner & 2, bz = corner & 4;
      const float weight = (rx ? f[0] : 1 - f[0]) * (gy ? f[1] : 1 - f[1]) * (bz ? f[2] : 1 - f[2]);
      value += weight * texel(rx ? next[0] : base[0], gy ? next[1] : base[1], bz ? next[2] : base[2], channel);
    }
    out[channel] = value;
  }
  return out;
}

}  // namespace tavik_post::testing
