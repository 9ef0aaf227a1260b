/*
 * Draws the controls for creating a challenge and moves their ChallengeCreationState along. The
 * option buttons edit the caller's win condition and duration in place, and not_now_row takes the
 * choices through CreateArgs, starts a worker and keeps the receiving end in Creating. After that
 * poll_creation has to be called repeatedly, until a reply or the time limit turns Creating into
 * CreatedChallenge or Failed. Drawing is immediate mode: the call that draws a button also reports
 * or applies its click.
 */
#include "orsane_ui/challenge_dialog.hpp"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "orsane_i18n/translations.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_ui::score_screen_dialogs {

namespace {

constexpr std::string_view kLogTarget = "orsane::ui::score_screen_group::challenge";

constexpr float kChipTextSize = 12.0F;
constexpr float kWinConditionTextSize = 13.0F;

// How an option button is drawn: its text size, its least size (0: its
// text's), its corner radius and its outline's width.
struct ChipShape {
  float text_size = kChipTextSize;
  ImVec2 least{0, 0};
  float rounding = 6.0F;
  float outline = 1.0F;
};

// One option button at the cursor: its text inside a rounded outline, the
// selected one filled orange with white text.
bool chip(const std::string& text, bool selected, const ChipShape& shape = {}) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float scale = points();
  const float font_size = shape.text_size * scale;
  const ImVec2 text_size = ImGui::GetFont()->CalcTextSizeA(font_size, FLT_MAX, 0.0F, text.c_str());
  // The padding is 8 points left and right and 4 above and below, and the least size wins where it
  // is larger. At scale 1 a 60 by 12 text gives a 76 by 20 chip; with a least size of 300 by 36 it
  // gives 300 by 36.
  const ImVec2 size(std::max(text_size.x + 16.0F * scale, shape.least.x * scale),
                    std::max(text_size.y + 8.0F * scale, shape.least.y * scale));
  // The ID is made from the text, so chips in the same ID scope need different texts to be told
  // apart.
  const ImGuiID id = window->GetID(text.c_str());
  const ImRect box(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(box);
  // ItemSize has already advanced the cursor, so a clipped chip still takes up its room; it is
  // just not drawn and reports no click.
  if (!ImGui::ItemAdd(box, id)) return false;
  bool hovered = false;
  bool held = false;
  const bool clicked = ImGui::ButtonBehavior(box, id, &hovered, &held);
  ImDrawList* draw = window->DrawList;
  const float rounding = shape.rounding * scale;
  if (selected) draw->AddRectFilled(box.Min, box.Max, palette::kOrange, rounding);
  draw->AddRect(box.Min, box.Max, selected ? palette::kOrange : palette::kLightGreen, rounding, 0, shape.outline);
  const ImVec2 at(box.Min.x + 8.0F * scale, box.Min.y + (size.y - text_size.y) * 0.5F);
  draw->AddText(ImGui::GetFont(), font_size, at, selected ? palette::kWhite : palette::kDarkGreen, text.c_str());
  ImGui::LogRenderedText(&at, text.c_str());
  return clicked;
}

std::string_view win_condition_key(orsane_highscore_api::WinCondition::Kind kind) {
  using Kind = orsane_highscore_api::WinCondition::Kind;
  switch (kind) {
    case Kind::HighestTotal: return "win_condition.highest_total";
    case Kind::LowestEnergy: return "win_condition.lowest_energy";
    case Kind::BeatAllCategories: return "win_condition.beat_all_categories";
    default: break;
  }
  return "win_condition.most_categories_won";
}

}  // namespace

void poll_creation(ChallengeCreationState& state, std::chrono::steady_clock::time_point now) {
  auto* creating = std::get_if<Creating>(&state);
  if (creating == nullptr) return;
  // The receiver is moved out of the state for the poll. While no reply has come it must be moved
  // back, or the next call would poll an emptied receiver.
  challenge_threads::AwaitedReply<CreationResult> awaited{std::move(creating->result), creating->deadline};
  auto polled = challenge_threads::poll_reply(awaited, now);
  if (!polled) {
    creating->result = std::move(awaited.receiver);
    return;
  }
  // A thread that ended without a word or outlived its time fails the creation.
  auto received = polled->has_value() ? std::move(**polled) : CreationResult(std::unexpected(polled->error()));
  // The reply is a local value by now, so assigning to state may destroy the Creating that it came
  // from.
  if (received) {
    state = CreatedChallenge{std::move(received->challenge_id), std::move(received->challenge_url), false};
  } else {
    state = Failed{std::move(received.error())};
  }
}

void win_condition_buttons(orsane_highscore_api::WinCondition& selected) {
  // chip multiplies its least size by the scale, so the pixel width is divided by it first: 600
  // pixels at scale 2 are passed as 300.
  const float width = ImGui::GetContentRegionAvail().x / points();
  for (const auto kind : kWinConditions) {
    const ChipShape shape{kWinConditionTextSize, ImVec2(width, 36.0F), 8.0F, 1.5F};
    if (chip(orsane_i18n::translate(win_condition_key(kind)), selected.kind() == kind, shape)) {
      selected = orsane_highscore_api::WinCondition::of(kind);
    }
    ImGui::Dummy(ImVec2(0, 6.0F * points()));
  }
}

bool duration_chips(std::uint8_t& selected) {
  bool changed = false;
  // Window position plus content edge gives a screen coordinate, which is what the cursor below is
  // compared with.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  for (std::size_t i = 0; i < kDurationKeys.size(); ++i) {
    const std::string text = orsane_i18n::translate(kDurationKeys[i]);
    if (i > 0) {
      // Wraps to a new row when the chip would not fit beside the last one.
      ImGui::SameLine();
      // This must use the same text size and 16 points of padding as chip, or the wrapping would
      // disagree with the drawn width. With the cursor at 250, a 76 wide chip and the edge at 320,
      // 326 is too far and a new row starts.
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
  if (controller_navigation::is_active() && ImGui::IsItemFocused()) {
    paint_focus_frame(Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()},
                      ImGui::GetStyle().FrameRounding / points(), 0.0F);
  }
  // True just in the call where the box becomes ticked; unticking it gives false, the same as no
  // change.
  return changed && ticked;
}

NotNowRowLayout not_now_row(ChallengeCreationState& state, const CreateArgs& create) {
  const ImVec2 button(140.0F, 36.0F);
  const ButtonResponse not_now =
      primary_button(orsane_i18n::translate("not_now"), ImVec2(120.0F, 36.0F), true, toggle_look(true));
  const std::optional<std::string> token = create.access_token ? create.access_token() : std::nullopt;
  const bool can_create = create.score_id.has_value() && token.has_value();
  // Aligns the button with the right edge, but never left of the cursor, so a narrow window does
  // not lay it over the first button.
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - button.x * points(), ImGui::GetCursorPosX()));
  const ButtonResponse pressed =
      primary_button(orsane_i18n::translate("create_challenge"), button, can_create, accent_look());
  if (not_now.clicked) {
    state = NoDialog{};
  } else if (pressed.clicked && can_create) {
    auto [sender, receiver] = tavik_foundation::channel<CreationResult>();
    // The duration is an index that is capped at 5 before the cast, so 9 would be sent as 5.
    challenge_threads::start_creation(
        {*token, *create.score_id, create.win_condition,
         static_cast<orsane_highscore_api::ChallengeDuration>(std::min<std::uint8_t>(create.duration, 5))},
        std::move(sender));
    // The worker holds the sender and the state holds the receiver, which poll_creation reads from
    // here on.
    state = Creating{std::move(receiver)};
  }
  return {not_now.rect, pressed.rect};
}

void challenge_link_row(std::string_view link) { ImGui::TextUnformatted(link.data(), link.data() + link.size()); }

void copy_link_row(CreatedChallenge& created) {
  const std::string label = orsane_i18n::translate(created.copied ? "copied" : "copy_link");
  if (!primary_button(label, ImVec2(140.0F, 36.0F), true, tab_look(true)).clicked) return;
  ImGui::SetClipboardText(created.link.c_str());
  // The toolkit keeps its own clipboard on this desktop: the system's takes the link too.
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_SetClipboardText(created.link.c_str()) != 0) {
    TAVIK_WARN(kLogTarget, "Copying the challenge link failed: {}", SDL_GetError());
  }
  created.copied = true;
}

}  // namespace orsane_ui::score_screen_dialogs
