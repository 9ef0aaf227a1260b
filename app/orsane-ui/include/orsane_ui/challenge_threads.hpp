#pragma once
// The score screen's challenge requests, each on a short-lived thread of its
// own so that the screen never waits for the score service: creating a
// challenge from a submitted run, and answering a challenge with one. A
// worker takes its job, makes the one request, sends one reply (the decoded
// answer or the failure's display text) and ends; a reply whose receiver is
// gone is dropped. No retry. The job is moved into the thread; only the
// channel is shared with the screen, which polls its receiving end.

#include <chrono>
#include <expected>
#include <optional>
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

// How long the screens wait for a worker: the score client's own limits on
// connecting and on the whole transfer, and a margin. A worker still silent
// after that is given up; its late reply is dropped with the receiver.
std::chrono::steady_clock::duration worker_time_limit();

// Why a wait ended without the worker's reply.
inline constexpr const char* kWorkerEndedSilently = "The request ended without an answer";
inline constexpr const char* kWorkerTimedOut = "The request took too long and was given up";

// A worker's reply being waited for, and the moment it is given up.
template <typename Reply>
struct AwaitedReply {
  tavik_foundation::Receiver<Reply> receiver;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + worker_time_limit();
};

// One look, without waiting: none while the worker may still answer; else
// its reply, or (as the error) the text of a worker that ended without one
// or outlived `deadline`.
template <typename Reply>
std::optional<std::expected<Reply, std::string>> poll_reply(AwaitedReply<Reply>& awaited,
                                                            std::chrono::steady_clock::time_point now) {
  auto received = awaited.receiver.try_recv();
  if (received) return std::expected<Reply, std::string>(std::move(*received));
  if (received.error() == tavik_foundation::RecvError::Disconnected) {
    return std::expected<Reply, std::string>(std::unexpected(std::string(kWorkerEndedSilently)));
  }
  if (now >= awaited.deadline) return std::expected<Reply, std::string>(std::unexpected(std::string(kWorkerTimedOut)));
  return std::nullopt;
}

// The worker bodies, run on the calling thread.
void run_creation(CreationJob job, tavik_foundation::Sender<CreationReply> reply);
void run_response(ResponseJob job, tavik_foundation::Sender<ResponseReply> reply);

// Each starts one detached thread running its worker body. The HTTP client's
// process-wide set-up is done first on the calling thread, since a detached
// worker may still be starting when the program ends.
void start_creation(CreationJob job, tavik_foundation::Sender<CreationReply> reply);
void start_response(ResponseJob job, tavik_foundation::Sender<ResponseReply> reply);

}  // namespace orsane_ui::challenge_threads
