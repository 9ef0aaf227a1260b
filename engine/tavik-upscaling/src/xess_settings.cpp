#include <imgui.h>

#include <string>

#include "tavik_upscaling/xess.hpp"

namespace tavik_upscaling::xess {

bool XessUpscaler::settings_ui() {
  bool changed = false;
  const std::string shown(quality_name(quality_));
  if (ImGui::BeginCombo("Upscale Mode", shown.c_str())) {
    for (std::uint32_t quality = 100; quality <= 106; ++quality) {
      const std::string name(quality_name(quality));
      if (ImGui::Selectable(name.c_str(), quality == quality_) && quality != quality_) {
        quality_ = quality;
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

}  // namespace tavik_upscaling::xess
