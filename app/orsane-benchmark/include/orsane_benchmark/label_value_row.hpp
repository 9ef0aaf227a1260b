#pragma once
// One row of a two-column settings list: the name on the left, the value
// (strong text) flush with the right edge, and a separator under the row.
// Draws into the current ImGui window; keeps no state. Render thread only.
//
//   for (const auto& [name, value] : settings) label_value_row(name, value);

#include <string_view>

namespace orsane_benchmark {

// Size of both texts, in points.
inline constexpr float kLabelValueTextSize = 12.0F;

void label_value_row(std::string_view label, std::string_view value);

}  // namespace orsane_benchmark
