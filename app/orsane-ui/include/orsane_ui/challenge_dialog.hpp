#pragma once
// The score screen's challenge dialog: its states (the invitation popup, the
// creation under way, the created challenge with its share link, the
// failure) and the pieces its windows are drawn from. The score screen owns
// the state and draws the window around these pieces; the creation thread
// delivers its result over a channel that `poll_creation` reads once a frame
// without blocking.
//
// Render thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orsane_ui/challenge_threads.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_foundation/channel.hpp"

namespace orsane_ui::score_screen_dialogs {

// The six durations a challenge can run for, in the order they are offered.
inline constexpr std::array<std::string_view, 6> kDurationKeys = {"duration.30m", "duration.1h", "duration.24h",
                                                                  "duration.48h", "duration.1w", "duration.forever"};

struct CreatedChallenge {
  std::string id;
  std::string link;
  bool copied = false;  // "Copy Link" was clicked once; stays for the life of this state
};
// What the creation thread sends: the service's answer or the failure's text.
using CreationResult = challenge_threads::CreationReply;

struct NoDialog {};
struct Popup {};
struct Creating {
  tavik_foundation::Receiver<CreationResult> result;
  // When a silent creation thread is given up.
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + challenge_threads::worker_time_limit();
};
struct Failed {
  std::string error;
};
using ChallengeCreationState = std::variant<NoDialog, Popup, Creating, CreatedChallenge, Failed>;

// While creating: a result that has arrived makes the state created or
// failed; so does (failed) a thread that ended without a result or is still
// silent at the deadline. An empty channel before it leaves it creating.
void poll_creation(ChallengeCreationState& state,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The four ways to win a challenge that the popup offers, in their order.
inline constexpr std::array<orsane_highscore_api::WinCondition::Kind, 4> kWinConditions = {
    orsane_highscore_api::WinCondition::Kind::MostCategoriesWon, orsane_highscore_api::WinCondition::Kind::HighestTotal,
    orsane_highscore_api::WinCondition::Kind::LowestEnergy,
    orsane_highscore_api::WinCondition::Kind::BeatAllCategories};

// One full-width button per offered win condition, the selected one orange
// with white text; a click selects its condition. A condition not offered
// shows none selected.
void win_condition_buttons(orsane_highscore_api::WinCondition& selected);

// One chip per duration, wrapping; the selected one orange with white text.
// A click selects its duration; true when the selection changed.
bool duration_chips(std::uint8_t& selected);

// "Don't show this again" bound to a copy of `current`, ringed by the focus frame
// while the controller navigates to it; true on the frame it is ticked
// (unticking reports nothing, so the flag is never cleared here).
bool dont_show_again_row(bool current);

// What "Create Challenge" needs: the submitted run's score id as read this
// frame (none: not submitted, or kept without one), the login's access token
// (read only when it is needed; none while nobody is signed in), and the
// challenge's choices.
struct CreateArgs {
  std::optional<std::string> score_id{};
  std::function<std::optional<std::string>()> access_token{};
  orsane_highscore_api::WinCondition win_condition{};
  std::uint8_t duration = 4;  // index into kDurationKeys
};

// "Not Now" and, at the row's right end, "Create Challenge". Not Now closes
// the popup (the state becomes no dialog). Create Challenge can be pressed
// with a score id and a signed-in user: it starts the creation thread and the
// state becomes creating, holding the reply's receiving end.
// Where the row put its two buttons, in pixels.
struct NotNowRowLayout {
  Rect not_now;
  Rect create;
};
NotNowRowLayout not_now_row(ChallengeCreationState& state, const CreateArgs& create);

// The link as a row of text.
void challenge_link_row(std::string_view link);

// "Copy Link" until clicked, "Copied!" afterwards: each click puts the link on
// the clipboard.
void copy_link_row(CreatedChallenge& created);

}  // namespace orsane_ui::score_screen_dialogs
