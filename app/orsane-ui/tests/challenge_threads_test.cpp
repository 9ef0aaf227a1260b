// The challenge request threads against the score client's stand-in service:
// each sends exactly one reply and ends, a stopped service gives one failure
// text, a screen that has gone leaves the worker to end quietly, and the
// login token goes only into the request's Bearer header, never into a log.
#include "orsane_ui/challenge_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "orsane_score_submission/testing/fake_service.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace orsane_ui::challenge_threads {
namespace {

namespace hs = orsane_highscore_api;
using orsane_score_submission::testing::BaseUrlOverride;
using orsane_score_submission::testing::FakeService;
using namespace std::chrono_literals;

// The fixture searches every captured log message for this exact text, so it has to be a string
// that no ordinary message would contain.
constexpr const char* kToken = "tok-5b1e9c";

// The answers carry c-9 while the response request names c-42, so an id that merely echoed the
// request could not pass for the service's answer.
const nlohmann::json kReplies = {
    {"create_reply",
     {{"challenge_id", "c-9"}, {"challenge_url", "https://x/c-9"}, {"expires_at", "2025-03-14T18:00:00+02:00"}}},
    {"submit_reply",
     {{"outcome", "won"},
      {"win_condition", "highest_total"},
      {"categories_won", 3},
      {"your_scores", nlohmann::json::object()},
      {"challenger_scores", nlohmann::json::object()},
      {"your_gpu_name", "a"},
      {"challenger_gpu_name", "b"}}}};

// Everything the thread started by `start` sends until its sender is gone.
template <typename Reply>
std::vector<Reply> replies_of(const std::function<void(tavik_foundation::Sender<Reply>)>& start) {
  // The only sender is moved into `start`. Were one kept here, the channel would stay connected
  // after the worker ended and the loop would run into its timeout.
  auto [sender, receiver] = tavik_foundation::channel<Reply>();
  start(std::move(sender));
  std::vector<Reply> received;
  while (true) {
    // The 60 seconds bound the wait for each single message, not the whole run. A worker that
    // neither sends nor ends fails the expectation below instead of hanging the test.
    auto next = receiver.recv_for(60s);
    if (!next) {
      EXPECT_EQ(next.error(), tavik_foundation::RecvError::Disconnected) << "the worker never ended";
      return received;
    }
    received.push_back(std::move(*next));
  }
}

std::vector<CreationReply> created() {
  return replies_of<CreationReply>([](tavik_foundation::Sender<CreationReply> sender) {
    start_creation(
        {kToken, "sub-7", hs::WinCondition::specific_category(hs::Score::Energy), hs::ChallengeDuration::OneWeek},
        std::move(sender));
  });
}

// The challenge id c-42 is expected back in the request's path, while sub-8 is expected in its
// body.
std::vector<ResponseReply> answered() {
  return replies_of<ResponseReply>([](tavik_foundation::Sender<ResponseReply> sender) {
    start_response({kToken, "c-42", "sub-8"}, std::move(sender));
  });
}

class ChallengeThreads : public ::testing::Test {
 protected:
  // The capture is shared between tests, so it is emptied first. The check in TearDown then covers
  // just the records of the test that ran, whether it passed or not.
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  void TearDown() override {
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      EXPECT_EQ(record.message.find(kToken), std::string::npos) << record_line(record);
    }
  }
};

TEST_F(ChallengeThreads, EachWorkerSendsTheServicesAnswerOnceWithTheTokenAsBearer) {
  const FakeService service(kReplies);
  const auto creation = created();
  // This has to be an ASSERT, because the following lines read element 0.
  ASSERT_EQ(creation.size(), 1U);
  ASSERT_TRUE(creation[0].has_value()) << creation[0].error();
  EXPECT_EQ(creation[0]->challenge_id, "c-9");
  EXPECT_EQ(creation[0]->challenge_url, "https://x/c-9");
  const auto response = answered();
  ASSERT_EQ(response.size(), 1U);
  ASSERT_TRUE(response[0].has_value()) << response[0].error();
  EXPECT_EQ(response[0]->outcome, hs::ChallengeOutcome::Won);
  EXPECT_EQ(response[0]->categories_won, 3);

  const auto requests = service.requests();
  // Two requests match the two rows of `expected`, which keeps the index in the loop below within
  // the array.
  ASSERT_EQ(requests.size(), 2U);
  // The rows stand in the order of the calls. That order is fixed because created() returns only
  // after its worker's sender is gone, before answered() starts the next one.
  const struct {
    const char* path;
    std::string body;
  } expected[] = {{"/v1/challenges", R"({"score_id":"sub-7","win_condition":{"specific_category":"Energy"},)"
                                     R"("duration":"one_week"})"},
                  {"/v1/challenges/c-42/responses", R"({"score_id":"sub-8"})"}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["method"], "POST");
    EXPECT_EQ(requests[i]["path"], expected[i].path);
    EXPECT_EQ(requests[i]["headers"]["Authorization"], std::string("Bearer ") + kToken);
    // The service reports the body as hexadecimal, so the comparison is byte for byte, key order
    // and spacing included. An opening brace becomes 7b, and the cast to unsigned char keeps bytes
    // above 7f from being formatted as negative numbers.
    std::string hex;
    for (const char c : expected[i].body) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    EXPECT_EQ(requests[i]["body_hex"], hex) << expected[i].body;
  }
}

// The service stops before the requests: each worker sends one failure text.
TEST_F(ChallengeThreads, AStoppedServiceGivesOneFailureTextEach) {
  // The address is copied out so that it outlives the service. When the inner scope closes, it
  // names a place where the service no longer answers.
  std::string address;
  {
    const FakeService service(kReplies);
    address = service.base_url();
  }
  const BaseUrlOverride stopped(address);
  const auto creation = created();
  ASSERT_EQ(creation.size(), 1U);
  ASSERT_FALSE(creation[0].has_value());
  EXPECT_TRUE(creation[0].error().starts_with("Network error: ")) << creation[0].error();
  const auto response = answered();
  ASSERT_EQ(response.size(), 1U);
  ASSERT_FALSE(response[0].has_value());
  EXPECT_TRUE(response[0].error().starts_with("Network error: ")) << response[0].error();
}

// The screen closed its receiver before the worker finished: the request is
// still made once, and the worker ends without a word.
TEST_F(ChallengeThreads, AWorkerWhoseScreenHasGoneEndsQuietly) {
  const FakeService service(kReplies);
  {
    // The receiver is moved into a scope of its own and destroyed there, so it is already gone
    // when the worker gets its sender.
    auto channel = tavik_foundation::channel<CreationReply>();
    {
      auto gone = std::move(channel.receiver);
    }
    run_creation({kToken, "sub-7", {}, hs::ChallengeDuration::OneHour}, std::move(channel.sender));
  }
  {
    auto channel = tavik_foundation::channel<ResponseReply>();
    {
      auto gone = std::move(channel.receiver);
    }
    run_response({kToken, "c-42", "sub-8"}, std::move(channel.sender));
  }
  // The count is read without any waiting, so both requests must have been recorded by the time
  // the two run_ calls return.
  EXPECT_EQ(service.requests().size(), 2U);
}

}  // namespace
}  // namespace orsane_ui::challenge_threads
