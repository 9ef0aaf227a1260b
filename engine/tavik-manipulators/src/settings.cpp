/*
 * Shows the ImGui controls for space, mode, pivot and snap interval, and writes the choices
 * straight into the caller's values. The panel places a small window inside the viewport and fills
 * it with the same controls that settings_ui offers on its own.
 */
#include "tavik_manipulators/settings.hpp"

#include <algorithm>

#include "tavik_interface/styling.hpp"

namespace tavik_manipulators {

namespace {

// The enum's numeric value indexes the names, so their order must follow the enumerators. A value
// outside the array shows an empty preview and marks no entry.
template <class E, std::size_t N>
void enum_combo(const char* label, E& value, const char* const (&names)[N]) {
  const auto current = static_cast<std::size_t>(value);
  if (!ImGui::BeginCombo(label, current < N ? names[current] : "")) return;
  for (std::size_t i = 0; i < N; ++i) {
    if (ImGui::Selectable(names[i], i == current)) value = static_cast<E>(i);
  }
  ImGui::EndCombo();
}

}  // namespace

bool labelled_drag_value(std::uint32_t& value, std::pair<std::uint32_t, std::uint32_t> range, const char* label) {
  // One pixel of dragging moves a thousandth of the range: 0.359 for 1 to 360.
  const float speed = static_cast<float>(range.second - range.first) * 0.001f;
  // The field's own label is hidden and always the same, so the pushed label is what keeps several
  // of these controls apart.
  ImGui::PushID(label);
  const bool changed = ImGui::DragScalar("##value", ImGuiDataType_U32, &value, speed, &range.first, &range.second);
  ImGui::SameLine();
  ImGui::TextUnformatted(label);
  ImGui::PopID();
  return changed;
}

void settings_ui(ManipulatorSpace& space, ManipulatorMode& mode, float& snap_value, bool& center_on_bounding_box) {
  ImGui::PushFont(tavik_interface::text_style_font(tavik_interface::TextStyle::Heading));
  ImGui::TextUnformatted("Manipulator");
  ImGui::PopFont();
  static const char* const kSpaces[] = {"World", "Local"};
  static const char* const kModes[] = {"None", "Translate", "Rotate", "Scale"};
  enum_combo("Space", space, kSpaces);
  enum_combo("Mode", mode, kModes);
  ImGui::Checkbox("Center on Bounding Box", &center_on_bounding_box);
  // Edits an integer copy and writes it back only on a change, so a stored 22.5 is not cut to 22
  // just by being shown. The range follows a mode chosen in the combo just above.
  std::uint32_t shown = snap_value_shown(snap_value, mode);
  // The group makes field and label one item, so the tooltip appears over either.
  ImGui::BeginGroup();
  if (labelled_drag_value(shown, snap_value_range(mode), "Snap Value")) snap_value = static_cast<float>(shown);
  ImGui::EndGroup();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Set an interval to snap to, used when pressing left CTRL.");
}

void settings_panel(Manipulator& manipulator, ImVec2 anchor, ImVec2 viewport_min, ImVec2 viewport_max) {
  // Choosing None in the panel's own combo hides the panel from the next call on, so the mode has
  // to be set elsewhere to bring it back.
  if (manipulator.mode == ManipulatorMode::None) return;
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  const float inset = std::min(spacing.x, spacing.y);
  const ImVec2 low(viewport_min.x + inset, viewport_min.y + inset);
  const ImVec2 high(viewport_max.x - inset, viewport_max.y - inset);
  // The anchor is both the position in the inset area and the window's pivot, which keeps the
  // window inside at the edges. For a viewport from 0 to 800 with an inset of 4, anchor x = 1 puts
  // the right edge at 796.
  ImGui::SetNextWindowPos(ImVec2(low.x + (high.x - low.x) * anchor.x, low.y + (high.y - low.y) * anchor.y),
                          ImGuiCond_Always, anchor);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;
  if (ImGui::Begin("manipulator-picker", nullptr, kFlags)) {
    settings_ui(manipulator.space, manipulator.mode, manipulator.snap_value, manipulator.center_on_bounding_box);
  }
  // ImGui requires End after every Begin, even when Begin returns false, so it stays outside the
  // condition.
  ImGui::End();
}

}  // namespace tavik_manipulators
