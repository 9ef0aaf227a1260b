#include <imgui.h>

#include <string>

#include "tavik_interface/extended_context.hpp"
#include "tavik_upscaling/upscaler.hpp"

namespace tavik_upscaling {

void Upscaler::settings_contents() {
  const auto current = static_cast<std::size_t>(active_index());
  std::optional<std::size_t> picked;
  const std::string preview(kUpscalerNames.at(current));
  if (ImGui::BeginCombo("Upscaler type", preview.c_str())) {
    for (std::size_t i = 0; i < kUpscalerNames.size(); ++i) {
      const std::string name(kUpscalerNames[i]);
      // Unsupported entries stay listed but cannot be picked.
      const ImGuiSelectableFlags flags = supported_[i] ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled;
      if (ImGui::Selectable(name.c_str(), i == current, flags) && i != current) picked = i;
    }
    ImGui::EndCombo();
  }
  if (auto* fsr = std::get_if<fsr1::Fsr1Upscaler>(&active_)) (void)fsr->settings_ui();
  if (picked) request(default_request(static_cast<UpscalerIndex>(*picked)));
}

void Upscaler::settings_window(tavik_interface::ExtendedContext& context, bool* open) {
  const tavik_interface::WindowOptions options{.default_pos = ImVec2(10, 30),
                                               .default_size = ImVec2(360, 200),
                                               .anchor = std::nullopt,
                                               .hscroll = false,
                                               .vscroll = true,
                                               .drag_to_scroll = false,
                                               .movable = true,
                                               .resizable = true,
                                               .title_bar = true};
  (void)context.window_with_frame(kSettingsWindowTitle, open, options, std::nullopt, [this] { settings_contents(); });
}

}  // namespace tavik_upscaling
