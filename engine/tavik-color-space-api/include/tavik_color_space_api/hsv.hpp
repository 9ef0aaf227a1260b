#pragma once
// Conversions between RGB and hue/saturation/value with the hue in radians,
// used by the colour pickers of the engine's interface and by the lighting
// editors, plus the hue-memory rule of the HSV colour edit. RGB may be linear
// or display-referred; the conversions do not care. Pure and thread-safe.
//
// Every input gets an answer: a finite hue outside [0, 2pi) is wrapped into
// it, and a hue that is not a number (or infinite) is taken as 0. In
// `rgb_to_hsv` NaN components lose to numbers; a hue that cannot be found
// (NaN operands) is 0, and all three components NaN give (0, 0, NaN).

#include <array>
#include <optional>

namespace tavik_color_space_api {

using Rgb = std::array<float, 3>;
using Rgba = std::array<float, 4>;

struct Hsv {
  float hue;  // radians, [0, 2pi)
  float saturation;
  float value;
};

Rgb hsv_to_rgb(float hue, float saturation, float value);
// The same conversion with alpha 1.
Rgba hsv_to_rgba(float hue, float saturation, float value);
Hsv rgb_to_hsv(float red, float green, float blue);

// What the HSV colour edit remembers per interface element between frames.
struct HueSaturation {
  float hue;
  float saturation;
};

// The HSV the colour edit shows for an RGB colour: a grey colour has no hue
// and black no saturation, so those come from the pair remembered for the
// element (when there is one), which keeps the picker steady while the user
// drags the value down to black and back up.
Hsv hsv_for_edit(const Rgb& rgb, std::optional<HueSaturation> remembered);

}  // namespace tavik_color_space_api
