#include "orsane_ui/screen_panel.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "orsane_i18n/translations.hpp"

namespace orsane_ui {

namespace {

constexpr float kFooterSpacing = 10.0F;
constexpr float kHintTextSize = 16.0F;

}  // namespace

Rect FooterRow::place(ImVec2 size) {
  const float scale = points();
  const ImVec2 pixels(size.x * scale, size.y * scale);
  const Rect rect{ImVec2(right_ - pixels.x, area_.max.y - pixels.y), ImVec2(right_, area_.max.y)};
  right_ = rect.min.x - kFooterSpacing * scale;
  ImGui::SetCursorScreenPos(rect.min);
  return rect;
}

ImVec2 screen_panel_size(const Rect& area) {
  if (!handheld_mode()) return {850.0F, 600.0F};
  const float scale = points();
  return {0.8F * area.width() / scale, 0.93F * area.height() / scale};
}

float footer_reserve() { return 2.0F * button_margin().y + 16.0F + 20.0F; }

Rect panel_content_body(float height, const std::function<void()>& content) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::PushID("panel_content_body");
  if (content) content();
  ImGui::PopID();
  ImGui::EndGroup();
  return {start, ImVec2(start.x + width, std::max(ImGui::GetItemRectMax().y, start.y + height))};
}

ButtonResponse toggle_button_with_hint(std::string_view text, bool selected, bool back_requested, FooterRow* row) {
  const float scale = points();
  const std::string label(text);
  ImGui::SetWindowFontScale(kHintTextSize / ImGui::GetFont()->FontSize);
  const ImVec2 extent = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const ImVec2 padding = button_margin();
  const ImVec2 size(extent.x / scale + 2.0F * padding.x, extent.y / scale + 2.0F * padding.y);
  if (row != nullptr) (void)row->place(size);
  ButtonResponse response = primary_button(label, size, true, toggle_look(selected));
  ImGui::SetWindowFontScale(1.0F);
  // The controller's back button presses it from anywhere on the screen.
  if (back_requested) response.clicked = true;
  return response;
}

std::function<void(FooterRow&)> standard_back_footer(ScreenFrame& app, BackKey key) {
  return [&app, key](FooterRow& row) {
    const std::string text = orsane_i18n::translate(key == BackKey::Capital ? "Back" : "back");
    // Selected: dark-green text, which shows on the white card.
    if (toggle_button_with_hint(text, true, app.back_requested, &row).clicked) {
      app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::ShowStartScreen));
    }
  };
}

ScreenPanelLayout show_screen_panel(ScreenPanel panel, const Rect& area, bool take_focus) {
  ScreenPanelLayout layout;
  const float scale = points();
  background_panel(area);
  // The screen's centre, to a whole point.
  const ImVec2 centre(area.min.x + std::round(area.width() * 0.5F / scale) * scale,
                      area.min.y + std::round(area.height() * 0.5F / scale) * scale);
  styled_card(panel.id.c_str(), centre, screen_panel_size(area), take_focus, [&] {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    layout.window = {window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y)};
    if (panel.title) {
      const PanelTitle& title = *panel.title;
      layout.header = logo_header(title.title, title.subtitle);
      ImGui::Dummy(ImVec2(0.0F, (handheld_mode() ? 5.0F : 20.0F) * scale));
    }
    if (!panel.footer) {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      const float width = ImGui::GetContentRegionAvail().x;
      ImGui::BeginGroup();
      if (panel.content) panel.content();
      ImGui::EndGroup();
      layout.body = {start, ImVec2(start.x + width, std::max(start.y, ImGui::GetItemRectMax().y))};
      return;
    }
    // The body keeps the card's height but the footer's, so the footer sits on the card's bottom edge.
    layout.body = panel_content_body(ImGui::GetContentRegionAvail().y - footer_reserve() * scale, panel.content);
    const ImVec2 bottom_right(window->Pos.x + ImGui::GetWindowContentRegionMax().x,
                              window->Pos.y + ImGui::GetWindowContentRegionMax().y);
    const Rect row_area{ImVec2(layout.body.min.x, std::min(layout.body.max.y, bottom_right.y)), bottom_right};
    layout.footer = row_area;
    const ImVec2 padding = button_margin();
    StylePush push;
    push.var(ImGuiStyleVar_FramePadding, ImVec2(padding.x * scale, padding.y * scale))
        .var(ImGuiStyleVar_ItemSpacing, ImVec2(kFooterSpacing * scale, ImGui::GetStyle().ItemSpacing.y));
    FooterRow row(row_area);
    panel.footer(row);
  });
  return layout;
}

}  // namespace orsane_ui
