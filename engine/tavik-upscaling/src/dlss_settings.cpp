#include <imgui.h>

#include <string>

#include "tavik_upscaling/dlss.hpp"

namespace tavik_upscaling::dlss {

bool DlssUpscaler::settings_ui() {
  bool changed = false;
  const std::string shown(quality_shown_name(quality_));
  if (ImGui::BeginCombo("DLSS Quality", shown.c_str())) {
    for (const std::uint32_t quality : supported_) {
      const std::string name(quality_shown_name(quality));
      if (ImGui::Selectable(name.c_str(), quality == quality_) && quality != quality_) {
        quality_ = quality;
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

}  // namespace tavik_upscaling::dlss
