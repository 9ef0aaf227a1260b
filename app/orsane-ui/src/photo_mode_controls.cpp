/*
 * Draws slider and toggle rows by hand and lets invisible ImGui buttons take the mouse, then
 * places whole panels against the edges of a rectangle. Each control has two input paths that
 * write through the same value pointer: `ui` for the mouse and `navigate` for held left and right
 * buttons. `navigate` depends on per-frame histories with the newest entry first, which
 * HeldDirections keeps. Sliders turn hold time into a repeat rate, while toggles react only to the
 * frame of a press. The row helper hands back its cells so that focus arrows can be painted
 * outside them.
 */
#include "orsane_ui/photo_mode_controls.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <utility>

namespace orsane_ui::run_photomode_group::control_panel_custom_widgets {
namespace {

using palette::rgb;

constexpr ImU32 kDisabledTextLight = rgb(0x545454);
constexpr ImU32 kDisabledTextDark = rgb(0x696969);
constexpr ImU32 kHandleLit = rgb(0xFFBDAE);
constexpr ImU32 kRailDark = rgb(0x07190B);
constexpr ImU32 kDisabledRail = rgb(0x545454);
constexpr float kRailHeight = 4.0F;
constexpr float kBarHeight = 20.0F;
// Half of the switch's width: both users double it, so the switch is 66 by 30 points.
constexpr float kSwitchWidth = 33.0F;
constexpr float kSwitchHeight = 30.0F;
constexpr double kSlowFrames = 150.0;

// The two parts of a row, meeting at the split and equally high. The right focus arrow relies on
// that shared height.
struct Cells {
  Rect label;
  Rect value;
};

// The label row: `left` in the left cell, `right` drawing into the right cell.
Cells label_row(const std::string& label, float split, const ControlContext& context, std::optional<ImU32> text,
                const std::function<void(const Rect&)>& right) {
  const float scale = points();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = context.row_size * scale;
  const Cells cells{Rect{at, ImVec2(at.x + width * split, at.y + height)},
                    Rect{ImVec2(at.x + width * split, at.y), ImVec2(at.x + width, at.y + height)}};
  // Text painted on a draw list takes no layout space, so the Dummy reserves the row. It also
  // leaves the cursor below the row before `right` runs, and a callback that moves the cursor has
  // to put it back.
  ImGui::Dummy(ImVec2(width, height));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = face_font(Face::Regular);
  const float size = context.base_size * scale;
  const ImU32 colour = text.value_or(ImGui::GetColorU32(ImGuiCol_Text));
  const ImVec2 label_size = font->CalcTextSizeA(size, FLT_MAX, 0.0F, label.c_str());
  const ImVec2 label_at(cells.label.min.x, cells.label.min.y + (height - label_size.y) / 2);
  draw->AddText(font, size, label_at, colour, label.c_str());
  // Text added directly to a draw list bypasses ImGui's text logging, so it is passed on here.
  ImGui::LogRenderedText(&label_at, label.c_str());
  right(cells.value);
  return cells;
}

// Right-aligns the text to the cell, so a long value grows leftwards towards the label.
void value_text(const Rect& cell, const std::string& text, float size, ImU32 colour) {
  ImFont* font = face_font(Face::Regular);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.c_str());
  const ImVec2 at(cell.max.x - extent.x, cell.min.y + (cell.height() - extent.y) / 2);
  ImGui::GetWindowDrawList()->AddText(font, size, at, colour, text.c_str());
  ImGui::LogRenderedText(&at, text.c_str());
}

// Maps a value to its place along the bar. On a logarithmic range of 1 to 100 the value 10 gives
// 0.5, where the linear mapping gives about 0.09. An empty range returns 0, which avoids dividing
// by zero, and a range starting at or below zero falls back to linear because its logarithm is
// undefined.
float to_fraction(float value, float lo, float hi, bool logarithmic) {
  if (hi <= lo) return 0.0F;
  const float v = std::clamp(value, lo, hi);
  if (logarithmic && lo > 0.0F) return std::log(v / lo) / std::log(hi / lo);
  return (v - lo) / (hi - lo);
}

// The inverse of to_fraction: 0.5 on a logarithmic 1 to 100 gives 10. The clamp matters while
// dragging, when the pointer can be outside the bar.
float from_fraction(float fraction, float lo, float hi, bool logarithmic) {
  const float f = std::clamp(fraction, 0.0F, 1.0F);
  if (logarithmic && lo > 0.0F) return lo * std::pow(hi / lo, f);
  return lo + f * (hi - lo);
}

// The value at a step from the range start, kept within the range.
float snapped(float value, float lo, float hi, double step) {
  // A step of zero or less means a continuous slider.
  if (step <= 0.0) return std::clamp(value, lo, hi);
  // Steps are counted from `lo`, not from zero: with lo 1 and step 0.5, the value 2.3 is 2.6
  // steps, rounds to 3 and gives 2.5. The clamp below handles a range that is no whole number of
  // steps: 0 to 10 by 4 would round 10 up to 12.
  const double steps = std::round((static_cast<double>(value) - lo) / step);
  return std::clamp(static_cast<float>(lo + steps * step), lo, hi);
}

}  // namespace

// Called once per frame, with the newest state at the front. held_frames counts from that end, so
// the order must stay, and trimming drops the oldest entries.
void HeldDirections::record(bool left_down, bool right_down) {
  left.push_front(left_down);
  right.push_front(right_down);
  while (left.size() > history_limit) left.pop_back();
  while (right.size() > history_limit) right.pop_back();
}

// Counts the unbroken presses at the front: true, true, false, true gives 2. A history with no
// release in it counts as the full limit.
std::uint64_t held_frames(const std::deque<bool>& history, std::uint64_t limit) {
  const auto released = std::find(history.begin(), history.end(), false);
  if (released == history.end()) return limit;
  return static_cast<std::uint64_t>(released - history.begin());
}

// Turns hold time into movement for this frame. Frame 1 moves one step, frames 2 to 10 pause so
// that a tap moves once, and frames 11 to 150 move one step each.
double held_amount(std::uint64_t held, std::uint64_t limit, double step) {
  if (held != 1 && held < 11) return 0.0;
  if (static_cast<double>(held) <= kSlowFrames) return step;
  // Past 150 frames the rate climbs from 2.5 to 10 steps per frame as the hold nears the limit.
  // With a limit of 300, frame 225 gives t = 0.5 and 6.25 steps.
  const double t =
      std::min(1.0, (static_cast<double>(held) - kSlowFrames) / (static_cast<double>(limit) - kSlowFrames));
  return step * (2.5 * (1.0 - t) + 10.0 * t);
}

void SliderControl::navigate(const HeldDirections& held, const ControlContext& context) {
  if (!rules.enabled(context) || value == nullptr) return;
  // Left is applied before right, each with its own clamp and its own callback.
  for (const auto& [history, sign] : {std::pair(&held.left, -1.0), std::pair(&held.right, 1.0)}) {
    const double amount = held_amount(held_frames(*history, held.history_limit), held.history_limit, step);
    if (amount == 0.0) continue;
    *value = static_cast<float>(static_cast<double>(*value) + sign * amount);
    *value = std::clamp(*value, min, max);
    // Runs for each step taken, even when the clamp at an end of the range left the value
    // unchanged. Dragging in `ui` reports real changes only.
    if (on_change) on_change(*value);
  }
}

void SliderControl::ui(const ControlContext& context) {
  if (!rules.shown(context)) return;
  const bool enabled = rules.enabled(context);
  const bool focus_marked = focused && context.controller_mode;
  const float scale_points = points();
  // Left empty when enabled, which makes the label and value fall back to the theme's text colour.
  const std::optional<ImU32> grey =
      enabled ? std::nullopt : std::optional(context.light_mode ? kDisabledTextLight : kDisabledTextDark);
  // The label goes into the ID stack, so sliders in one window need different labels to keep their
  // mouse state apart.
  ImGui::PushID(("Tab Id - " + label).c_str());
  const Cells cells = label_row(label, 0.7F, context, grey, [&](const Rect& cell) {
    value_text(cell, format ? format(*value) : std::string(), context.base_size * scale_points,
               grey.value_or(ImGui::GetColorU32(ImGuiCol_Text)));
  });
  // Even without size this item advances the cursor by the item spacing, and bar_offset is added
  // on top.
  ImGui::Dummy(ImVec2(0.0F, 0.0F));
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + context.bar_offset * scale_points));

  const bool symmetric = scale == SliderScale::Symmetric;
  const bool logarithmic = scale == SliderScale::Logarithmic;
  // A symmetric slider ignores `min` here: a max of 5 gives -5 to 5, with zero in the middle of
  // the bar.
  const float lo = symmetric ? -std::abs(max) : min;
  const float hi = symmetric ? std::abs(max) : max;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = kBarHeight * scale_points;
  ImGui::BeginDisabled(!enabled);
  // ImGui asserts on an invisible button of zero size, hence the minimum width of 1.
  ImGui::InvisibleButton(label.c_str(), ImVec2(std::max(1.0F, width), height));
  const bool active = ImGui::IsItemActive() && enabled;
  const bool lit = active || ImGui::IsItemHovered();
  ImGui::EndDisabled();
  if (active) {
    // With a 200 pixel bar over 0 to 10 and step 1, a pointer 50 pixels in gives 0.25, then 2.5,
    // which rounds to 3.
    const float fraction = (ImGui::GetIO().MousePos.x - at.x) / std::max(1.0F, width);
    const float dragged = snapped(from_fraction(fraction, lo, hi, logarithmic), lo, hi, step);
    // The button stays active as long as the mouse is held, so without this test a still pointer
    // would call on_change every frame.
    if (dragged != *value) {
      *value = dragged;
      if (on_change) on_change(*value);
    }
  }
  // The rail, the filled part from the range start (from zero when symmetric) and the handle.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float rail = kRailHeight * scale_points;
  const float mid = at.y + height / 2;
  const ImU32 unfilled = enabled ? (context.light_mode ? palette::kBackgroundGreen : kRailDark) : kDisabledRail;
  const ImU32 filled = enabled ? palette::kOrange : palette::kGrey;
  draw->AddRectFilled(ImVec2(at.x, mid - rail / 2), ImVec2(at.x + width, mid + rail / 2), unfilled, 1.0F);
  const float handle_x = at.x + width * to_fraction(*value, lo, hi, logarithmic);
  const float start_x = symmetric ? at.x + width * to_fraction(0.0F, lo, hi, false) : at.x;
  // Below zero on a symmetric slider the handle is left of the start, so min and max put the
  // corners in order.
  draw->AddRectFilled(ImVec2(std::min(start_x, handle_x), mid - rail / 2),
                      ImVec2(std::max(start_x, handle_x), mid + rail / 2), filled, 1.0F);
  const ImU32 handle = enabled ? (lit ? kHandleLit : palette::kOrange) : palette::kGrey;
  draw->AddCircleFilled(ImVec2(handle_x, mid), height / 2 * 0.6F, handle);
  if (focus_marked) paint_focus_arrows(cells.label, cells.value.max);
  ImGui::PopID();
}

// Left sets false and right sets true instead of flipping, so repeating a press keeps the value
// but still calls on_change.
void ToggleControl::navigate(const HeldDirections& held, const ControlContext& context) {
  if (!rules.enabled(context) || value == nullptr) return;
  // True just on the frame a press begins: down now, and up or unrecorded one frame earlier.
  // Holding the button does not repeat.
  const auto pressed = [](const std::deque<bool>& history) {
    return !history.empty() && history.front() && (history.size() < 2 || !history[1]);
  };
  if (pressed(held.left)) {
    *value = false;
    if (on_change) on_change(false);
  }
  // Checked second, so pressing both in one frame ends on true after two callbacks.
  if (pressed(held.right)) {
    *value = true;
    if (on_change) on_change(true);
  }
}

void ToggleControl::ui(const ControlContext& context) {
  if (!rules.shown(context)) return;
  const bool enabled = rules.enabled(context);
  ImGui::PushID(("Tab Id - " + label).c_str());
  bool changed = false;
  const Cells cells = label_row(label, 0.5F, context, std::nullopt, [&](const Rect& cell) {
    // The switch is a real item and moves the layout cursor. Restoring it lets the next control
    // start below this row.
    const ImVec2 back = ImGui::GetCursorScreenPos();
    const float scale = points();
    ImGui::SetCursorScreenPos(
        ImVec2(cell.max.x - 2 * kSwitchWidth * scale, cell.min.y + (cell.height() - kSwitchHeight * scale) / 2));
    changed = toggle_switch(*value, enabled, label, context.light_mode);
    ImGui::SetCursorScreenPos(back);
  });
  // toggle_switch writes the value but knows nothing of the callback, so the change is reported
  // here once the row is drawn.
  if (changed && on_change) on_change(*value);
  if (focused && context.controller_mode) paint_focus_arrows(cells.label, cells.value.max);
  ImGui::PopID();
}

// Blends the four 8-bit channels separately, alpha included, so the channel order does not matter.
// Going from 0 to 255 at 0.25 gives 63.75, cut to 63. The clamp keeps a channel from spilling into
// its neighbour.
ImU32 knob_colour(ImU32 off, ImU32 on_colour, float on) {
  ImU32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float a = static_cast<float>((off >> shift) & 0xFF);
    const float b = static_cast<float>((on_colour >> shift) & 0xFF);
    const float mixed = std::clamp(a * (1.0F - on) + b * on, 0.0F, 255.0F);
    out |= static_cast<ImU32>(mixed) << shift;
  }
  return out;
}

bool toggle_switch(bool& value, bool enabled, const std::string& label, bool light_mode) {
  const float scale = points();
  const ImVec2 size(2 * kSwitchWidth * scale, kSwitchHeight * scale);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton((label + " Custom Toggle Response").c_str(), size);
  const bool hovered = ImGui::IsItemHovered();
  ImGui::EndDisabled();
  const bool changed = clicked && enabled;
  if (changed) value = !value;
  // The knob eases across within the toolkit's default animation time.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID((label + " Custom Toggle Response animation").c_str());
  // With nothing stored yet, the knob starts at the value's end position and does not slide in
  // when first shown.
  float on = storage->GetFloat(id, value ? 1.0F : 0.0F);
  // Full travel takes 0.1 seconds at any frame rate: at 60 frames per second each frame adds about
  // 0.17, so roughly six frames.
  const float step = ImGui::GetIO().DeltaTime / 0.1F;
  on = value ? std::min(1.0F, on + step) : std::max(0.0F, on - step);
  storage->SetFloat(id, on);
  ImU32 track = 0, knob_off = 0, knob_on = 0;
  if (!enabled) {
    track = kDisabledRail;
    knob_off = knob_on = palette::kGrey;
  } else if (light_mode) {
    track = palette::kBackgroundGreen;
    knob_off = hovered ? palette::kLightGreen : palette::kMidGreen;
    knob_on = hovered ? kHandleLit : palette::kOrange;
  } else {
    track = kRailDark;
    knob_off = hovered ? palette::kDarkGreen : palette::kBackgroundGreen;
    knob_on = hovered ? kHandleLit : palette::kOrange;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 max(at.x + size.x, at.y + size.y);
  // Only painting is skipped when the switch is clipped; the click and the animation are already
  // handled.
  if (ImGui::IsRectVisible(at, max)) {
    draw->AddRectFilled(at, max, track, 2.5F);
    const float inset = 2.0F * scale;
    const float inner = size.x - 2 * inset;
    // The knob fills half of the inner width. At scale 1 the inner width is 62, so the 31 pixel
    // knob starts 2 pixels in when off and 33 when on, ending 2 short of the right edge.
    const float left = at.x + inset + on * (inner / 2);
    draw->AddRectFilled(ImVec2(left, at.y + inset), ImVec2(left + inner / 2, max.y - inset),
                        knob_colour(knob_off, knob_on, on), 2.5F);
  }
  return changed;
}

// The arrow's box sits left of the row with a height to width ratio of 29 to 12. It is trimmed by
// 8 pixels above and below and by `k` at each side, which keeps that ratio: a 29 pixel row gives a
// box 13 high and about 5.4 wide. The 8 is in pixels and does not scale with points().
Rect focus_arrow_left(const Rect& label_cell) {
  const float h = label_cell.height();
  const float e = h * 12.0F / 29.0F;
  const float k = 8.0F * 12.0F / 29.0F;
  return Rect{ImVec2(label_cell.min.x - 8 - e + k, label_cell.min.y + 8),
              ImVec2(label_cell.min.x - 8 - k, label_cell.max.y - 8)};
}

// Mirrors the left arrow. Just the value cell's bottom right corner is passed, so the top is found
// by going up by the label cell's height.
Rect focus_arrow_right(const Rect& label_cell, ImVec2 value_far_corner) {
  const float h = label_cell.height();
  const float e = h * 12.0F / 29.0F;
  const float k = 8.0F * 12.0F / 29.0F;
  return Rect{ImVec2(value_far_corner.x + 8 + k, value_far_corner.y - h + 8),
              ImVec2(value_far_corner.x + 8 + e - k, value_far_corner.y - 8)};
}

void paint_focus_arrows(const Rect& label_cell, ImVec2 value_far_corner) {
  // Orange arrowheads pointing out of the row: the d-pad's left and right.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Rect left = focus_arrow_left(label_cell);
  const Rect right = focus_arrow_right(label_cell, value_far_corner);
  draw->AddTriangleFilled(ImVec2(left.max.x, left.min.y), ImVec2(left.min.x, (left.min.y + left.max.y) / 2),
                          ImVec2(left.max.x, left.max.y), palette::kOrange);
  draw->AddTriangleFilled(ImVec2(right.min.x, right.min.y), ImVec2(right.max.x, (right.min.y + right.max.y) / 2),
                          ImVec2(right.min.x, right.max.y), palette::kOrange);
}

}  // namespace orsane_ui::run_photomode_group::control_panel_custom_widgets

namespace orsane_ui::run_photomode_group {

// Returns a point and the pivot of the window that should land on it, so the window's size need
// not be known. In a range of 0 to 1000 with offset 20, End gives 980 with pivot 1 and Centre
// gives 520 with pivot 0.5. Offsets thus push inwards from either edge.
AnchoredPlace anchored_place(const Rect& inside, Anchor horizontal, Anchor vertical, ImVec2 offset) {
  const auto axis = [](Anchor anchor, float lo, float hi, float d) -> std::pair<float, float> {
    switch (anchor) {
      case Anchor::Start: return {lo + d, 0.0F};
      case Anchor::Centre: return {(lo + hi) / 2 + d, 0.5F};
      case Anchor::End: return {hi - d, 1.0F};
    }
    return {lo, 0.0F};
  };
  const auto [x, px] = axis(horizontal, inside.min.x, inside.max.x, offset.x);
  const auto [y, py] = axis(vertical, inside.min.y, inside.max.y, offset.y);
  return AnchoredPlace{ImVec2(x, y), ImVec2(px, py)};
}

Rect show_anchored_area(const Rect& inside, const char* id, Anchor horizontal, Anchor vertical, ImVec2 offset,
                        const std::function<void()>& contents) {
  const float scale = points();
  const AnchoredPlace place = anchored_place(inside, horizontal, vertical, ImVec2(offset.x * scale, offset.y * scale));
  // Set on every call, so the area follows `inside` when that moves or resizes.
  ImGui::SetNextWindowPos(place.position, ImGuiCond_Always, place.pivot);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;
  Rect drawn;
  if (ImGui::Begin(id, nullptr, kFlags)) {
    // The styles are meant for Begin alone. They are popped in both branches before anything else,
    // so the contents draw with the caller's style and the stacks stay balanced.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // Called without a test for empty, so callers must pass a real function.
    contents();
    drawn = Rect{ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                               ImGui::GetWindowPos().y + ImGui::GetWindowSize().y)};
  } else {
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
  }
  ImGui::End();
  // Stays a default Rect when Begin reported nothing to draw.
  return drawn;
}

}  // namespace orsane_ui::run_photomode_group
