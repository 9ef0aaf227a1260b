#pragma once
// The score screen's challenge requests, each on a short-lived thread of its
// own so that the screen never waits for the score service: creating a
// challenge from a submitted run, and answering a challenge with one. A
// worker takes its job, makes the one request, sends one reply (the decoded
// answer or the failure's display text) and ends; a reply whose receiver is
// gone is dropped. No retry. The job is moved into the thread; only the
// channel is shared with the screen, which polls its receiving end.

#include <expected>
#include <string>

#include <orsane_highscore_api/challenge.hpp>

#include "tavik_foundation/channel.hpp"

namespace orsane_ui::challenge_threads {

using CreationReply = std::expected<orsane_highscore_api::CreateChallengeResponse, std::string>;
using ResponseReply = std::expected<orsane_highscore_api::SubmitChallengeResponseResult, std::string>;

struct CreationJob {
  std::string access_token{};
  std::string score_id{};  // the submitted run the challenge is made from
  orsane_highscore_api::WinCondition win_condition{};
  orsane_highscore_api::ChallengeDuration duration{};
};

struct ResponseJob {
  std::string access_token{};
  std::string challenge_id{};
  std::string score_id{};  // the submitted run that answers the challenge
};

// The worker bodies, run on the calling thread.
void run_creation(CreationJob job, tavik_foundation::Sender<CreationReply> reply);
void run_response(ResponseJob job, tavik_foundation::Sender<ResponseReply> reply);

// Each starts one detached thread running its worker body.
void start_creation(CreationJob job, tavik_foundation::Sender<CreationReply> reply);
void start_response(ResponseJob job, tavik_foundation::Sender<ResponseReply> reply);

}  // namespace orsane_ui::challenge_threads
