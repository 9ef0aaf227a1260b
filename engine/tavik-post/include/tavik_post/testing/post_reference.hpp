#pragma once
// For tests: the post pass's default chain on the CPU, for one ACEScg colour
// at a given exposure into sRGB (no look, no dither): exposure, the neutral
// tone curve, vibrance at 0.15, the built-in sRGB output transform. The identity
// adjustments of the default toggles (contrast, levels, tint) are left out.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/testing/reference.hpp"

namespace tavik_post::testing {

using Rgb = std::array<float, 3>;

inline Rgb neutral_tonemap(Rgb c) {
  const float start = 0.8f - 0.04f;
  const float desaturation = 0.15f;
  const float x = std::min({c[0], c[1], c[2]});
  const float offset = x < 0.08f ? x - 6.25f * x * x : 0.04f;
  for (float& v : c) v -= offset;
  const float peak = std::max({c[0], c[1], c[2]});
  if (peak < start) return c;
  const float d = 1.0f - start;
  const float new_peak = 1.0f - d * d / (peak + d - start);
  const float g = 1.0f - 1.0f / (desaturation * (peak - new_peak) + 1.0f);
  for (float& v : c) v = (v * new_peak / peak) * (1.0f - g) + new_peak * g;
  return c;
}

inline Rgb vibrance(Rgb c, float amount) {
  const float luma = 0.2722287f * c[0] + 0.6740818f * c[1] + 0.0536895f * c[2];
  const float high = std::max({c[0], c[1], c[2]});
  const float low = std::min({c[0], c[1], c[2]});
  const float saturation = high > 0.0f ? (high - low) / high : 0.0f;
  const float scale = 1.0f + amount * (1.0f - saturation);
  for (float& v : c) v = std::max(luma + (v - luma) * scale, 0.0f);
  return c;
}

// `grade` stands for the grading cube, when the chain has one.
inline Rgb default_post_chain(Rgb acescg, float exposure, const std::function<Rgb(const Rgb&)>& grade = {}) {
  Rgb c;
  for (int i = 0; i < 3; ++i) c[i] = std::max(acescg[i], 0.0f) * exposure;
  c = vibrance(neutral_tonemap(c), 0.15f);
  if (grade) c = grade(c);
  static const tavik_color_space::ProcessList srgb =
      *tavik_color_space::output_transform_process_list(tavik_color_space::DisplayColorSpace::Srgb);
  const tavik_color_space::testing::Rgb encoded = tavik_color_space::testing::apply_process_list(
      srgb, tavik_color_space::testing::acescct_encode({c[0], c[1], c[2]}));
  return {static_cast<float>(encoded[0]), static_cast<float>(encoded[1]), static_cast<float>(encoded[2])};
}

}  // namespace tavik_post::testing
