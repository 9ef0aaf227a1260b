/*
 * Draws the start screen and turns its clicks into events posted to app.flow. ui() builds the card
 * in order: header, button column with the hall of fame beside it, refusal notice, settings
 * square. Later parts read rectangles that earlier ones leave in layout_, so that order matters.
 * Commands that need a sign-in pass through gated(), which parks them in pending_command_ until a
 * later ui() call finds the sign-in done.
 */
#include "orsane_ui/start_screen.hpp"

#include <imgui_internal.h>

#include <cfloat>
#include <string>

#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

namespace app = orsane_app;

// Sizes are in points. The drawing code multiplies them by points(), so they must not be scaled
// here.
StartMenuMeasures start_menu_measures() {
  if (handheld_mode()) return {ImVec2(170, 32), 14.0F, 16.0F, 18.0F};
  return {ImVec2(225, 50), 20.0F, 30.0F, 22.0F};
}

std::string button_text(std::string_view key) {
  std::string text = orsane_i18n::translate(key);
  // Uppercases ASCII letters only. The bytes of multi-byte UTF-8 characters fall outside a to z
  // and pass unchanged, so an accented lowercase letter stays lowercase and the string stays
  // valid.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool photo_mode_start_flag(app::ScreenKind screen, std::span<const std::uint8_t> flags) {
  // Only the first flag counts. The empty check has to come before front(), which is undefined on
  // an empty span.
  return orsane_core::toggles::kKioskMode.get() && screen == app::ScreenKind::RunPhotoMode && !flags.empty() &&
         flags.front() != 0;
}

bool StartScreenGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == app::ScreenKind::StartScreen;
}

void StartScreenGroup::on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  (void)app;
  // Lasts for one ui() call: screen_card gets it as a focus request and ui() then clears it, so
  // the card doesn't pull focus back on later frames.
  take_focus_ = true;
}

void StartScreenGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  // The sign-in has completed since a gated button was pressed.
  if (pending_command_ && !app.needs_sign_in) {
    // Moving out of the optional leaves it engaged. Without the reset the moved-from event would
    // be posted again on the next call.
    app.flow->post(std::move(*pending_command_));
    pending_command_.reset();
  }
  screen_card("start_screen", Rect{app.area_min, app.area_max}, take_focus_, [&] {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    layout_.card = {window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y)};
    // The hall of fame's watermark lies beneath the card's buttons and the
    // panel: they draw into the upper channel, the watermark into the lower
    // once the panel has chosen it.
    ImDrawList* draw = window->DrawList;
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    layout_.header = logo_header(button_text("system_performance_benchmark"));
    menu_buttons(app);
    layout_.notice.reset();
    if (app.flow->start_refusal) {
      StylePush push;
      push.color(ImGuiCol_Text, palette::kOrange);
      // Wrap positions are relative to the window while the slots are in screen coordinates, hence
      // the subtraction. menu_buttons must already have filled slots[0], whose right edge limits
      // the text.
      ImGui::PushTextWrapPos(layout_.slots[0].max.x - ImGui::GetWindowPos().x);
      ImGui::TextUnformatted(app.flow->start_refusal->c_str());
      ImGui::PopTextWrapPos();
      layout_.notice = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    }
    settings_button(app);
    draw->ChannelsSetCurrent(0);
    hall_of_fame::paint_watermark(hall_of_fame_, draw, layout_.card);
    draw->ChannelsMerge();
  });
  take_focus_ = false;
}

void StartScreenGroup::menu_buttons(ScreenFrame& app) {
  const StartMenuMeasures measures = start_menu_measures();
  const float scale = points();
  struct Button {
    const char* key;
    bool gated;
    bool restrictable;
  };
  static constexpr std::array<Button, 5> kButtons{{{"run_benchmark", false, false},
                                                   {"photo_mode", true, true},
                                                   {"about", false, true},
                                                   {"benchmark_history", true, true},
                                                   {"exit", false, false}}};
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The slot index ties kButtons, layout_.slots and the switch together, so reordering or adding a
  // button means changing all three. Tops are computed from the column's top: slot 2 starts two
  // button heights and two gaps below it.
  for (std::size_t slot = 0; slot < kButtons.size(); ++slot) {
    const float y = top.y + static_cast<float>(slot) * (measures.button.y + measures.gap) * scale;
    ImGui::SetCursorScreenPos(ImVec2(top.x, y));
    const bool enabled = !(restricted_ && kButtons[slot].restrictable);
    const ButtonResponse response = primary_button(button_text(kButtons[slot].key), measures.button, enabled);
    layout_.slots.at(slot) = response.rect;
    // Acts on the last submitted item, so it has to follow the first button directly.
    if (slot == 0) take_navigation_focus_if_free(app.navigation_active);
    if (!response.clicked) continue;
    switch (slot) {
      case 0:
        app.flow->start_refusal.reset();
        app.flow->post(app::AppEvent::of(app::AppEventKind::StartBenchmark));
        break;
      case 1: gated(app, app::AppEvent::of(app::AppEventKind::ShowBenchmarkOptions, 1)); break;
      case 2: app.flow->post(app::AppEvent::of(app::AppEventKind::ShowAbout)); break;
      case 3: gated(app, app::AppEvent::of(app::AppEventKind::ShowBenchmarkHistory)); break;
      default: app.flow->post(app::AppEvent::of(app::AppEventKind::Quit)); break;
    }
  }
  // The hall of fame beside the column, level with its buttons.
  const ImVec2 region_max = ImGui::GetWindowContentRegionMax();
  const float right = ImGui::GetWindowPos().x + region_max.x;
  layout_.hall_of_fame = {ImVec2(layout_.slots[0].max.x + measures.hall_of_fame_gap * scale, layout_.slots[0].min.y),
                          ImVec2(right, layout_.slots[4].max.y)};
  hall_of_fame::ui(hall_of_fame_, layout_.hall_of_fame, layout_.slots, app.offline);
  // Puts the cursor back under the button column, wherever the panel left it, because ui() draws
  // the refusal notice there.
  ImGui::SetCursorScreenPos(ImVec2(top.x, layout_.slots[4].max.y + measures.gap * scale));
}

void StartScreenGroup::settings_button(ScreenFrame& app) {
  const StartMenuMeasures measures = start_menu_measures();
  const float scale = points();
  const float side = measures.settings_glyph * 1.6F * scale;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 content_max(window->Pos.x + ImGui::GetWindowContentRegionMax().x,
                           window->Pos.y + ImGui::GetWindowContentRegionMax().y);
  const ImRect box(ImVec2(content_max.x - side, content_max.y - side), content_max);
  layout_.settings = {box.Min, box.Max};
  const ImGuiID id = window->GetID("settings");
  ImGui::SetCursorScreenPos(box.Min);
  ImGui::ItemSize(box);
  // ItemAdd reads these flags, so they wrap that call alone and are popped before the early
  // return.
  if (restricted_) ImGui::PushItemFlag(ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop, true);
  const bool added = ImGui::ItemAdd(box, id);
  if (restricted_) ImGui::PopItemFlag();
  if (!added) return;
  bool hovered = false;
  bool held = false;
  // When restricted, ButtonBehavior isn't called, so hovered stays false and no click comes
  // through.
  const bool clicked = !restricted_ && ImGui::ButtonBehavior(box, id, &hovered, &held);
  const bool focused = !restricted_ && GImGui->NavId == id && !GImGui->NavDisableHighlight;
  ImU32 colour = hovered || focused ? palette::kOrange : palette::kDarkGreen;
  if (restricted_) colour = palette::kGrey;
  window->DrawList->AddRect(box.Min, box.Max, colour, 0.2F * side, 0, 1.0F);
  // The icon font's gear, centred in the square.
  const ImVec2 centre((box.Min.x + box.Max.x) * 0.5F, (box.Min.y + box.Max.y) * 0.5F);
  const float glyph_size = measures.settings_glyph * scale;
  const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(glyph_size, FLT_MAX, 0.0F, icons::kGear);
  window->DrawList->AddText(ImGui::GetFont(), glyph_size,
                            ImVec2(centre.x - extent.x * 0.5F, centre.y - extent.y * 0.5F), colour, icons::kGear);
  if (clicked) app.flow->post(app::AppEvent::of(app::AppEventKind::ShowClientSettings));
}

// Posts at once if no sign-in is needed. Otherwise the command waits in pending_command_, where a
// second gated press replaces the first, and the sign-in starts if a callback is set. Without one
// the command still waits for needs_sign_in to turn false.
void StartScreenGroup::gated(ScreenFrame& app, app::AppEvent event) {
  if (!app.needs_sign_in) {
    app.flow->post(std::move(event));
    return;
  }
  pending_command_ = std::move(event);
  if (app.start_sign_in) app.start_sign_in();
}

}  // namespace orsane_ui
