/*
 * Draws the client settings screen: a titled panel with a back footer and one Yes/No row for
 * offline mode. Each frame the panel's content callback sets the padding and draws that row from
 * app.offline. A new choice leaves through app.set_offline and is not written to app.offline here.
 */
#include "orsane_ui/client_settings_screen.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "orsane_i18n/translations.hpp"
#include "orsane_ui/setting_widgets.hpp"
#include "orsane_ui/style.hpp"

namespace orsane_ui::client_settings_screen {

namespace {

// The segments' order: "Yes" is offline.
constexpr std::size_t kYes = 0;
constexpr std::size_t kNo = 1;

}  // namespace

void offline_row(ScreenFrame& app, ImU32 label_colour, float label_size, std::vector<Rect>* segments) {
  // The handler may be unset; the row then still shows the current state, but greyed out, and the
  // call below is skipped.
  const bool can_switch = static_cast<bool>(app.set_offline);
  ImGui::BeginDisabled(!can_switch);
  ImGui::PushID("client_settings.offline");
  // The scale is relative to the font's own size: a 14 point label with a 28 pixel font gives 0.5.
  // It belongs to the window, so it is put back to 1 below, or later text would shrink too.
  ImGui::SetWindowFontScale(label_size / ImGui::GetFont()->FontSize);
  ImGui::AlignTextToFramePadding();
  const std::string label = orsane_i18n::translate("client_settings.offline");
  ImGui::PushStyleColor(ImGuiCol_Text, label_colour);
  ImGui::TextUnformatted(label.c_str());
  ImGui::PopStyleColor();

  const std::array<std::string, 2> labels{orsane_i18n::translate("Yes"), orsane_i18n::translate("No")};
  const ImGuiStyle& style = ImGui::GetStyle();
  float width = 0.0F;
  for (const std::string& text : labels) width += ImGui::CalcTextSize(text.c_str()).x + 2.0F * style.FramePadding.x;
  ImGui::SameLine();
  // Right-aligns the selector without covering the label: with the content edge at 400 and a width
  // of 120 it starts at 280, or at 300 if the label reaches that far.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  std::size_t selected = app.offline ? kYes : kNo;
  if (segmented_selector("offline", labels, selected, ImVec2(0.0F, 0.0F), std::nullopt, segments) && can_switch) {
    const bool offline = selected == kYes;
    // Choosing the segment that is already selected calls nothing.
    if (offline != app.offline) app.set_offline(offline);
  }
  ImGui::SetWindowFontScale(1.0F);
  ImGui::PopID();
  ImGui::EndDisabled();
}

void client_settings_body(ScreenFrame& app, std::vector<Rect>* offline_segments) {
  const float label_size = handheld_mode() ? 10.0F : 14.0F;
  // The rows' controls are as high as their label and the buttons' padding above and below it.
  const ImVec2 padding = button_margin();
  StylePush row;
  row.var(ImGuiStyleVar_FramePadding, ImVec2(padding.x * points(), padding.y * points()));
  offline_row(app, palette::kDarkGreen, label_size, offline_segments);
}

bool ClientSettingsGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::ClientSettingsScreen;
}

void ClientSettingsGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  ScreenPanel panel(kPanelId);
  panel.with_title(orsane_i18n::translate("client_settings"));
  panel.with_content([&] { client_settings_body(app, &offline_segments_); });
  panel.with_footer(standard_back_footer(app));
  layout_ = show_screen_panel(std::move(panel), Rect{app.area_min, app.area_max}, false);
}

}  // namespace orsane_ui::client_settings_screen
