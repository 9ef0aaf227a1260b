/*
 * Draws colour editors with ImGui: a hue ring around a saturation and value square, labelled bars
 * with numeric fields, and buttons that open these in a popup. Editing happens in HSV while
 * callers hold RGB, so `hsv_editor` converts on the way in, lets the wheel and rows change one
 * shared HSV in turn, and converts back only after a change. The last HSV is kept in the current
 * window's state storage, because a grey or black RGB cannot carry a hue. The gradients are paint
 * callbacks; outlines and markers are ordinary draw list shapes added after them.
 */
#include "tavik_interface/color_widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavik_interface/callback_impls.hpp"

namespace tavik_interface {

namespace cs = tavik_color_space_api;

namespace {

// Hue is held in radians, and this is one full turn.
constexpr float kTwoPi = 2.0F * std::numbers::pi_v<float>;

Rect rect_of(const ImRect& r) { return Rect{r.Min.x, r.Min.y, r.Max.x, r.Max.y}; }

// Storage keys of the remembered HSV below the editor's id.
struct Memory {
  // Hashes seeded with the editor's id, so that editors in the same window keep separate memories.
  ImGuiID present, hue, saturation, value;
};
Memory memory_keys(ImGuiID id) {
  return {ImHashStr("present", 0, id), ImHashStr("hue", 0, id), ImHashStr("saturation", 0, id),
          ImHashStr("value", 0, id)};
}

// A key that was never stored reads as false, which tells an editor not yet drawn from one that
// remembers black with hue 0.
std::optional<cs::Hsv> load_memory(ImGuiStorage& storage, ImGuiID id) {
  const Memory keys = memory_keys(id);
  if (!storage.GetBool(keys.present)) return std::nullopt;
  return cs::Hsv{storage.GetFloat(keys.hue), storage.GetFloat(keys.saturation), storage.GetFloat(keys.value)};
}

void store_memory(ImGuiStorage& storage, ImGuiID id, const cs::Hsv& hsv) {
  const Memory keys = memory_keys(id);
  storage.SetBool(keys.present, true);
  storage.SetFloat(keys.hue, hsv.hue);
  storage.SetFloat(keys.saturation, hsv.saturation);
  storage.SetFloat(keys.value, hsv.value);
}

// Keeps NaN and infinity out of the sliders and painted faces, where they would spread through the
// arithmetic.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

// The tip reaches half of `height` above `bottom` and the base is half of `height` wide: for 20, a
// triangle 10 high and 10 wide.
void marker_triangle(ImDrawList& painter, float x, float bottom, float height) {
  painter.AddTriangleFilled(ImVec2(x, bottom - height / 2.0F), ImVec2(x - height / 4.0F, bottom),
                            ImVec2(x + height / 4.0F, bottom), ImGui::GetColorU32(ImGuiCol_Text));
}

enum class Gradient { Hue, Saturation, Value, Alpha };

// `value` points at the caller's variable and runs from 0 to `maximum`. The field shows it times
// `display_scale`, so `field_maximum` has to equal `maximum * display_scale`. The rows below fill
// this by position, so the order of the fields matters.
struct BarRow {
  const char* label;
  const char* format;  // numeric field, with the suffix
  float* value;
  float maximum;
  float display_scale;
  float field_maximum;
  Gradient gradient;
};

// One labelled bar with its numeric field; true when the user changed it.
bool bar_row(const BarRow& row, float hue, const std::array<float, 3>& rgb) {
  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::TextUnformatted(row.label);
  const float label_width = ImGui::GetItemRectSize().x;
  ImGui::SameLine();
  const float height = ImGui::GetFrameHeight();
  // The bar takes the width left beside the label and field. It stays at least 1 wide, as ImGui
  // asserts on an invisible button of zero size and `bar_value` divides by the width.
  const float width = std::max(1.0F, kEditorWidth - kEditorFieldWidth - label_width - style.ItemSpacing.x);
  ImGui::InvisibleButton(row.label, ImVec2(width, height));
  const ImRect bar(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  bool changed = false;
  // While the mouse is held the bar follows it, even outside the bar, where `bar_value` clamps.
  // Holding still gives the same value and reports no change.
  if (ImGui::IsItemActive()) {
    const float value = bar_value(ImGui::GetIO().MousePos.x, bar.Min.x, bar.Max.x, row.maximum);
    changed = value != *row.value;
    *row.value = value;
  }
  // This asks about the last item submitted, so it has to come before the numeric field. The value
  // was updated above, so the marker shows this frame's position.
  if (ImGui::IsItemVisible()) {
    ImDrawList& painter = *window.DrawList;
    switch (row.gradient) {
      case Gradient::Hue: paint_hue_bar(painter, rect_of(bar)); break;
      case Gradient::Saturation: paint_saturation_bar(hue, painter, rect_of(bar)); break;
      case Gradient::Value: paint_value_bar(hue, painter, rect_of(bar)); break;
      case Gradient::Alpha: paint_alpha_bar(rgb, painter, rect_of(bar)); break;
    }
    painter.AddRect(bar.Min, bar.Max, ImGui::GetColorU32(ImGuiCol_Border));
    marker_triangle(painter, bar.Min.x + bar.GetWidth() * *row.value / row.maximum, bar.Max.y, height);
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kEditorFieldWidth);
  float shown = *row.value * row.display_scale;
  // The field has the same name in all rows; the label on the id stack tells them apart.
  ImGui::PushID(row.label);
  if (ImGui::DragFloat("##field", &shown, 1.0F, 0.0F, row.field_maximum, row.format, ImGuiSliderFlags_AlwaysClamp)) {
    *row.value = std::clamp(shown / row.display_scale, 0.0F, row.maximum);
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

// The button face and its popup; `body` draws the popup's contents and says
// whether they changed anything.
template <typename Body, typename Face>
bool color_button(const char* label, Face&& face, Body&& body) {
  ImGui::PushID(label);
  // Taken under the pushed label, so each button has its own popup. The calls below use this id as
  // it is, without hashing it again.
  const ImGuiID popup = ImGui::GetID("popup");
  const bool open = ImGui::IsPopupOpen(popup, 0);
  const ImVec2 size(ImGui::CalcItemWidth(), ImGui::GetFrameHeight());
  // Reports a press and release that both belong to the button. The test below adds the release
  // that the button did not own, and `IsItemDeactivated` keeps it from matching an ordinary click
  // as well.
  bool clicked = ImGui::InvisibleButton("button", size);
  const ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // A press on the button while its popup is open goes to the popup, which
  // closes; the release over the button then opens it again.
  clicked |= ImGui::IsMouseReleased(ImGuiMouseButton_Left) && ImGui::IsItemHovered() &&
             !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left) && !ImGui::IsItemDeactivated();
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  ImGui::RenderFrame(frame.Min, frame.Max, ImGui::GetColorU32(open ? ImGuiCol_ButtonActive : ImGuiCol_Button), true,
                     ImGui::GetStyle().FrameRounding);
  // Painted between the frame and the icon, so the colour covers the frame and the icon stays
  // readable on top.
  face(painter, rect_of(frame));
  const char* icon = kColourButtonLabel;
  const ImVec2 icon_size = ImGui::CalcTextSize(icon);
  painter.AddText(ImVec2(frame.GetCenter().x - icon_size.x / 2.0F, frame.GetCenter().y - icon_size.y / 2.0F),
                  ImGui::GetColorU32(ImGuiCol_Text), icon);
  if (clicked) ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
  bool changed = false;
  ImGui::SetNextWindowPos(ImVec2(frame.Min.x, frame.Max.y));
  if (ImGui::BeginPopupEx(
          popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings)) {
    // Pushed after the popup has begun and popped before it ends, since ImGui expects a window to
    // leave the style stack as it found it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kEditorRowSpacing));
    changed = body();
    ImGui::PopStyleVar();
    // Escape is ignored in the frame of the click, so it cannot close a popup that was just asked
    // to open.
    if (!clicked && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return changed;
}

}  // namespace

// Gives the hue under `point`, or none outside the band from 0.8 to 1 times `radius`. The negated
// test also rejects the NaN of a zero radius at the centre. With centre (100, 100) and radius 100,
// the point (100, 10) has ratio 0.9 and lies straight up: atan2(-90, -0) is -pi/2, and adding pi
// gives pi/2.
std::optional<float> ring_hue(ImVec2 point, ImVec2 centre, float radius) {
  const float dx = point.x - centre.x;
  const float dy = point.y - centre.y;
  const float ratio = std::sqrt(dx * dx + dy * dy) / radius;
  if (!(ratio >= 0.8F && ratio <= 1.0F)) return std::nullopt;
  return std::atan2(dy, -dx) + std::numbers::pi_v<float>;
}

// Saturation grows to the right and value grows upwards, so the top-left corner is (0, 1). In a
// square from (0, 0) to (200, 200), the point (50, 50) gives saturation 0.25 and value 0.75.
// Points outside stick to the nearest edge; the square must not be empty.
std::array<float, 2> square_saturation_value(ImVec2 point, ImVec2 min, ImVec2 max) {
  return {std::clamp((point.x - min.x) / (max.x - min.x), 0.0F, 1.0F),
          1.0F - std::clamp((point.y - min.y) / (max.y - min.y), 0.0F, 1.0F)};
}

// For a bar from 100 to 300 with maximum 1, x = 150 gives 0.25 and x = 400 gives 1. `right` must
// be greater than `left`.
float bar_value(float x, float left, float right, float maximum) {
  return std::clamp((x - left) / (right - left), 0.0F, 1.0F) * maximum;
}

// Works on a copy of the three values and writes it back once input is handled; the drawing then
// uses the new colour in the same frame.
bool color_wheel(float& hue, float& saturation, float& value) {
  cs::Hsv hsv{hue, saturation, value};
  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  ImGui::InvisibleButton("picker", ImVec2(kEditorWidth, kEditorWidth));
  const ImRect area(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const ImVec2 c = area.GetCenter();
  const float radius = std::min(area.GetWidth(), area.GetHeight()) / 2.0F;
  // Half the side of the largest square inside the ring's inner circle: about 56.6 for a radius of
  // 100. The 0.1 taken off below keeps its corners just clear of the ring.
  const float half = 0.8F * radius / std::numbers::sqrt2_v<float>;
  const ImVec2 square_min(c.x - half + 0.1F, c.y - half + 0.1F);
  const ImVec2 square_max(c.x + half - 0.1F, c.y + half - 0.1F);
  const ImGuiIO& io = ImGui::GetIO();
  bool changed = false;
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  // Which part a drag started on: 1 ring, 2 square.
  const ImGuiID grab = ImGui::GetID("grab");
  if (ImGui::IsItemActivated()) {
    const bool on_square = io.MousePos.x >= square_min.x && io.MousePos.x <= square_max.x &&
                           io.MousePos.y >= square_min.y && io.MousePos.y <= square_max.y;
    // The choice is fixed at the press, so a drag from the ring across the square goes on turning
    // the hue. A press in the gaps stores 0 and the whole drag does nothing.
    storage.SetInt(grab, on_square ? 2 : (ring_hue(io.MousePos, c, radius) ? 1 : 0));
  }
  if (ImGui::IsItemActive()) {
    if (storage.GetInt(grab) == 1) {
      // Off the band there is no hue, so the last one stays until the pointer returns to it. This
      // `hue` hides the parameter, which is written further down.
      if (const auto hue = ring_hue(io.MousePos, c, radius); hue && *hue != hsv.hue) {
        hsv.hue = *hue;
        changed = true;
      }
    } else if (storage.GetInt(grab) == 2) {
      const auto [s, v] = square_saturation_value(io.MousePos, square_min, square_max);
      changed = s != hsv.saturation || v != hsv.value;
      hsv.saturation = s;
      hsv.value = v;
    }
  }
  // Has to precede the visibility check, or a change made while the wheel is clipped would be
  // reported but lost.
  hue = hsv.hue;
  saturation = hsv.saturation;
  value = hsv.value;
  if (!ImGui::IsItemVisible()) return changed;
  ImDrawList& painter = *window.DrawList;
  const ImU32 stroke = ImGui::GetColorU32(ImGuiCol_Border);
  const ImU32 foreground = ImGui::GetColorU32(ImGuiCol_Text);
  add_paint_callback(painter, hue_ring_shape(rect_of(area)));
  painter.AddCircle(c, radius, stroke, 64);
  painter.AddCircle(c, 0.8F * radius, stroke, 64);
  // The ring's hue grows counter-clockwise from the right; screen y points down.
  const ImVec2 direction(std::cos(hsv.hue), -std::sin(hsv.hue));
  // The marker points inwards: with a radius of 100 its tip lies on the inner circle at 80, its
  // base at 90, and it is 10 wide.
  const float marker = 0.1F * radius;
  const ImVec2 tip(c.x + direction.x * 0.8F * radius, c.y + direction.y * 0.8F * radius);
  const ImVec2 base(tip.x + direction.x * marker, tip.y + direction.y * marker);
  const ImVec2 side(-direction.y * marker / 2.0F, direction.x * marker / 2.0F);
  painter.AddTriangleFilled(tip, ImVec2(base.x + side.x, base.y + side.y), ImVec2(base.x - side.x, base.y - side.y),
                            foreground);
  const Rect square{square_min.x, square_min.y, square_max.x, square_max.y};
  add_paint_callback(painter, saturation_value_shape(hsv.hue, square));
  painter.AddRect(square_min, square_max, stroke);
  // The inverse of `square_saturation_value`, so the dot sits under the pointer while it is
  // dragged.
  const ImVec2 at(square.min_x + hsv.saturation * square.width(), square.min_y + (1.0F - hsv.value) * square.height());
  const float dot = kEditorWidth / 24.0F;
  const auto rgba = cs::hsv_to_rgba(hsv.hue, hsv.saturation, hsv.value);
  paint_filled_circle(rgba, painter, Rect{at.x - dot, at.y - dot, at.x + dot, at.y + dot});
  painter.AddCircle(at, dot, foreground);
  return changed;
}

bool hue_row(float& hue) {
  // Radians are shown as degrees: a quarter turn, 1.5708, reads as 90. The two escaped bytes are
  // the UTF-8 degree sign.
  return bar_row({"H", "%.0f\xC2\xB0", &hue, kTwoPi, 57.29578F, 360.0F, Gradient::Hue}, hue, {});
}

bool saturation_row(float& saturation, float hue) {
  // Stored as a fraction and shown as a percentage, so 0.25 reads as 25%.
  return bar_row({"S", "%.0f%%", &saturation, 1.0F, 100.0F, 100.0F, Gradient::Saturation}, hue, {});
}

bool value_row(float& value, float hue) {
  return bar_row({"V", "%.0f%%", &value, 1.0F, 100.0F, 100.0F, Gradient::Value}, hue, {});
}

bool alpha_row(float& alpha, const std::array<float, 3>& rgb) {
  return bar_row({"A", "%.0f%%", &alpha, 1.0F, 100.0F, 100.0F, Gradient::Alpha}, 0.0F, rgb);
}

bool multiplier_row(float minimum, float maximum, float& multiplier) {
  ImGui::TextUnformatted("M");
  const float label_width = ImGui::GetItemRectSize().x;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kEditorWidth - label_width - ImGui::GetStyle().ItemSpacing.x);
  // A multiplier that is not finite is shown as `minimum`, but the caller's value is replaced only
  // once the slider is moved.
  float value = std::isfinite(multiplier) ? multiplier : minimum;
  if (!ImGui::SliderFloat("##multiplier", &value, minimum, maximum, "%.2f", ImGuiSliderFlags_AlwaysClamp)) return false;
  multiplier = value;
  return true;
}

// Finds the memory only when called with the same window and id stack as the `hsv_editor` it asks
// about, because both shape the lookup.
std::optional<cs::Hsv> remembered_hsv(const char* label) {
  ImGui::PushID(label);
  const ImGuiID id = ImGui::GetID("hsv");
  ImGui::PopID();
  return load_memory(*ImGui::GetStateStorage(), id);
}

bool hsv_editor(const char* label, std::array<float, 3>& rgb) {
  ImGui::PushID(label);
  const ImGuiID id = ImGui::GetID("hsv");
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const auto remembered = load_memory(storage, id);
  std::optional<cs::HueSaturation> pair;
  // Only hue and saturation are handed on; the remembered value is left out, as brightness can be
  // read from the RGB itself.
  if (remembered) pair = cs::HueSaturation{remembered->hue, remembered->saturation};
  cs::Hsv hsv = cs::hsv_for_edit(rgb, pair);
  // NaN components have no HSV; edit from black rather than write NaN back.
  hsv = {finite_or_zero(hsv.hue), finite_or_zero(hsv.saturation), finite_or_zero(hsv.value)};

  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kEditorRowSpacing));
  bool changed = color_wheel(hsv.hue, hsv.saturation, hsv.value);
  // `|=` evaluates its right side even when `changed` is already true; with `||`, the remaining
  // rows would vanish during a drag. The rows run in order, so those for saturation and value show
  // the hue just set.
  changed |= hue_row(hsv.hue);
  changed |= saturation_row(hsv.saturation, hsv.hue);
  changed |= value_row(hsv.value, hsv.hue);
  ImGui::PopStyleVar();
  ImGui::EndGroup();

  // Stored even without a change, and after the edits, so the next frame starts from the hue now
  // shown.
  store_memory(storage, id, hsv);
  // An untouched colour keeps its exact components, with no rounding from a trip through HSV.
  if (changed) rgb = cs::hsv_to_rgb(hsv.hue, hsv.saturation, hsv.value);
  ImGui::PopID();
  return changed;
}

// The face is painted with alpha 1, so it gets no checkerboard.
bool color_edit_button_rgb(const char* label, std::array<float, 3>& rgb) {
  return color_button(
      label,
      [&](ImDrawList& painter, Rect face) {
        paint_filled_rect({finite_or_zero(rgb[0]), finite_or_zero(rgb[1]), finite_or_zero(rgb[2]), 1.0F}, painter,
                          face);
      },
      [&] { return hsv_editor("editor", rgb); });
}

bool color_edit_button_rgba(const char* label, std::array<float, 4>& rgba) {
  return color_button(
      label,
      [&](ImDrawList& painter, Rect face) {
        paint_filled_rect({finite_or_zero(rgba[0]), finite_or_zero(rgba[1]), finite_or_zero(rgba[2]),
                           std::clamp(finite_or_zero(rgba[3]), 0.0F, 1.0F)},
                          painter, face);
      },
      [&] {
        // The editor takes three components, so they are copied out, and copied back only on a
        // change; alpha is left alone by that step.
        std::array<float, 3> rgb{rgba[0], rgba[1], rgba[2]};
        bool changed = hsv_editor("editor", rgb);
        if (changed) std::copy(rgb.begin(), rgb.end(), rgba.begin());
        // The clamp is for display: an alpha of 1.5 shows as 100% and is kept until the user moves
        // the row.
        float alpha = std::clamp(finite_or_zero(rgba[3]), 0.0F, 1.0F);
        // Read after the copy back, so the alpha bar shows the colour chosen in this frame.
        const std::array<float, 3> shown{finite_or_zero(rgba[0]), finite_or_zero(rgba[1]), finite_or_zero(rgba[2])};
        if (alpha_row(alpha, shown)) {
          rgba[3] = alpha;
          changed = true;
        }
        return changed;
      });
}

bool color_edit_button_multiplier(const char* label, std::array<float, 3>& rgb, float& multiplier,
                                  float max_multiplier) {
  return color_button(
      label,
      [&](ImDrawList& painter, Rect face) {
        paint_multiplier_bar({finite_or_zero(rgb[0]), finite_or_zero(rgb[1]), finite_or_zero(rgb[2])},
                             finite_or_zero(multiplier), painter, face);
      },
      [&] {
        bool changed = hsv_editor("editor", rgb);
        // The slider starts at 1, so this row can brighten a colour but not dim it; darker colours
        // come from the HSV part.
        changed |= multiplier_row(1.0F, max_multiplier, multiplier);
        return changed;
      });
}

}  // namespace tavik_interface
