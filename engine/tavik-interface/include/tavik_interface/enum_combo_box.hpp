#pragma once
// A drop-down over a small enumeration value the caller holds: offers the
// listed options under their display names (`display_name(value)`, found in
// the enumeration's namespace) and stores the one picked. The popup's open
// state is ImGui's, under the label's identity. Render thread only; the caller
// holds whatever lock guards the value.

#include <imgui.h>

#include <span>
#include <string>

namespace tavik_interface {

// Returns whether this call changed the value; picking the current value
// changes nothing. A value outside `options` is still shown on the button.
template <typename E>
bool enum_combo_box(const char* label, E& value, std::span<const E> options) {
  bool changed = false;
  const std::string shown(display_name(value));
  if (ImGui::BeginCombo(label, shown.c_str())) {
    for (const E& option : options) {
      const bool selected = option == value;
      const std::string name(display_name(option));
      if (ImGui::Selectable(name.c_str(), selected) && !selected) {
        value = option;
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

}  // namespace tavik_interface
