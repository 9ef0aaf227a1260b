#pragma once
// Widgets Dear ImGui lacks, for the engine's tool windows. Render thread,
// inside an ImGui window.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tavik_interface {

// Decimals an inverse-log slider shows for `max`: one more than the decimals
// needed to tell 1 − max from 0 (0.999 → 5, 0.99 → 4, 0.999999 → 7). A maximum
// of exactly 1 has no such count; it shows 7, the precision of a 32-bit float.
std::uint32_t inverse_log_slider_decimals(float max);
// What the slider shows at slider position `s`: the value 1 − s.
std::string inverse_log_slider_text(float s, std::uint32_t decimals);
// The slider position typed text asks for, or nothing when it is no number.
std::optional<float> inverse_log_slider_parse(std::string_view text);

// A slider for values just below 1 (decay and averaging factors): it moves on
// a logarithmic scale of 1 − value between 0 and `max` but shows and accepts
// the value itself; ctrl-click types a value. `value` is written only when the
// user changes the slider. Stops the program when `max` is negative or NaN.
// Returns whether the value changed this frame.
bool inverse_log_slider(float& value, float max, std::string_view label);

// A framed, vertically scrolling list exactly as wide as the owner widget
// (given by its rectangle), at most `max_height` tall, for pop-up lists.
void framed_scroll_column(ImVec2 owner_min, ImVec2 owner_max, float max_height,
                          const std::function<void()>& add_contents);

}  // namespace tavik_interface
