#pragma once
// The score screen's two modal windows over its page: the challenge window
// (the invitation popup, the creation under way, the created challenge with
// its link, or the failure) and the share window (the run's post text and the
// buttons that share it). The score screen keeps their states and calls the
// share window first; the challenge window only when no other dialog shows.
//
// Render thread only.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>

#include "orsane_ui/challenge_dialog.hpp"
#include "orsane_ui/result_widgets.hpp"

namespace orsane_ui::score_screen_dialogs {

inline const ImVec2 kChallengeWindowSize{480.0F, 520.0F};
inline const ImVec2 kShareWindowSize{420.0F, 300.0F};
inline constexpr const char* kChallengeWindowId = "challenge_window";
inline constexpr const char* kShareWindowId = "share_window";

// What the score screen keeps of its challenge dialog.
struct ChallengeDialog {
  ChallengeCreationState state{NoDialog{}};
  // The user ticked "Don't show this again": the popup does not open by itself
  // again while the program runs. Only ever set.
  bool dont_show_challenge_popup = false;
  // The popup was opened by itself during this visit of the score screen.
  bool auto_dialog_shown = false;
  std::uint8_t duration = 4;  // index into kDurationKeys: one week
  orsane_highscore_api::WinCondition win_condition{};
  // The challenge created from the last run that made one: identifier and link.
  std::optional<CreatedChallenge> created_challenge{};
  orsane_highscore_api::WinCondition created_win_condition{};  // how `created_challenge` is won
  // The window showed in the last frame (one that appears takes the focus).
  bool shown = false;
};

// Where the windows show and what they may start.
struct DialogContext {
  ImVec2 centre{0, 0};  // the screen's centre, in pixels
  // Opens a share page; the program's opener starts the desktop's browser
  // for http and https addresses only, on a thread of its own.
  score_screen_group::UrlOpener open = score_screen_group::open_in_browser;
};

// The run a challenge is made from and the login it is made as.
struct ChallengeCommands {
  std::optional<std::string> score_id{};  // the submitted run's, read this frame
  std::function<std::optional<std::string>()> access_token{};
};

// Every frame while the state is not none: a finished creation becomes the
// created challenge (kept as the screen's last created one) or the failure;
// then the 480 × 520 card centred on the screen with the state's contents.
// The popup's don't-show-again box sets `dont_show_challenge_popup`; Not Now,
// Done and Close make the state none.
// Where the window and its controls were drawn, in pixels; a control the
// state does not show is none.
struct ChallengeWindowLayout {
  Rect window;
  std::optional<Rect> dont_show_again;
  std::optional<Rect> not_now;
  std::optional<Rect> create;
  std::optional<Rect> copy_link;
  std::optional<Rect> done;
  std::optional<Rect> close;
};
// The creation window's page for `dialog.state`, drawn where the cursor is:
// the options popup, the wait (which never changes the state), the created
// challenge or the failure. A page's answer goes into `requested` (left
// none when it asks for nothing); the popup's ticked box sets
// `dont_show_again`. The caller applies both after the frame's drawing.
void creation_dialog_contents(ChallengeDialog& dialog, const ChallengeCommands& commands,
                              std::optional<ChallengeCreationState>& requested, bool& dont_show_again,
                              ChallengeWindowLayout& layout);

// None when the state is none.
std::optional<ChallengeWindowLayout> challenge_window(ChallengeDialog& dialog, const DialogContext& ctx,
                                                      const ChallengeCommands& commands);

// What the share window shares: the run's device and its result page.
struct ShareState {
  std::string device;
  std::optional<std::string> link;
};

// While `state` holds something: the 420 × 300 card centred on the screen
// with the post text, the share row and Close, which empties `state`
// (the window is gone the next frame).
struct ShareWindowLayout {
  Rect window;
  Rect close;
  score_screen_group::ShareRowLayout share;
  bool share_hovered = false;  // the pointer was over one of the row's icons
};
// None when `state` holds nothing.
std::optional<ShareWindowLayout> share_window(std::optional<ShareState>& state, const DialogContext& ctx);

}  // namespace orsane_ui::score_screen_dialogs
