/*
 * Keeps a shared tally of how viewers did against one challenge, refreshed from a fetch function.
 * Each pass reads the wanted id from one shared value, decides whether a fetch is due, and merges
 * the result into a second shared value. Every response is judged under the challenge's win
 * condition and counted as a win, loss or tie. The remembered id and the time of the last poll
 * carry over between passes without a lock of their own, so passes must not overlap.
 */
#include "orsane_overlay/challenge_poller.hpp"

#include <algorithm>

#include <orsane_score_submission/challenge_api.hpp>
#include <tavik_foundation/log.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_overlay {

TAVIK_LOCAL_FEATURE_TOGGLE(challenge_page_base_url, "5c0e8a2f71d94b36", "https://www.orsane.example/challenge/");

namespace {

namespace hs = orsane_highscore_api;

constexpr std::string_view kTarget = "orsane::overlay_server";
constexpr std::size_t kRecentChallengers = 5;
constexpr std::chrono::seconds kPollInterval{5};

enum class Verdict : std::uint8_t { ViewerWins, ViewerLoses, Tie };

// Splits the count at three: 4 or more wins, exactly 3 ties, 0 to 2 loses.
Verdict by_categories_won(std::uint8_t categories_won) {
  if (categories_won >= 4) return Verdict::ViewerWins;
  if (categories_won < 3) return Verdict::ViewerLoses;
  return Verdict::Tie;
}

// Empty when the scores hold no energy entry, which lets the caller tell a missing value from a
// real 0.
std::optional<std::uint32_t> energy(const hs::Scores& scores) {
  const auto found = scores.values.find(hs::Score::Energy);
  if (found == scores.values.end()) return std::nullopt;
  return found->second;
}

// Unsigned 32-bit addition with wrap-around, as the service's totals are.
std::uint32_t total(const hs::Scores& scores) {
  // Unsigned overflow is well defined here: 4294967295 plus 2 gives 1. No scores at all give 0.
  std::uint32_t sum = 0;
  for (const auto& [kind, score] : scores.values) sum += score;
  return sum;
}

Verdict judge(const hs::WinCondition& condition, const hs::GetChallengeResponse& challenge,
              const hs::ChallengeResponsePublic& response) {
  using Kind = hs::WinCondition::Kind;
  switch (condition.kind()) {
    case Kind::MostCategoriesWon:
    case Kind::LowestTotal:
    case Kind::SpecificCategory: return by_categories_won(response.categories_won);
    case Kind::LowestEnergy: {
      // Lower is better, so 80 against a creator's 100 wins and 120 loses. Without a creator value
      // no viewer can win: 0 ties and anything above loses.
      const std::optional<std::uint32_t> creator = energy(challenge.original_scores);
      const std::uint32_t viewer = energy(response.scores).value_or(0);
      if (creator && viewer < *creator) return Verdict::ViewerWins;
      if (viewer > creator.value_or(0)) return Verdict::ViewerLoses;
      return Verdict::Tie;
    }
    case Kind::HighestTotal: {
      const std::uint32_t viewer = total(response.scores);
      const std::uint32_t creator = total(challenge.original_scores);
      if (viewer > creator) return Verdict::ViewerWins;
      if (viewer < creator) return Verdict::ViewerLoses;
      return Verdict::Tie;
    }
    // All or nothing: 5 categories still lose, and there is no tie.
    case Kind::BeatAllCategories: return response.categories_won >= 6 ? Verdict::ViewerWins : Verdict::ViewerLoses;
  }
  // Reached only if the kind holds a value outside the cases above.
  return Verdict::Tie;
}

std::string outcome_of(std::uint8_t categories_won) {
  switch (by_categories_won(categories_won)) {
    case Verdict::ViewerWins: return "won";
    case Verdict::Tie: return "tied";
    case Verdict::ViewerLoses: break;
  }
  return "lost";
}

std::vector<RecentChallenger> recent_challengers(const std::vector<hs::ChallengeResponsePublic>& responses) {
  std::vector<RecentChallenger> recent;
  // Walks from the back, so the last entries come first: of 7 responses it takes the 7th down to
  // the 3rd. Fewer than five are all taken.
  for (auto it = responses.rbegin(); it != responses.rend() && recent.size() < kRecentChallengers; ++it) {
    recent.push_back({it->display_name, it->gpu_name, outcome_of(it->categories_won)});
  }
  return recent;
}

}  // namespace

// Each response raises exactly one counter, so wins, losses and ties add up to the number of
// responses.
ViewerTally tally_responses(const hs::GetChallengeResponse& challenge) {
  ViewerTally tally;
  for (const hs::ChallengeResponsePublic& response : challenge.responses) {
    switch (judge(challenge.settings.win_condition, challenge, response)) {
      case Verdict::ViewerWins: ++tally.viewer_wins; break;
      case Verdict::ViewerLoses: ++tally.viewer_losses; break;
      case Verdict::Tie: ++tally.ties; break;
    }
  }
  return tally;
}

StreamerChallenge streamer_challenge_from(const hs::GetChallengeResponse& challenge, std::string_view page_base_url) {
  const ViewerTally tally = tally_responses(challenge);
  return StreamerChallenge{
      .challenge_id = challenge.challenge_id,
      .challenge_url = std::string(page_base_url) + challenge.challenge_id,
      .your_gpu = challenge.creator_gpu_name,
      .your_scores = OverlayScores::from(challenge.original_scores),
      .win_condition = win_condition_text(challenge.settings.win_condition),
      .total_responses = static_cast<std::uint32_t>(challenge.responses.size()),
      .viewer_wins = tally.viewer_wins,
      .viewer_losses = tally.viewer_losses,
      .ties = tally.ties,
      .recent_challengers = recent_challengers(challenge.responses),
  };
}

// Turns the service's error into text, so the poller handles any fetch function the same way,
// whether it calls the service or not.
ChallengeFetch score_service_fetch() {
  return [](std::string_view id) -> std::expected<hs::GetChallengeResponse, std::string> {
    auto challenge = orsane_score_submission::ChallengeApi::get_challenge(id);
    if (!challenge) return std::unexpected(challenge.error().to_string());
    return std::move(*challenge);
  };
}

ChallengePoller::ChallengePoller(std::shared_ptr<const SharedValue<std::optional<std::string>>> challenge_id,
                                 std::shared_ptr<SharedValue<std::optional<StreamerChallenge>>> tally,
                                 ChallengeFetch fetch, Clock::time_point now)
    : challenge_id_(std::move(challenge_id)),
      tally_(std::move(tally)),
      fetch_(std::move(fetch)),
      last_poll_(now - kPollInterval) {}

// Expected to be called often; most calls return without fetching. An id change takes effect on
// the next pass, not when it is set.
void ChallengePoller::pass(Clock::time_point now) {
  const std::optional<std::string> id = challenge_id_->get();
  if (!id) {
    // Runs once when the id goes away; later passes without an id leave the tally alone.
    if (remembered_id_) {
      tally_->set(std::nullopt);
      remembered_id_.reset();
      last_poll_ = now - kPollInterval;
    }
    return;
  }
  if (remembered_id_ != id) {
    // A tally of another challenge must not stay on screen under this one: its
    // address and QR code would lead viewers to the old challenge.
    if (remembered_id_) tally_->set(std::nullopt);
    remembered_id_ = id;
    // Backdating by a full interval makes the check below true at once, so a new challenge is
    // fetched in this same pass.
    last_poll_ = now - kPollInterval;
  }
  // The cast drops fractions: 4.9 s counts as 4 and waits, 5.0 s counts as 5 and polls.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_poll_).count() > 4) {
    // Set before the fetch, so a failed one also waits the full interval before the next try.
    last_poll_ = now;
    poll(*id);
  }
}

void ChallengePoller::poll(const std::string& id) {
  // Fetching happens before the tally's lock is taken, so a slow reply does not hold up its
  // readers. On failure the previous tally stays as it was.
  const auto fetched = fetch_(id);
  if (!fetched) {
    TAVIK_WARN(kTarget, "Failed to poll challenge {}: {}", id, fetched.error());
    return;
  }
  StreamerChallenge fresh = streamer_challenge_from(*fetched, challenge_page_base_url.get());
  tally_->change([&](std::optional<StreamerChallenge>& slot) {
    if (!slot) {
      slot = std::move(fresh);
    } else {
      // Only the counts and recent names change between polls. Id, address, GPU, scores and win
      // condition stay from the first result until the slot is cleared.
      slot->total_responses = fresh.total_responses;
      slot->viewer_wins = fresh.viewer_wins;
      slot->viewer_losses = fresh.viewer_losses;
      slot->ties = fresh.ties;
      slot->recent_challengers = std::move(fresh.recent_challengers);
    }
    TAVIK_DEBUG(kTarget, "Challenge poll: {} responses, {} wins, {} losses, {} ties", slot->total_responses,
                slot->viewer_wins, slot->viewer_losses, slot->ties);
  });
}

}  // namespace orsane_overlay
