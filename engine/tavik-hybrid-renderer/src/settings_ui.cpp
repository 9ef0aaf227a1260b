#include "tavik_hybrid_renderer/settings_ui.hpp"

#include <imgui.h>

#include <span>

#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_interface/enum_combo_box.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_hybrid_renderer {
namespace {

// A separator with six points of room, half above and half below.
void spaced_separator() {
  ImGui::Dummy(ImVec2(0.0F, 3.0F));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0F, 3.0F));
}

void check_box(const char* label, const FeatureToggle<bool>& toggle) {
  const auto value = toggle.write();
  ImGui::Checkbox(label, &*value);
}

struct Switch {
  const char* label;
  const FeatureToggle<bool>* toggle;
};

}  // namespace

void draw_settings_ui(const std::function<void()>& irradiance_probes) {
  const Switch switches[] = {
      {"Skin rendering", &kSkinRendering},
      {"Restir", &kRestir},
      {"Taa", &kTaa},
      {"Bloom", &kBloom},
      {"Ray traced transmission", &kRayTracedTransmission},
      {"Ray traced shadows", &kRayTracedShadows},
      {"Ray traced reflections", &kRayTracedReflections},
      {"Gtao", &kGtao},
      {"Global illumination", &kGlobalIllumination},
  };
  for (const Switch& entry : switches) check_box(entry.label, *entry.toggle);

  bool nrc = false;
  {
    const auto cache = kBackingCache.write();
    tavik_interface::enum_combo_box("Global illumination backing cache", *cache,
                                    std::span<const GlobalIlluminationBackingCache>(kBackingCaches));
    nrc = *cache == GlobalIlluminationBackingCache::Nrc;
  }
  // Shown from the frame the cache is picked, so the pick above counts.
  if (nrc) {
    check_box("Standalone nrc debug render, visible through render graph debug composer.",
              tavik_nrc_config::kStandaloneNrcDebug);
  }
  spaced_separator();

  // The micromap view's three fields stay locked together through the probes'
  // section, as one edit.
  const auto omm = kOmmVisualization.write();
  ImGui::Checkbox("Render Opacity Micromaps Debug Visualization", &omm->enabled);
  ImGui::Checkbox("Force 2 States", &omm->force_2_states);
  ImGui::Checkbox("X-Ray Vision", &omm->x_ray);
  spaced_separator();
  if (irradiance_probes) {
    if (ImGui::CollapsingHeader("Irradiance Probes")) irradiance_probes();
    spaced_separator();
  }
}

}  // namespace tavik_hybrid_renderer
