/*
 * Sends the two challenge requests, one that creates a challenge and one that answers it, each on
 * its own detached thread. A start function sets up the HTTP client on the caller's thread, then
 * moves the job and the reply sender into the new thread. There the matching run function waits
 * for the API call and sends back the answer or the error as text.
 */
#include "orsane_ui/challenge_threads.hpp"

#include <thread>
#include <utility>

#include "orsane_score_submission/challenge_api.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_http_client/http_client.hpp"

namespace orsane_ui::challenge_threads {

namespace {

using orsane_score_submission::ChallengeApi;

// The answer, or the failure as the text the screens show.
template <typename Answer, typename Error>
std::expected<Answer, std::string> reply_of(std::expected<Answer, Error> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(*result);
}

}  // namespace

// Built from the client's default limits, so it follows them if they change; the extra thirty
// seconds are slack beyond both timeouts.
std::chrono::steady_clock::duration worker_time_limit() {
  const tavik_http_client::HttpLimits limits;
  return limits.connect_timeout + limits.overall_timeout + std::chrono::seconds(30);
}

void run_creation(CreationJob job, tavik_foundation::Sender<CreationReply> reply) {
  // A closed receiver (the screen has gone) drops the reply.
  (void)reply.send(
      reply_of(ChallengeApi::create_challenge(job.access_token, job.score_id, job.win_condition, job.duration)));
}

void run_response(ResponseJob job, tavik_foundation::Sender<ResponseReply> reply) {
  (void)reply.send(reply_of(ChallengeApi::submit_challenge_response(job.access_token, job.challenge_id, job.score_id)));
}

void start_creation(CreationJob job, tavik_foundation::Sender<CreationReply> reply) {
  tavik_http_client::initialise();
  // Nothing joins this thread, so it must own all it uses; mutable lets it move the captures on.
  std::thread([job = std::move(job), reply = std::move(reply)]() mutable {
    tavik_foundation::set_current_thread_name("challenge-create");
    run_creation(std::move(job), std::move(reply));
  }).detach();
}

void start_response(ResponseJob job, tavik_foundation::Sender<ResponseReply> reply) {
  tavik_http_client::initialise();
  std::thread([job = std::move(job), reply = std::move(reply)]() mutable {
    tavik_foundation::set_current_thread_name("challenge-reply");
    run_response(std::move(job), std::move(reply));
  }).detach();
}

}  // namespace orsane_ui::challenge_threads
