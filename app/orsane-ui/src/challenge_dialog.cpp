#include "orsane_ui/challenge_dialog.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "orsane_i18n/translations.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui::score_screen_dialogs {

namespace {

constexpr float kChipTextSize = 12.0F;

// One chip at the cursor: its text at 12 points inside a rounded outline.
bool chip(const std::string& text, bool selected) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float scale = points();
  const float font_size = kChipTextSize * scale;
  const ImVec2 text_size = ImGui::GetFont()->CalcTextSizeA(font_size, FLT_MAX, 0.0F, text.c_str());
  const ImVec2 size(text_size.x + 16.0F * scale, text_size.y + 8.0F * scale);
  const ImGuiID id = window->GetID(text.c_str());
  const ImRect box(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(box);
  if (!ImGui::ItemAdd(box, id)) return false;
  bool hovered = false;
  bool held = false;
  const bool clicked = ImGui::ButtonBehavior(box, id, &hovered, &held);
  ImDrawList* draw = window->DrawList;
  if (selected) draw->AddRectFilled(box.Min, box.Max, palette::kOrange, 6.0F * scale);
  draw->AddRect(box.Min, box.Max, selected ? palette::kOrange : palette::kLightGreen, 6.0F * scale, 0, 1.0F);
  const ImVec2 at(box.Min.x + 8.0F * scale, box.Min.y + 4.0F * scale);
  draw->AddText(ImGui::GetFont(), font_size, at, selected ? palette::kWhite : palette::kDarkGreen, text.c_str());
  ImGui::LogRenderedText(&at, text.c_str());
  return clicked;
}

}  // namespace

void poll_creation(DialogState& state) {
  auto* creating = std::get_if<Creating>(&state);
  if (creating == nullptr) return;
  auto received = creating->result.try_recv();
  if (!received) return;  // nothing yet, or the thread is gone without a word
  if (*received) {
    state = std::move(**received);
  } else {
    state = Failed{std::move(received->error())};
  }
}

bool duration_chips(std::uint8_t& selected) {
  bool changed = false;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  for (std::size_t i = 0; i < kDurationKeys.size(); ++i) {
    const std::string text = orsane_i18n::translate(kDurationKeys[i]);
    if (i > 0) {
      // Wraps to a new row when the chip would not fit beside the last one.
      ImGui::SameLine();
      const float width =
          ImGui::GetFont()->CalcTextSizeA(kChipTextSize * points(), FLT_MAX, 0.0F, text.c_str()).x + 16.0F * points();
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    if (chip(text, i == selected) && i != selected) {
      selected = static_cast<std::uint8_t>(i);
      changed = true;
    }
  }
  return changed;
}

bool dont_show_again_row(bool current) {
  bool ticked = current;
  const bool changed = ImGui::Checkbox(orsane_i18n::translate("dont_show_again").c_str(), &ticked);
  return changed && ticked;
}

void not_now_row(DialogState& state) {
  if (primary_button(orsane_i18n::translate("not_now"), ImVec2(120.0F, 36.0F), true, toggle_look(true)).clicked) {
    state = NoDialog{};
  }
}

void challenge_link_row(std::string_view link) { ImGui::TextUnformatted(link.data(), link.data() + link.size()); }

void copy_link_row(CreatedChallenge& created) {
  const std::string label = orsane_i18n::translate(created.copied ? "copied" : "copy_link");
  if (!primary_button(label, ImVec2(140.0F, 36.0F), true, tab_look(true)).clicked) return;
  ImGui::SetClipboardText(created.link.c_str());
  created.copied = true;
}

}  // namespace orsane_ui::score_screen_dialogs
