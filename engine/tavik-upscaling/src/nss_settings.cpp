#include <imgui.h>

#include <string>

#include "tavik_upscaling/arm_ng.hpp"
#include "tavik_upscaling/upscaler.hpp"

namespace tavik_upscaling::arm_ng {

namespace {

constexpr std::array<std::string_view, 17> kDebugViewLabels{
    "Overview (4x4)",        "1: history_color", "2: input_depth",    "3: prev_depth",        "4: nearest_offset",
    "5: low_res_color",      "6: motion_vector", "7: luma_deriv_tm1", "8: temporal_feedback", "9: lr_warped_history",
    "10: disocclusion_mask", "11: luma_deriv_t", "12: depth_dilated", "13: unjittered_color", "14: motion_detector",
    "15: luma_instability",  "16: warp_feedback"};

std::optional<std::uint32_t> entry_value(std::size_t entry) {
  if (entry == 0) return std::nullopt;
  return static_cast<std::uint32_t>(entry - 1);
}

}  // namespace

std::string_view debug_view_label(std::optional<std::uint32_t> view) {
  if (!view) return "Off";
  return *view < kDebugViewLabels.size() ? kDebugViewLabels[*view] : "?";
}

bool NssUpscaler::settings_ui() {
  bool changed = false;
  const std::string quality(kQualityNames.at(std::min<std::size_t>(quality_mode_, kQualityNames.size() - 1)));
  if (ImGui::BeginCombo("Upscale Mode", quality.c_str())) {
    // Performance first, Quality last.
    for (auto mode = static_cast<std::uint32_t>(kQualityNames.size()); mode-- > 0;) {
      const std::string name(kQualityNames[mode]);
      if (ImGui::Selectable(name.c_str(), mode == quality_mode_) && mode != quality_mode_) {
        quality_mode_ = mode;
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  const std::optional<std::uint32_t> view = *kNssDebugView.read();
  const std::string shown(debug_view_label(view));
  if (ImGui::BeginCombo("Debug view", shown.c_str())) {
    for (std::size_t entry = 0; entry < kDebugViewEntries; ++entry) {
      const std::optional<std::uint32_t> value = entry_value(entry);
      const std::string label(debug_view_label(value));
      if (ImGui::Selectable(label.c_str(), value == view) && value != view) kNssDebugView.set(value);
    }
    ImGui::EndCombo();
  }
  return changed;
}

}  // namespace tavik_upscaling::arm_ng
