#pragma once
// The overlay server's poll of the streamer's challenge: it watches the
// challenge id the render thread sets, fetches that challenge from the score
// service every five seconds (at once when the id appears or changes), counts
// how the viewers' answers did against the streamer and keeps the result as
// the shared `StreamerChallenge` tally. One poller per server, used by its
// "overlay-poll" thread only; the slots it shares are lock-guarded.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <orsane_highscore_api/challenge.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>

#include "orsane_overlay/overlay_state.hpp"
#include "orsane_overlay/shared_value.hpp"

namespace orsane_overlay {

// Address of the challenge web page, the challenge id appended. Changed only
// through the local "dev.yaml".
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> challenge_page_base_url;  // 5c0e8a2f71d94b36

struct ViewerTally {
  std::uint32_t viewer_wins = 0;
  std::uint32_t viewer_losses = 0;
  std::uint32_t ties = 0;
  friend bool operator==(const ViewerTally&, const ViewerTally&) = default;
};

// How the answers did against the streamer under the challenge's win condition.
ViewerTally tally_responses(const orsane_highscore_api::GetChallengeResponse& challenge);

// The fetched challenge as a complete tally record.
StreamerChallenge streamer_challenge_from(const orsane_highscore_api::GetChallengeResponse& challenge,
                                          std::string_view page_base_url);

using ChallengeFetch =
    std::function<std::expected<orsane_highscore_api::GetChallengeResponse, std::string>(std::string_view id)>;

// The score service's challenge call, its error as the text the log shows.
ChallengeFetch score_service_fetch();

class ChallengePoller {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPassInterval{500};

  ChallengePoller(std::shared_ptr<const SharedValue<std::optional<std::string>>> challenge_id,
                  std::shared_ptr<SharedValue<std::optional<StreamerChallenge>>> tally, ChallengeFetch fetch,
                  Clock::time_point now);

  // One pass of the loop, without its sleep: notices a new or vanished id and
  // fetches when a poll is due. Blocks for the fetch, holding no lock.
  void pass(Clock::time_point now);

 private:
  void poll(const std::string& id);

  std::shared_ptr<const SharedValue<std::optional<std::string>>> challenge_id_;
  std::shared_ptr<SharedValue<std::optional<StreamerChallenge>>> tally_;
  ChallengeFetch fetch_;
  std::optional<std::string> remembered_id_;
  Clock::time_point last_poll_;
};

}  // namespace orsane_overlay
