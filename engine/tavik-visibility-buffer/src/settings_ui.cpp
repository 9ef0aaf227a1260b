#include <imgui.h>

#include <string>

#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace tavik_visibility_buffer {
namespace {

// A check box over a switch; the renderer reads the new value at its next frame.
void toggle_checkbox(const FeatureToggle<bool>& toggle, const char* label) {
  bool value = toggle.get();
  if (ImGui::Checkbox(label, &value)) toggle.set(value);
}

}  // namespace

void VbufferRenderingSystem::draw_settings_ui() {
  toggle_checkbox(kRayTracePrimaries, "Ray trace vbuffer primaries");
  toggle_checkbox(kWboit, "Wboit");
  // Only the GPU-driven path draws by stage.
  if (!kIndirectRasterization.get()) return;
  ImGui::TextUnformatted("Raster Stages to execute: ");
  for (std::size_t stage = 0; stage < raster_stages_.size(); ++stage) {
    ImGui::Checkbox(std::string(kRasterStageLabels[stage]).c_str(), &raster_stages_[stage]);
  }
}

}  // namespace tavik_visibility_buffer
