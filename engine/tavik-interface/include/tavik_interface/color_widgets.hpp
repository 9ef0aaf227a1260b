#pragma once
// Colour editing widgets for linear float colours: edit buttons whose popup
// holds a hue ring with a saturation-value square, hue/saturation/value rows,
// and an alpha or multiplier row. Every gradient and swatch is a GPU paint
// callback. Hue is radians in [0, 2pi]; saturation, value and alpha 0 to 1.
// Widgets run inside an ImGui window on the render thread.
//
// A colour with NaN components is shown with value and saturation 0 and is
// written back only when the user changes it, and then only as numbers.

#include <imgui.h>

#include <array>
#include <optional>

#include "tavik_color_space_api/hsv.hpp"

namespace tavik_interface {

// The editor's column metrics: row width (also the picker's side), numeric
// field width and vertical item spacing.
inline constexpr float kEditorWidth = 210.0F;
inline constexpr float kEditorFieldWidth = 50.0F;
inline constexpr float kEditorRowSpacing = 5.0F;

// The ring hue for a press at `point`: set only on the band 0.8 to 1 of the
// radius, measured from the square's centre; 0 at the right, increasing
// counter-clockwise on screen.
std::optional<float> ring_hue(ImVec2 point, ImVec2 centre, float radius);
// Saturation (left to right) and value (bottom to top) of a press, clamped.
std::array<float, 2> square_saturation_value(ImVec2 point, ImVec2 min, ImVec2 max);
// A bar's value for a press at x, clamped to [0, maximum].
float bar_value(float x, float left, float right, float maximum);

// The hue ring with its saturation-value square, `kEditorWidth` points on a
// side; a press on the ring sets the hue, one on the square saturation (left
// to right) and value (bottom to top). True when it changed h, s or v.
bool color_wheel(float& hue, float& saturation, float& value);
// Labelled rows of a gradient bar and a numeric field, `kEditorWidth` wide:
// "H" in degrees, "S" and "V" in percent over the gradients of `hue`, "A" in
// percent over `rgb`. True when the bar or the field changed the value.
bool hue_row(float& hue);
bool saturation_row(float& saturation, float hue);
bool value_row(float& value, float hue);
bool alpha_row(float& alpha, const std::array<float, 3>& rgb);
// "M": a slider over [minimum, maximum] as wide as the other rows; a
// non-finite multiplier is shown as `minimum`.
bool multiplier_row(float minimum, float maximum, float& multiplier);

// The editor proper; true when the user changed the colour this frame.
bool hsv_editor(const char* label, std::array<float, 3>& rgb);
// What the editor of `label` in the current window remembers from its last frame.
std::optional<tavik_color_space_api::Hsv> remembered_hsv(const char* label);

// The label every colour button shows over its swatch: the icon font's
// palette (U+E6C8). ImGui's 16-bit characters stop at the basic plane, so a
// palette emoji there would show as "?".
inline constexpr const char* kColourButtonLabel = "\uE6C8";

// Edit buttons; true when their popup changed a value this frame.
bool color_edit_button_rgb(const char* label, std::array<float, 3>& rgb);
bool color_edit_button_rgba(const char* label, std::array<float, 4>& rgba);
bool color_edit_button_multiplier(const char* label, std::array<float, 3>& rgb, float& multiplier,
                                  float max_multiplier);

}  // namespace tavik_interface
