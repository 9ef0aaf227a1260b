/*
 * Drives submit_chunked with generated runs and compares what the fake service recorded with the
 * bytes that went in. An upload is a start request with the first chunk, a part request for each
 * further full chunk, and an end request with the part ids and the remaining bytes. Waits go
 * through an injected function, so the retry tests take no real time. The later tests cover the
 * helpers around an upload: the token's destination, the error texts and the link to the result
 * page.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <orsane_score_submission/chunked.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "orsane_score_submission/testing/fake_service.hpp"

namespace orsane_score_submission {
namespace {

using tavik_foundation::testing::capture_logs;
using testing::FakeService;

// Digest of a byte range as 64 lowercase hex digits, for comparison with the digests the service
// records. The check is an EXPECT because the ASSERT macros return without a value and cannot be
// used in a function that returns a string.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Gives the same bytes on each call, from a linear congruential generator with a fixed seed. The
// content varies along the run, so chunks sent in the wrong order or cut at the wrong place give
// other digests.
std::vector<std::uint8_t> run_of(std::size_t size) {
  std::vector<std::uint8_t> run(size);
  std::uint32_t state = 0x12345678;
  for (auto& byte : run) {
    state = state * 1664525U + 1013904223U;
    // The top byte is used because the low bits of such a generator repeat quickly: the lowest
    // eight have a period of at most 256.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return run;
}

// Stands in for the real sleep and notes the waits asked for. The returned function holds a
// pointer to this object, so the object must outlive it and stay where it is.
struct RecordedSleeps {
  std::vector<std::chrono::seconds> waits;
  Sleep sleep() {
    return [this](std::chrono::seconds wait) { waits.push_back(wait); };
  }
};

constexpr std::string_view kToken = "tok-secret-123";

// With three full chunks and a tail of 10,485,760 bytes, 104,857,600 bytes split into 30 + 30 + 30
// + 10 MiB. The first chunk travels in the start request, the next two as parts and the tail in
// the end request.
TEST(SubmitChunked, HundredMebibytesGoAsStartTwoPartsAndEndWithATenMebibyteTail) {
  const FakeService service(nlohmann::json{{"achievements", {"FirstSteps", "firststeps", "Director"}}});
  const std::vector<std::uint8_t> run = run_of(104'857'600);
  RecordedSleeps sleeps;

  const auto result = submit_chunked(kToken, run, sleeps.sleep());

  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_EQ(result->id, "sub-1");
  const std::vector<std::uint32_t> codes = [&] {
    std::vector<std::uint32_t> out;
    for (auto achievement : orsane_highscore_api::achievements_from_names(result->newly_unlocked_achievements)) {
      out.push_back(achievement.code);
    }
    return out;
  }();
  // Three names give two codes, so "firststeps" in lower case adds none of its own. The comparison
  // also fixes their order.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{1, 43}));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4U);
  // The id is chosen by the service, so it is taken from the recorded reply and then looked for in
  // the later paths.
  const std::string upload = requests[0]["reply"]["upload_id"];
  const std::span<const std::uint8_t> all(run);
  EXPECT_EQ(requests[0]["path"], "/v0/submit-chunked-start");
  EXPECT_EQ(requests[0]["length"], kChunkBytes);
  EXPECT_EQ(requests[0]["sha256"], sha256_hex(all.subspan(0, kChunkBytes)));
  // Part numbers begin at 1 because chunk 0 went with the start; part 2 therefore begins at byte 2
  // * kChunkBytes.
  for (std::size_t part = 1; part <= 2; ++part) {
    EXPECT_EQ(requests[part]["path"], "/v0/submit-chunked-part/" + upload + "/" + std::to_string(part));
    EXPECT_EQ(requests[part]["length"], kChunkBytes);
    EXPECT_EQ(requests[part]["sha256"], sha256_hex(all.subspan(part * kChunkBytes, kChunkBytes)));
  }
  const auto& end = requests[3];
  EXPECT_EQ(end["path"], "/v3/submit-chunked-end/" + upload);
  // One id from the start reply and one from each of the two parts. They must come back in the
  // form in which they were issued.
  EXPECT_EQ(end["end_ids"].size(), 3U);
  EXPECT_TRUE(end["end_ids_as_issued"].get<bool>());
  EXPECT_EQ(end["tail_length"], 10'485'760);
  EXPECT_EQ(end["tail_sha256"], sha256_hex(all.subspan(3 * kChunkBytes)));
  for (const auto& request : requests) {
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + std::string(kToken));
    EXPECT_FALSE(request["headers"].contains("Content-Type")) << request["path"];
  }
  EXPECT_TRUE(sleeps.waits.empty());
}

TEST(SubmitChunked, EmptyRunSendsAnEmptyStartAndAnEndOfOneIdWithoutTail) {
  const FakeService service;
  RecordedSleeps sleeps;

  const auto result = submit_chunked(kToken, {}, sleeps.sleep());

  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_TRUE(result->newly_unlocked_achievements.empty());
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2U);
  // A start is sent even when there is nothing to upload, because its reply supplies the upload id
  // and the first part id that the end request needs.
  EXPECT_EQ(requests[0]["length"], 0);
  const std::string first = requests[0]["reply"]["first_part_id"];
  const std::string json = "[\"" + first + "\"]";
  // The end body opens with the length of the JSON list as four bytes, lowest first. A list of 40
  // characters gives 28 00 00 00 in hex. Only the first byte is filled in, which holds while the
  // list is shorter than 256 characters.
  std::string expected = {static_cast<char>(json.size()), 0, 0, 0};
  expected += json;
  std::string expected_hex;
  for (const char c : expected) expected_hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  // Equality of the whole body also shows that no tail follows the list.
  EXPECT_EQ(requests[1]["body_hex"], expected_hex);
}

TEST(SubmitChunked, ExactlyOneChunkHasNoTailAndOneByteMoreMovesIntoTheEnd) {
  struct Case {
    std::size_t size;
    std::size_t tail;
  };
  // The two sides of the boundary. Neither run needs a part request: a single byte beyond the
  // first chunk is not a full chunk and goes into the end request.
  for (const Case& c : {Case{kChunkBytes, 0}, Case{kChunkBytes + 1, 1}}) {
    const FakeService service;
    const std::vector<std::uint8_t> run = run_of(c.size);
    ASSERT_TRUE(submit_chunked(kToken, run, [](auto) {}).has_value());
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2U) << c.size;
    EXPECT_EQ(requests[0]["length"], kChunkBytes);
    EXPECT_EQ(requests[1]["end_ids"].size(), 1U);
    EXPECT_EQ(requests[1]["tail_length"], c.tail);
  }
}

TEST(SubmitChunked, AnErrorStatusIsTriedOnceAndA409ReadsAsAlreadySubmitted) {
  struct Case {
    std::string method_prefix;
    int status;
    // How many requests the service should have seen: one when the start fails, two when the start
    // succeeds and the end fails. A higher number would mean that an error status was retried.
    std::size_t requests;
    std::string text_start;
  };
  const std::vector<Case> cases{
      {"/v0/submit-chunked-start", 500, 1,
       "Could not submit results, error: HTTP status 500 for url (http://127.0.0.1:"},
      {"/v3/submit-chunked-end/", 409, 2, "Results have already been submitted."},
  };
  for (const Case& c : cases) {
    const FakeService service(nlohmann::json{
        {"rules", {{{"method", "POST"}, {"prefix", c.method_prefix}, {"status", c.status}, {"body", "nope"}}}}});
    RecordedSleeps sleeps;
    const auto result = submit_chunked(kToken, run_of(100), sleeps.sleep());
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(result.error().kind(), ChunkedSubmitError::Kind::NetworkError);
    EXPECT_EQ(result.error().http_error()->status_code(), c.status);
    EXPECT_EQ(result.error().http_error()->reply_body(), "nope");
    EXPECT_EQ(service.requests().size(), c.requests);
    EXPECT_TRUE(sleeps.waits.empty());
    // Wraps the error as a caller would, to check the final text. Only the start of it is
    // compared, because the address continues with a port that is not known beforehand.
    EXPECT_TRUE(SubmissionError::submission_failed(result.error()).to_string().starts_with(c.text_start))
        << SubmissionError::submission_failed(result.error()).to_string();
  }
}

TEST(SubmitChunked, AnUnreachableServiceIsTriedFourTimesWithGrowingWaits) {
  const testing::BaseUrlOverride base("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  auto& logs = capture_logs();
  // The capture is held by reference and may already contain records, so it is emptied before the
  // call under test.
  logs.clear();
  RecordedSleeps sleeps;

  const auto result = submit_chunked(kToken, run_of(10), sleeps.sleep());

  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().kind(), ChunkedSubmitError::Kind::NetworkError);
  EXPECT_EQ(result.error().http_error()->kind(), HttpError::Kind::Transport);
  // Four attempts have three gaps, and no wait follows the last failure.
  EXPECT_EQ(sleeps.waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                             std::chrono::seconds(4)}));
  std::vector<std::string> messages;
  for (const auto& record : logs.records()) {
    if (record.target != kLogTarget) continue;
    EXPECT_EQ(record.level, tavik_foundation::log::Level::Warn);
    // The token must not appear in a log line, not even in one that reports the failed request.
    EXPECT_EQ(record.message.find(kToken), std::string::npos) << record.message;
    // The rest of this message holds the address with its changing port, so it is shortened to a
    // fixed text before the list is compared.
    messages.push_back(record.message.starts_with("Transient error: error sending request for url (")
                           ? "Transient error"
                           : record.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Transient error", "Retrying request (attempt 2/4), waiting 1s",
                                                "Transient error", "Retrying request (attempt 3/4), waiting 2s",
                                                "Transient error", "Retrying request (attempt 4/4), waiting 4s",
                                                "Transient error"}));
  EXPECT_TRUE(SubmissionError::submission_failed(result.error())
                  .to_string()
                  .starts_with("Could not submit results, error: error sending request for url (http://127.0.0.1:"));
}

TEST(SubmitChunked, AStartReplyWithoutFirstPartIdEndsTheUpload) {
  const FakeService service(nlohmann::json{{"rules",
                                            {{{"method", "POST"},
                                              {"prefix", "/v0/submit-chunked-start"},
                                              {"status", 200},
                                              {"body", R"({"upload_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}}}});
  const auto result = submit_chunked(kToken, run_of(10), [](auto) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ChunkedSubmitError::Kind::Other);
  // The text for the user gives only the step that failed; the missing field is named in the
  // cause.
  EXPECT_EQ(result.error().to_string(), "Couldn't parse server response for chunked submit start");
  EXPECT_NE(result.error().cause().find("missing field `first_part_id`"), std::string::npos) << result.error().cause();
  // Without the first part id no valid end request can be built, so the upload stops after the
  // start.
  EXPECT_EQ(service.requests().size(), 1U);
}

TEST(SubmitChunked, TheTokenIsNeverSentOverPlainHttpToAnotherHost) {
  const FakeService service;  // listening, but not where the address points
  const testing::BaseUrlOverride base("http://score.example");
  const auto result = submit_chunked(kToken, run_of(10), [](auto) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ChunkedSubmitError::Kind::Other);
  // The refusal explains itself by the address and must not quote the token.
  EXPECT_EQ(result.error().cause().find(kToken), std::string::npos);
  EXPECT_TRUE(service.requests().empty());
}

TEST(TokenDestination, HttpsAnywhereAndPlainHttpOnlyToLoopback) {
  struct Case {
    std::string_view base;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"https://api.orsane.example", true},
           {"https://api.orsane.example:8443", true},
           {"http://127.0.0.1:8080", true},
           {"http://localhost", true},
           {"http://[::1]:9000", true},
           {"http://api.orsane.example", false},
           {"http://127.0.0.1.evil.example", false},
           {"http://localhost@evil.example", false},
           {"https://user@evil.example", false},
           {"ftp://127.0.0.1", false},
           {"127.0.0.1:80", false},
       }) {
    EXPECT_EQ(check_token_destination(c.base).has_value(), c.allowed) << c.base;
  }
}

TEST(SubmissionError, TextsNameTheFailure) {
  EXPECT_EQ(SubmissionError::file_read_failed("/runs/a.orsane", "No such file").to_string(),
            "Could not read /runs/a.orsane, error No such file");
  EXPECT_EQ(SubmissionError::result_retrieval_failed("missing field `id`").to_string(),
            "Could not parse server response, error missing field `id`");
  // The cause "x" must not appear in this text; debug_string below is where a cause is shown.
  EXPECT_EQ(SubmissionError::submission_failed(ChunkedSubmitError::other("Couldn't parse server response for chunked "
                                                                         "submit end",
                                                                         "x"))
                .to_string(),
            "Could not submit results, error: Couldn't parse server response for chunked submit end");
  EXPECT_EQ(ChunkedSubmitError::other("context", "cause").debug_string(), "Other(context: cause)");
}

TEST(SubmissionStatus, LinkOnlyForAnIdAndDoneWithoutResultOtherwise) {
  // The expected links are built from the current setting, so the test does not repeat its value.
  // It does need that value to be an https address, as otherwise no link is given.
  const std::string base = hall_of_fame_results_url.get();
  const struct {
    const char* what;
    SubmissionStatus::State state;
    std::optional<std::string> link;
    // Not simply the opposite of having a link: a pending submission has neither a link nor an
    // end.
    bool done_without_result;
  } cases[] = {
      {"in progress", SubmissionStatus::Pending{}, std::nullopt, false},
      {"failed", SubmissionStatus::Failed{"No remote response"}, std::nullopt, true},
      {"stored without a page", SubmissionStatus::Submitted{"", {7}}, std::nullopt, true},
      {"submitted", SubmissionStatus::Submitted{"65f0c1aa", {}}, base + "=65f0c1aa", false},
      {"id from the reply is encoded", SubmissionStatus::Submitted{"a&b=c d", {}}, base + "=a%26b%3Dc%20d", false},
  };
  for (const auto& c : cases) {
    SubmissionStatus status;
    status.set(c.state);
    EXPECT_EQ(result_page_link(status), c.link) << c.what;
    EXPECT_EQ(submission_done_without_result(status), c.done_without_result) << c.what;
  }
}

// The link is handed to the browser and to the share posts: only on an
// https site, whatever the setting says.
TEST(SubmissionStatus, TheLinkLiesOnlyOnAnHttpsSite) {
  const struct {
    const char* base;
    bool linked;
  } cases[] = {
      {"https://www.example.org/hall-of-fame-results?id", true},
      {"http://www.example.org/hall-of-fame-results?id", false},
      {"https://?id", false},
      {"https://user@www.example.org/r?id", false},
      {"https://www.example.org/r?id x", false},
  };
  SubmissionStatus status;
  // One status serves all cases, because result_page_link reads the setting anew on each call.
  status.set(SubmissionStatus::Submitted{"65f0", {}});
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so each case sees its own address.
    const testing::SettingOverride base(hall_of_fame_results_url, c.base);
    const std::optional<std::string> link = result_page_link(status);
    EXPECT_EQ(link.has_value(), c.linked) << c.base;
    if (link) {
      EXPECT_EQ(*link, std::string(c.base) + "=65f0");
    }
  }
}

}  // namespace
}  // namespace orsane_score_submission
