#include "orsane_ui/widgets.hpp"

#include <imgui_internal.h>

#include <string>

namespace orsane_ui {

namespace {

// Not `NoBringToFrontOnFocus`: ImGui would create it behind the central view.
// Taking no input, it is never focused, so it never rises over the cards.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                         ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing;

}  // namespace

float points() {
  const float scale = ImGui::GetIO().FontGlobalScale;
  return scale > 0.0F ? scale : 1.0F;
}

BaseStyle::BaseStyle() : previous_(ImGui::GetStyle()) {
  ImGuiStyle style = create_style();
  style.ScaleAllSizes(points());
  ImGui::GetStyle() = style;
}

BaseStyle::~BaseStyle() { ImGui::GetStyle() = previous_; }

void background_panel(const Rect& area) {
  ImGui::SetNextWindowPos(area.min);
  ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
  StylePush push;
  push.color(ImGuiCol_WindowBg, palette::kBackgroundGreen)
      .var(ImGuiStyleVar_WindowBorderSize, 0.0F)
      .var(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::Begin("background_panel", nullptr, kPanelFlags);
  ImGui::End();
}

void styled_card(const char* id, ImVec2 centre, ImVec2 size, bool take_focus, const std::function<void()>& contents) {
  const BaseStyle base;
  const float scale = points();
  const Margin margin = screen_margin();
  const ImVec2 pixels(size.x * scale, size.y * scale);
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(pixels);
  if (take_focus) ImGui::SetNextWindowFocus();
  StylePush push;
  apply_light_panel_visuals(push);
  push.color(ImGuiCol_WindowBg, palette::kWhite)
      .var(ImGuiStyleVar_WindowRounding, 15.0F * scale)
      .var(ImGuiStyleVar_WindowBorderSize, 0.0F)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(margin.left * scale, margin.top * scale));
  constexpr ImGuiWindowFlags kCardFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::Begin(id, nullptr, kCardFlags)) contents();
  ImGui::End();
}

void screen_card(const char* id, const Rect& area, bool take_focus, const std::function<void()>& contents) {
  background_panel(area);
  const ImVec2 centre((area.min.x + area.max.x) * 0.5F, (area.min.y + area.max.y) * 0.5F);
  const float scale = points();
  const ImVec2 size =
      handheld_mode() ? ImVec2(0.8F * area.width() / scale, 0.93F * area.height() / scale) : ImVec2(850.0F, 600.0F);
  styled_card(id, centre, size, take_focus, contents);
}

ButtonResponse primary_button(std::string_view label, ImVec2 size, bool enabled, const ButtonColors& colors) {
  ButtonResponse response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float scale = points();
  const ImVec2 pixels(size.x * scale, size.y * scale);
  const std::string text(label);
  const ImGuiID id = window->GetID(text.c_str());
  const ImVec2 position = window->DC.CursorPos;
  const ImRect box(position, ImVec2(position.x + pixels.x, position.y + pixels.y));
  response.rect = {box.Min, box.Max};
  ImGui::ItemSize(box);
  if (!enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop, true);
  const bool added = ImGui::ItemAdd(box, id);
  if (!enabled) ImGui::PopItemFlag();
  if (!added) return response;
  bool held = false;
  if (enabled) response.clicked = ImGui::ButtonBehavior(box, id, &response.hovered, &held);
  const ImGuiContext& g = *GImGui;
  response.focused = enabled && g.NavId == id && !g.NavDisableHighlight;
  const bool lit = enabled && (response.hovered || held || response.focused);
  ImRect drawn = box;
  if (lit) drawn.Expand(2.0F * scale);
  const ImU32 fill = !enabled ? colors.disabled : lit ? colors.hovered : colors.idle;
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(drawn.Min, drawn.Max, fill, 4.0F * scale);
  draw->AddRect(drawn.Min, drawn.Max, colors.text, 4.0F * scale, 0, 1.0F);
  const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
  const ImVec2 text_at(box.Min.x + (pixels.x - text_size.x) * 0.5F, box.Min.y + (pixels.y - text_size.y) * 0.5F);
  draw->AddText(text_at, colors.text, text.c_str(), ImGui::FindRenderedTextEnd(text.c_str()));
  ImGui::LogRenderedText(&text_at, text.c_str());
  return response;
}

void sized_label(std::string_view text, float size, ImU32 colour) {
  ImGui::SetWindowFontScale(size / ImGui::GetFont()->FontSize);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0F);
}

void take_navigation_focus_if_free(bool navigation_active) {
  const ImGuiContext& g = *GImGui;
  if (!navigation_active || g.NavId != 0 || ImGui::IsAnyMouseDown()) return;
  if (g.NavWindow != ImGui::GetCurrentWindow()) return;
  ImGui::SetFocusID(g.LastItemData.ID, ImGui::GetCurrentWindow());
  GImGui->NavDisableHighlight = false;
}

}  // namespace orsane_ui
