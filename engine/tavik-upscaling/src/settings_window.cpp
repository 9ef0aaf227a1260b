#include <imgui.h>

#include <optional>
#include <string>
#include <variant>

#include "tavik_interface/extended_context.hpp"
#include "tavik_upscaling/upscaler.hpp"

namespace tavik_upscaling {
namespace {

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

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
  // The active upscaler's panel. FSR 1 edits itself in place; a change in a
  // vendor upscaler's panel asks for that upscaler again with its new settings.
  const std::optional<UpscalerRequest> changed =
      std::visit(Overloaded{[](FallbackUpscaler&) -> std::optional<UpscalerRequest> { return std::nullopt; },
                            [](fsr1::Fsr1Upscaler& fsr) -> std::optional<UpscalerRequest> {
                              (void)fsr.settings_ui();
                              return std::nullopt;
                            },
                            [](std::unique_ptr<xess::XessUpscaler>& xess) -> std::optional<UpscalerRequest> {
                              if (!xess->settings_ui()) return std::nullopt;
                              return UpscalerRequest{kRequestXess, 0, xess->quality(), 1};
                            },
                            [](dlss::DlssUpscaler& dlss) -> std::optional<UpscalerRequest> {
                              if (!dlss.settings_ui()) return std::nullopt;
                              return UpscalerRequest{kRequestDlss, dlss.preset(), dlss.quality(), 1};
                            },
                            [](arm_ng::NssUpscaler& nss) -> std::optional<UpscalerRequest> {
                              if (!nss.settings_ui()) return std::nullopt;
                              return UpscalerRequest{kRequestNss, 0, nss.quality_mode(), 1};
                            }},
                 active_);
  // A new choice in the list wins over a change in the old upscaler's panel.
  if (picked) {
    request(default_request(static_cast<UpscalerIndex>(*picked)));
  } else if (changed) {
    request(*changed);
  }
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
