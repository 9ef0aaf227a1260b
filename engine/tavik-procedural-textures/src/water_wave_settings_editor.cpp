/*
 * Draws one integer slider and five float sliders that write straight into the toggles, so there
 * is no separate apply step. Each toggle's write guard ends with its own slider, before the copy
 * button reads all six toggles again.
 */
#include "tavik_procedural_textures/water_wave_settings_editor.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdint>

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_procedural_textures/water_normals.hpp"

namespace tavik_procedural_textures {
namespace {

// The guard must outlive the slider call, which writes through a pointer into the guarded value.
// AlwaysClamp also holds typed-in numbers to the range.
void slider(const tavik_feature_toggles::FeatureToggle<float>& toggle, const char* label, float low, float high) {
  auto value = toggle.write();
  ImGui::SliderFloat(label, &*value, low, high, "%.3f", ImGuiSliderFlags_AlwaysClamp);
}

}  // namespace

void WaterWaveSettings::ui() {
  ImGui::TextUnformatted("Water detail settings");
  {
    auto complexity = kWaterWaveComplexity.write();
    // ImGui edits a signed int, so the value is capped before the cast. A stored 9 shows as 6 but
    // stays 9 until the slider is moved.
    int value = static_cast<int>(std::min<std::uint32_t>(*complexity, 6));
    if (ImGui::SliderInt("Water wave complexity", &value, 1, 6, "%d", ImGuiSliderFlags_AlwaysClamp)) {
      *complexity = static_cast<std::uint32_t>(value);
    }
  }
  slider(kWaterDetailWeight, "Water detail weight", 0.2f, 0.6f);
  ImGui::Separator();
  ImGui::TextUnformatted("Water pattern settings");
  slider(kWaterWaveFrequency, "Water wave frequency", 0.03f, 0.5f);
  slider(kWaterWaveHeight, "Water wave height", 0.01f, 0.5f);
  slider(kWaterWaveRoughness, "Water wave roughness", 0.01f, 8.0f);
  slider(kWaterWaveSpeed, "Water wave speed", 0.1f, 2.0f);
  if (ImGui::Button("Copy as YAML")) ImGui::SetClipboardText(water_wave_settings_yaml(water_wave_settings()).c_str());
}

void WaterWaveSettings::draw_editor(tavik_interface::ExtendedContext& context, bool* open) {
  context.window_with_frame("Water waves Settings Editor", open, tavik_interface::debug_window_options(std::nullopt),
                            std::nullopt, [] { ui(); });
}

}  // namespace tavik_procedural_textures
