#include <imgui.h>

#include <string>

#include "tavik_material_system/runtime_material.hpp"

namespace tavik_material_system::inspector {

bool choice(const char* label, std::size_t& current, std::span<const std::string_view> names,
            std::span<const bool> disabled) {
  const std::string shown(current < names.size() ? names[current] : std::string_view());
  if (!ImGui::BeginCombo(label, shown.c_str())) return false;
  bool changed = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool off = i < disabled.size() && disabled[i];
    const std::string name(names[i]);
    ImGui::PushID(static_cast<int>(i));
    // A disabled entry is refused here too: keyboard activation reaches it all the same.
    if (ImGui::Selectable(name.c_str(), i == current, off ? ImGuiSelectableFlags_Disabled : 0) && !off &&
        i != current) {
      current = i;
      changed = true;
    }
    ImGui::PopID();
  }
  ImGui::EndCombo();
  return changed;
}

bool conductor_switch(const char* label, bool& is_conductor, bool enabled) {
  static constexpr std::string_view kNames[] = {"Conductor", "Dielectric"};
  std::size_t current = is_conductor ? 0 : 1;
  ImGui::BeginDisabled(!enabled);
  const bool changed = choice(label, current, kNames);
  ImGui::EndDisabled();
  if (changed) is_conductor = current == 0;
  return changed;
}

void texture_slot(const char* label) {
  if (!ImGui::CollapsingHeader(label)) return;
  ImGui::TextUnformatted("Texture assigned");
}

}  // namespace tavik_material_system::inspector
