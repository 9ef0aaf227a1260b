#pragma once
// For tests: the post pass's default chain on the CPU, for one ACEScg colour
// at a given exposure into sRGB (no look, no dither): exposure, the neutral
// tone curve, vibrance at 0.15, the sRGB output transform. The identity
// adjustments of the default toggles (contrast, levels, tint) are left out.

#include <algorithm>
#include <array>
#include <cmath>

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

inline float srgb_encode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

inline Rgb default_post_chain(Rgb acescg, float exposure) {
  Rgb c;
  for (int i = 0; i < 3; ++i) c[i] = std::max(acescg[i], 0.0f) * exposure;
  c = vibrance(neutral_tonemap(c), 0.15f);
  constexpr float kAp1ToRec709[9] = {1.70505f,  -0.62179f, -0.08326f, -0.13026f, 1.14080f,
                                     -0.01055f, -0.02400f, -0.12897f, 1.15297f};
  Rgb out;
  for (int r = 0; r < 3; ++r) {
    out[r] = srgb_encode(kAp1ToRec709[r * 3] * c[0] + kAp1ToRec709[r * 3 + 1] * c[1] + kAp1ToRec709[r * 3 + 2] * c[2]);
  }
  return out;
}

}  // namespace tavik_post::testing
