#pragma once
// The challenge screen: a challenge another user shared, fetched from the
// score service on a worker when the screen shows with its id (from a
// "orsane://challenge/<id>" link, the overlay or the score screen): who made
// it, on which platform and benchmark, how it is won, when it expires and
// the creator's scores; from here the user signs in and accepts it, which
// starts a run with the challenge's settings.
//
// Render thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <orsane_highscore_api/challenge.hpp>

#include "orsane_score_submission/challenge_api.hpp"
#include "orsane_ui/challenge_threads.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/screen_panel.hpp"

namespace orsane_ui::challenge_screen_group {

using FetchReply =
    std::expected<orsane_highscore_api::GetChallengeResponse, orsane_score_submission::ChallengeApiError>;

struct NotStarted {};
struct Loading {};
struct Loaded {
  std::shared_ptr<const orsane_highscore_api::GetChallengeResponse> challenge;
};
struct Failed {
  std::string error;
};
struct Expired {};
struct NotFound {};
using FetchState = std::variant<NotStarted, Loading, Loaded, Failed, Expired, NotFound>;

// The failed view's text in offline mode, where no challenge is fetched.
inline constexpr const char* kOfflineNoChallenge =
    "Offline mode is on, so the challenge was not fetched from the score service. Start Orsane without --offline "
    "(and switch offline mode off in the settings) to open it";

// Whether an id from outside may be asked for: one the score client can
// send as a path segment, and never one holding "/", "\" or "..", which a
// link could use to reach another of the service's addresses.
bool challenge_id_allowed(std::string_view id);

// The expiry line for `remaining` seconds until the challenge ends.
std::string expiry_text(std::int64_t remaining);

// The worker's reply as the screen keeps it: 404 is not found, another
// error is failed with its text, a challenge the service marks expired is
// expired, else it is loaded.
FetchState state_of(FetchReply reply);

// What the screen drew last frame, in pixels; a control it did not show is none.
struct ChallengeScreenLayout {
  ScreenPanelLayout panel;
  std::optional<Rect> accept;
  std::optional<Rect> sign_in;
  std::optional<Rect> mismatch;  // the platform message in place of the buttons
  std::optional<Rect> page;      // the challenge page's scroll area, as far as it shows
};

class ChallengeScreenGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  const FetchState& state() const { return state_; }
  const std::optional<ChallengeScreenLayout>& layout() const { return layout_; }
  // The clock of the expiry line; the system's unless a test sets one.
  void set_clock(std::function<orsane_highscore_api::UtcDateTime()> clock) { clock_ = std::move(clock); }
  // The clock the wait for the fetch's worker runs on; the steady clock unless a test sets one.
  void set_wait_clock(std::function<std::chrono::steady_clock::time_point()> clock) { wait_clock_ = std::move(clock); }

 private:
  void body(ScreenFrame& app);
  void challenge_page(ScreenFrame& app, const orsane_highscore_api::GetChallengeResponse& challenge);

  std::optional<challenge_threads::AwaitedReply<FetchReply>> awaiting_;
  std::optional<std::string> challenge_id_;
  FetchState state_{NotStarted{}};
  std::optional<ChallengeScreenLayout> layout_;
  bool take_focus_ = false;
  std::function<orsane_highscore_api::UtcDateTime()> clock_ = [] { return orsane_highscore_api::UtcDateTime::now(); };
  std::function<std::chrono::steady_clock::time_point()> wait_clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace orsane_ui::challenge_screen_group
