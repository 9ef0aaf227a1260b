#include "tavik_color_space_api/hsv.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik_color_space_api {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kInvPi = 0.31830987f;
constexpr float kThirdPi = 1.0471976f;

// The hue in sixths of a turn, within [0, 6).
float hue_sextant(float hue) {
  if (!std::isfinite(hue)) return 0.0f;
  float x = hue * 3.0f * kInvPi;
  // Hues within one turn keep their exact sextant (2pi gives 6, whose formulas
  // are those of 0); others are wrapped so every hue names a colour.
  if (x < 0.0f || x > 6.0f) {
    x = std::fmod(x, 6.0f);
    if (x < 0.0f) x += 6.0f;
    if (x >= 6.0f) x = 0.0f;
  }
  return x;
}

// NaN loses to a number; two NaNs give NaN.
float number_max(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }
float number_min(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }

}  // namespace

Rgb hsv_to_rgb(float hue, float saturation, float value) {
  const float x = hue_sextant(hue);
  const float i = std::floor(x);
  const float f = x - i;
  const float p = (1.0f - saturation) * value;
  const float q = (1.0f - saturation * f) * value;
  const float t = (1.0f - saturation * (1.0f - f)) * value;
  switch (static_cast<int>(i)) {
    case 1: return {q, value, p};
    case 2: return {p, value, t};
    case 3: return {p, q, value};
    case 4: return {t, p, value};
    case 5: return {value, p, q};
    default: return {value, t, p};  // 0, and 6 for a hue of exactly 2pi
  }
}

Rgba hsv_to_rgba(float hue, float saturation, float value) {
  const Rgb rgb = hsv_to_rgb(hue, saturation, value);
  return {rgb[0], rgb[1], rgb[2], 1.0f};
}

Hsv rgb_to_hsv(float red, float green, float blue) {
  const float max = number_max(number_max(red, green), blue);
  const float min = number_min(number_min(red, green), blue);
  if (std::isnan(max)) return {0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  const float delta = max - min;

  float raw_hue = 0.0f;
  if (delta == 0.0f) {
    raw_hue = 0.0f;
  } else if (red == max) {
    raw_hue = (green - blue) / delta;
  } else if (green == max) {
    raw_hue = (blue - red) / delta + 2.0f;
  } else {
    raw_hue = (red - green) / delta + 4.0f;
  }
  float hue = raw_hue * kThirdPi;
  if (hue < 0.0f) hue += kTwoPi;
  // A NaN operand leaves the hue undefined; a tiny negative hue can round up to a full turn.
  if (std::isnan(hue) || hue >= kTwoPi) hue = 0.0f;

  const float saturation = max != 0.0f ? delta / max : 0.0f;
  return {hue, saturation, max};
}

Hsv hsv_for_edit(const Rgb& rgb, std::optional<HueSaturation> remembered) {
  Hsv hsv = rgb_to_hsv(rgb[0], rgb[1], rgb[2]);
  const bool grey = rgb[0] == rgb[1] && rgb[0] == rgb[2] && !std::isnan(rgb[1]) && !std::isnan(rgb[2]);
  if (remembered && grey) {
    hsv.hue = remembered->hue;
    if (rgb[0] == 0.0f) hsv.saturation = remembered->saturation;
  }
  return hsv;
}

}  // namespace tavik_color_space_api
