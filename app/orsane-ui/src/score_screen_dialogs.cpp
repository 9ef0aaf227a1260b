#include "orsane_ui/score_screen_dialogs.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "orsane_i18n/translations.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui::score_screen_dialogs {

namespace {

constexpr ImU32 kTaglineGrey = IM_COL32(84, 84, 84, 255);
constexpr ImU32 kFailedRed = IM_COL32(204, 50, 50, 255);
const ImVec2 kDoneButton{120.0F, 36.0F};

void space(float height) { ImGui::Dummy(ImVec2(0, height * points())); }

// `text` at `size` points in `colour`, centred across the region.
void centred_label(const std::string& text, float size, ImU32 colour) {
  const float width = ImGui::GetFont()->CalcTextSizeA(size * points(), FLT_MAX, 0.0F, text.c_str()).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (ImGui::GetContentRegionAvail().x - width) * 0.5F));
  sized_label(text, size * points(), colour);
}

// A ring with a gap, turning with the interface's clock, centred across the region.
void spinner() {
  const float radius = 12.0F * points();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 centre(at.x + width * 0.5F, at.y + radius);
  const auto start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2.0 * IM_PI));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + IM_PI * 1.5F, 24);
  draw->PathStroke(palette::kDarkGreen, 0, 3.0F * points());
  ImGui::Dummy(ImVec2(width, radius * 2.0F));
}

// The popup, top to bottom; true when its don't-show-again box was ticked this frame.
Rect last_item() { return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

bool popup_contents(ChallengeDialog& dialog, const ChallengeCommands& commands,
                    std::optional<ChallengeCreationState>& requested, ChallengeWindowLayout& layout) {
  centred_label(orsane_i18n::translate("challenge_popup_title"), 22.0F, palette::kDarkGreen);
  space(12.0F);
  centred_label(orsane_i18n::translate("challenge_popup_tagline"), 14.0F, kTaglineGrey);
  space(20.0F);
  sized_label(orsane_i18n::translate("select_win_condition"), 13.0F * points(), palette::kDarkGreen);
  space(10.0F);
  win_condition_buttons(dialog.win_condition);
  space(10.0F);
  sized_label(orsane_i18n::translate("select_challenge_duration"), 13.0F * points(), palette::kDarkGreen);
  space(8.0F);
  (void)duration_chips(dialog.duration);
  space(16.0F);
  const bool confirmed = dont_show_again_row(dialog.dont_show_challenge_popup);
  layout.dont_show_again = last_item();
  space(12.0F);
  // The row's answer goes to the owner as the requested state.
  ChallengeCreationState answer = Popup{};
  const NotNowRowLayout row =
      not_now_row(answer, CreateArgs{commands.score_id, commands.access_token, dialog.win_condition, dialog.duration});
  if (!std::holds_alternative<Popup>(answer)) requested = std::move(answer);
  layout.not_now = row.not_now;
  layout.create = row.create;
  return confirmed;
}

void creating_contents() {
  space(40.0F);
  {
    const FacePush heading(Face::Bold);
    centred_label(orsane_i18n::translate("creating_challenge"), create_text_styles().heading, palette::kDarkGreen);
  }
  space(20.0F);
  spinner();
  space(40.0F);
}

// The accent button at the row's right end.
ButtonResponse right_end_button(std::string_view key) {
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - kDoneButton.x * points(), ImGui::GetCursorPosX()));
  return primary_button(orsane_i18n::translate(key), kDoneButton, true, accent_look());
}

// The link in white at 11 points inside the dark-green frame.
void link_frame(std::string_view link) {
  const float margin = 12.0F * points();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + margin, top_left.y + margin));
  ImGui::BeginGroup();
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kWhite);
  ImGui::SetWindowFontScale(11.0F * points() / ImGui::GetFont()->FontSize);
  ImGui::PushTextWrapPos(right - ImGui::GetWindowPos().x - margin);
  challenge_link_row(link);
  ImGui::PopTextWrapPos();
  ImGui::SetWindowFontScale(1.0F);
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  const ImVec2 bottom_right(right, ImGui::GetItemRectMax().y + margin);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top_left, bottom_right, palette::kBackgroundGreen, 8.0F * points());
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(top_left);
  ImGui::Dummy(ImVec2(bottom_right.x - top_left.x, bottom_right.y - top_left.y));
}

void created_contents(CreatedChallenge& created, std::optional<ChallengeCreationState>& next,
                      ChallengeWindowLayout& layout) {
  bold_label(orsane_i18n::translate("challenge_created"), create_text_styles().heading, palette::kDarkGreen);
  space(15.0F);
  sized_label(orsane_i18n::translate("share_challenge_link"), create_text_styles().body, palette::kDarkGreen);
  space(10.0F);
  link_frame(created.link);
  space(15.0F);
  copy_link_row(created);
  layout.copy_link = last_item();
  const ButtonResponse done = right_end_button("done");
  layout.done = done.rect;
  if (done.clicked) next = NoDialog{};
}

void failed_contents(const std::string& error, std::optional<ChallengeCreationState>& next,
                     ChallengeWindowLayout& layout) {
  bold_label(orsane_i18n::translate("challenge_creation_failed"), create_text_styles().heading, kFailedRed);
  space(15.0F);
  ImGui::PushTextWrapPos(0.0F);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kDarkGreen);
  ImGui::TextUnformatted(error.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  space(20.0F);
  const ButtonResponse close = primary_button(orsane_i18n::translate("close"), kDoneButton, true, accent_look());
  layout.close = close.rect;
  if (close.clicked) next = NoDialog{};
}

}  // namespace

void creation_dialog_contents(ChallengeDialog& dialog, const ChallengeCommands& commands,
                              std::optional<ChallengeCreationState>& requested, bool& dont_show_again,
                              ChallengeWindowLayout& layout) {
  if (std::holds_alternative<Popup>(dialog.state)) {
    if (popup_contents(dialog, commands, requested, layout)) dont_show_again = true;
  } else if (std::holds_alternative<Creating>(dialog.state)) {
    creating_contents();  // only the owner's polling ends the wait
  } else if (auto* created = std::get_if<CreatedChallenge>(&dialog.state)) {
    created_contents(*created, requested, layout);
  } else if (const auto* failed = std::get_if<Failed>(&dialog.state)) {
    failed_contents(failed->error, requested, layout);
  }
}

std::optional<ChallengeWindowLayout> challenge_window(ChallengeDialog& dialog, const DialogContext& ctx,
                                                      const ChallengeCommands& commands) {
  const bool was_creating = std::holds_alternative<Creating>(dialog.state);
  poll_creation(dialog.state);
  if (const auto* created = std::get_if<CreatedChallenge>(&dialog.state); was_creating && created != nullptr) {
    dialog.created_challenge = CreatedChallenge{created->id, created->link, false};
    dialog.created_win_condition = dialog.win_condition;
  }
  if (std::holds_alternative<NoDialog>(dialog.state)) {
    dialog.shown = false;
    return std::nullopt;
  }
  bool confirmed = false;
  std::optional<ChallengeCreationState> next;
  ChallengeWindowLayout layout;
  styled_card(kChallengeWindowId, ctx.centre, kChallengeWindowSize, !dialog.shown, [&] {
    layout.window = {ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                                   ImGui::GetWindowPos().y + ImGui::GetWindowHeight())};
    creation_dialog_contents(dialog, commands, next, confirmed, layout);
  });
  dialog.shown = true;
  if (confirmed) dialog.dont_show_challenge_popup = true;
  if (next) dialog.state = std::move(*next);
  return layout;
}

std::optional<ShareWindowLayout> share_window(std::optional<ShareState>& state, const DialogContext& ctx) {
  if (!state) return std::nullopt;
  ShareWindowLayout layout;
  bool close = false;
  styled_card(kShareWindowId, ctx.centre, kShareWindowSize, false, [&] {
    layout.window = {ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                                   ImGui::GetWindowPos().y + ImGui::GetWindowHeight())};
    ImGui::PushTextWrapPos(0.0F);
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kDarkGreen);
    const std::string text = score_screen_group::share_text(state->device, state->link);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    space(10.0F);
    layout.share = score_screen_group::share_row(layout.share_hovered, state->device, state->link, ctx.open);
    space(10.0F);
    const ButtonResponse pressed = primary_button(orsane_i18n::translate("close"), kDoneButton, true, accent_look());
    layout.close = pressed.rect;
    close = pressed.clicked;
  });
  if (close) state.reset();
  return layout;
}

}  // namespace orsane_ui::score_screen_dialogs
