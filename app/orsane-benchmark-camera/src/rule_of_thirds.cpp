/*
 * Draws two vertical and two horizontal dashed white lines that split a rectangle into thirds, on
 * the ImGui draw list it is given.
 */
#include <imgui.h>

#include <algorithm>

#include "orsane_benchmark_camera/photo_mode.hpp"

namespace orsane_benchmark_camera {

namespace {

constexpr ImU32 kOpaqueWhite = IM_COL32(255, 255, 255, 255);

void dashed_line(ImDrawList& list, ImVec2 from, ImVec2 to, float dash, float gap) {
  // The larger axis difference is the true length only for horizontal and vertical lines, which is
  // all the caller below passes.
  const float length = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
  const ImVec2 direction((to.x - from.x) / length, (to.y - from.y) / length);
  for (float start = 0.0F; start < length; start += dash + gap) {
    // Cuts the last dash at the end point: with length 10, dash 3 and gap 6, the second dash runs
    // from 9 to 10.
    const float end = std::min(start + dash, length);
    list.AddLine(ImVec2(from.x + direction.x * start, from.y + direction.y * start),
                 ImVec2(from.x + direction.x * end, from.y + direction.y * end), kOpaqueWhite, 1.0F);
  }
}

}  // namespace

void draw_rule_of_thirds(ImDrawList& foreground, float min_x, float min_y, float max_x, float max_y,
                         float pixels_per_point) {
  // The negated comparisons also turn away NaN, and the scale must be positive because it is
  // divided by below.
  if (!(max_x > min_x) || !(max_y > min_y) || !(pixels_per_point > 0.0F)) return;
  // Dashes and gaps are whole physical pixels, so they stay crisp at any scale.
  const float dash = 3.0F / pixels_per_point;
  const float gap = 6.0F / pixels_per_point;
  const float width = max_x - min_x;
  const float height = max_y - min_y;
  for (int i = 1; i <= 2; ++i) {
    const float x = min_x + static_cast<float>(i) * width / 3.0F;
    const float y = min_y + static_cast<float>(i) * height / 3.0F;
    dashed_line(foreground, ImVec2(x, min_y), ImVec2(x, max_y), dash, gap);
    dashed_line(foreground, ImVec2(min_x, y), ImVec2(max_x, y), dash, gap);
  }
}

}  // namespace orsane_benchmark_camera
