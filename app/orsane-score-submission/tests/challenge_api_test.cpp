/*
 * Runs ChallengeApi against a local fake service and checks both the values it returns and the
 * requests it sent. A test first builds a FakeService from JSON that sets its replies, then makes
 * the call, then reads the recorded requests. The calls take no address, so the service or a
 * BaseUrlOverride has to be in place beforehand and stay alive until they return. Failures are
 * told apart by the variant inside ChallengeApiError or by its text.
 */
#include <gtest/gtest.h>

#include <orsane_score_submission/challenge_api.hpp>

#include <string>
#include <vector>

#include "orsane_score_submission/testing/fake_service.hpp"

namespace orsane_score_submission {
namespace {

namespace hs = orsane_highscore_api;
using testing::FakeService;

// The body goes as hex so that it may hold bytes that are not UTF-8.
nlohmann::json error_rule(std::string method, std::string prefix, int status, std::string_view body) {
  // Two digits for each byte. The cast keeps a byte such as 0xff at "ff"; as a negative char it
  // would be formatted with a minus sign.
  std::string hex;
  for (const char c : body) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return {{"method", method}, {"prefix", prefix}, {"status", status}, {"body_hex", hex}};
}

// The win condition stands beside the settings and not in them, and created_at carries an offset
// while expires_at is in UTC; the fetch test relies on both.
const nlohmann::json kChallenge = nlohmann::json::parse(R"({
  "challenge_id": "c-42", "creator_display_name": "Ada", "creator_gpu_name": "Radeon",
  "settings": {"renderer": "RayTracing", "mode": "Inline", "kind": "Official",
               "graphics": {"shadow_quality": "High", "reflection_quality": "High", "gi_quality": "High",
                            "ic_quality": "High", "path_tracer_spp": "One", "path_tracer_bounces": "Two"},
               "run_type": "Desktop", "platform": "Desktop", "render_resolution": [1920, 1080],
               "render_resolution_scale": 1.0, "benchmark_speed": "One"},
  "win_condition": {"specific_category": "Energy"},
  "original_scores": {"RayTracing": 3125},
  "created_at": "2025-03-07T18:04:59+02:00", "expires_at": "2025-03-14T16:04:59Z",
  "responses": [], "is_expired": false})");

TEST(ChallengeApi, FetchReadsTheChallengeWithoutCredentials) {
  const FakeService service(nlohmann::json{{"challenge", kChallenge}});
  const auto challenge = ChallengeApi::get_challenge("c-42");
  ASSERT_TRUE(challenge.has_value()) << challenge.error().to_string();
  EXPECT_EQ(challenge->win_condition, hs::WinCondition::specific_category(hs::Score::Energy));
  // The settings in the reply name no win condition, so this is the default, and the challenge's
  // own condition must not show up here.
  EXPECT_EQ(challenge->settings.win_condition.kind(), hs::WinCondition::Kind::MostCategoriesWon);
  // 18:04:59 at +02:00 is 16:04:59 in UTC.
  EXPECT_EQ(challenge->created_at, hs::UtcDateTime::from_civil(2025, 3, 7, 16, 4, 59));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/v1/challenges/c-42");
  // Fetching takes no token, so the header must be absent and not merely empty.
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
}

TEST(ChallengeApi, ErrorStatusesAndUnreadableRepliesGiveTheScreensTexts) {
  const std::string html = "<html><body>Not Found</body></html>";
  struct Case {
    nlohmann::json rule;
    // A plain function pointer is enough because the lambdas capture nothing. They call error()
    // directly, which is valid only on a failed result, so a case's rule must make its call fail.
    std::string (*call)();
    std::string text;
  };
  // The expected texts follow from the bodies byte by byte. The lone 0xff turns into U+FFFD, which
  // is EF BF BD in UTF-8. In the 502 case CR, LF and ESC each become a space, giving three in a
  // row, and the final DEL gives one more. In the long body 1023 letters and a two-byte character
  // make 1025 bytes, one over the 1024 limit, so the cut falls at 1023.
  const std::vector<Case> cases{
      {error_rule("GET", "/v1/challenges/", 404, html),
       [] { return ChallengeApi::get_challenge("gone").error().to_string(); }, "API error: 404 - " + html},
      {error_rule("GET", "/v1/challenges/", 500, ""),
       [] { return ChallengeApi::get_challenge("x").error().to_string(); }, "API error: 500 - "},
      {error_rule("GET", "/v1/challenges/", 403, "bad \xff byte"),
       [] { return ChallengeApi::get_challenge("x").error().to_string(); }, "API error: 403 - bad \xEF\xBF\xBD byte"},
      // Control characters would steer a terminal or break the error's line.
      {error_rule("GET", "/v1/challenges/", 502, "down\r\n\x1b[31mred\x7f"),
       [] { return ChallengeApi::get_challenge("x").error().to_string(); }, "API error: 502 - down   [31mred "},
      // A long body shows its first KiB, cut before a character that would not fit whole.
      {error_rule("GET", "/v1/challenges/", 500, std::string(1023, 'a') + "\xC3\xA9" + std::string(4000, 'b')),
       [] { return ChallengeApi::get_challenge("x").error().to_string(); },
       "API error: 500 - " + std::string(1023, 'a')},
      {[] {
         nlohmann::json rule = error_rule("GET", "/v1/challenges/", 413, "x");
         // The one-byte body is repeated until it is a single byte over the limit. The status must
         // survive while the text falls back to "Unknown error".
         rule["repeat"] = kMaxReplyBytes + 1;
         return rule;
       }(),
       [] { return ChallengeApi::get_challenge("x").error().to_string(); }, "API error: 413 - Unknown error"},
      {error_rule("GET", "/v1/challenges/", 200, "<html>fine</html>"),
       [] { return ChallengeApi::get_challenge("x").error().to_string(); },
       "Parse error: Failed to parse get challenge response"},
      {error_rule("POST", "/v1/challenges", 200, R"({"challenge_id":"c"})"),
       [] { return ChallengeApi::create_challenge("t", "s", {}, hs::ChallengeDuration::OneHour).error().to_string(); },
       "Parse error: Failed to parse create challenge response"},
      {error_rule("POST", "/v1/challenges/", 200, "[1,2]"),
       [] { return ChallengeApi::submit_challenge_response("t", "c", "s").error().to_string(); },
       "Parse error: Failed to parse submit challenge response"},
  };
  for (const Case& c : cases) {
    // A new service for each case, so that no rule from an earlier case can answer, as many share
    // the same prefix.
    const FakeService service(nlohmann::json{{"rules", {c.rule}}});
    EXPECT_EQ(c.call(), c.text);
  }
}

TEST(ChallengeApi, A404FetchIsAnApiErrorTheScreenCanRecognise) {
  const FakeService service(nlohmann::json{{"rules", {error_rule("GET", "/v1/challenges/", 404, "missing")}}});
  const auto result = ChallengeApi::get_challenge("gone");
  ASSERT_FALSE(result.has_value());
  // The status is reachable as a number, so a caller can recognise a missing challenge without
  // searching the error text.
  const auto* api = std::get_if<ChallengeApiError::Api>(&result.error().value());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->status, 404);
  EXPECT_EQ(api->message, "missing");
}

TEST(ChallengeApi, CreateSendsTheTokenAndTheExactBody) {
  const FakeService service(nlohmann::json{
      {"create_reply",
       {{"challenge_id", "c-9"}, {"challenge_url", "https://x/c-9"}, {"expires_at", "2025-03-14T18:00:00+02:00"}}}});
  const auto created = ChallengeApi::create_challenge(
      "tok", "sub-7", hs::WinCondition::specific_category(hs::Score::Energy), hs::ChallengeDuration::OneWeek);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->challenge_id, "c-9");
  // 18:00 at +02:00 is 16:00 in UTC.
  EXPECT_EQ(created->expires_at, hs::UtcDateTime::from_civil(2025, 3, 14, 16, 0, 0));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["path"], "/v1/challenges");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer tok");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
  const std::string body =
      R"({"score_id":"sub-7","win_condition":{"specific_category":"Energy"},"duration":"one_week"})";
  std::string hex;
  for (const char c : body) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  // Comparing the bytes as hex pins the order of the fields and the lack of spaces, which a
  // comparison of parsed JSON would let pass.
  EXPECT_EQ(requests[0]["body_hex"], hex);
}

TEST(ChallengeApi, OutsideIdsAreEscapedIntoThePathOrRefused) {
  const FakeService service(nlohmann::json{{"challenge", kChallenge},
                                           {"submit_reply",
                                            {{"outcome", "won"},
                                             {"win_condition", "highest_total"},
                                             {"categories_won", 3},
                                             {"your_scores", nlohmann::json::object()},
                                             {"challenger_scores", nlohmann::json::object()},
                                             {"your_gpu_name", "a"},
                                             {"challenger_gpu_name", "b"}}}});
  // Slash, question mark and hash would each change how the URL is split, so they have to arrive
  // escaped. The dots inside remain as they are, since with the slashes escaped they are no path
  // step of their own.
  ASSERT_TRUE(ChallengeApi::get_challenge("a/../b?c#d").has_value());
  const auto answered = ChallengeApi::submit_challenge_response("tok", "../admin", "sub/1");
  ASSERT_TRUE(answered.has_value()) << answered.error().to_string();
  EXPECT_EQ(answered->outcome, hs::ChallengeOutcome::Won);
  // An empty id, the two path steps, a space and a line break: all are turned down by the rules of
  // encode_id_segment.
  for (const std::string_view refused : {"", "..", ".", "a b", "x\ny"}) {
    const auto result = ChallengeApi::get_challenge(refused);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<ChallengeApiError::InvalidRequest>(result.error().value())) << refused;
  }
  const auto requests = service.requests();
  // Two requests for seven calls: the five refused ids never reached the service.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0]["path"], "/v1/challenges/a%2F..%2Fb%3Fc%23d");
  EXPECT_EQ(requests[1]["path"], "/v1/challenges/..%2Fadmin/responses");
  // In the body the id keeps its slash; only ids placed in the path are percent-encoded.
  EXPECT_EQ(requests[1]["body_hex"], "7b2273636f72655f6964223a227375622f31227d");  // {"score_id":"sub/1"}
}

TEST(ChallengeApi, TheTokenStaysOffPlainHttpAndUnreachableServicesAreNetworkErrors) {
  {
    // The inner block ends this override before the next one is made.
    const testing::BaseUrlOverride base("http://score.example");
    const auto result = ChallengeApi::create_challenge("tok", "s", {}, hs::ChallengeDuration::Forever);
    ASSERT_FALSE(result.has_value());
    // InvalidRequest and not Network: the address is refused before a connection is tried, so the
    // test does not depend on whether the host exists.
    EXPECT_TRUE(std::holds_alternative<ChallengeApiError::InvalidRequest>(result.error().value()));
  }
  // A loopback port where nothing listens makes the connection itself fail.
  const testing::BaseUrlOverride base("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  const auto result = ChallengeApi::get_challenge("c");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<ChallengeApiError::Network>(result.error().value()));
  EXPECT_TRUE(result.error().to_string().starts_with("Network error: ")) << result.error().to_string();
}

}  // namespace
}  // namespace orsane_score_submission
