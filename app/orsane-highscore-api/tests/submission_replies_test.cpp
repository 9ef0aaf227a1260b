/*
 * Pins down what the readers of the submission replies accept and refuse. Most tests feed JSON
 * text to `from_json` and check the record, or just that an error came back; the achievement test
 * goes through the table of names and codes in both directions. The tests share no state, so their
 * order does not matter.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <orsane_highscore_api/submission_replies.hpp>

#include <string>
#include <vector>

namespace orsane_highscore_api {
namespace {

namespace rj = record_json;

// Absent and null differ: a missing list reads as empty, while an explicit null is an error. The
// `score` and `message` members do not hinder reading, and only whitespace may follow the object.
TEST(SubmitResponse, AchievementListIsEmptyOnlyWhenAbsent) {
  const auto absent = rj::from_json<SubmitResponse>(R"({"id":"65f0","score":12,"message":{"a":[1]}})");
  ASSERT_TRUE(absent.has_value()) << absent.error().to_string();
  EXPECT_EQ(*absent, (SubmitResponse{"65f0", {}}));
  EXPECT_FALSE(rj::from_json<SubmitResponse>(R"({"id":"65f0","newly_unlocked_achievements":null})"));
  EXPECT_FALSE(rj::from_json<SubmitResponse>(R"({"id":7})"));
  EXPECT_FALSE(rj::from_json<SubmitResponse>(R"({"id":"a","id":"a"})"));
  EXPECT_FALSE(rj::from_json<SubmitResponse>(R"({"id":"a"} {})"));
  EXPECT_TRUE(rj::from_json<SubmitResponse>("{\"id\":\"a\"}\r\n \t"));
}

TEST(Achievement, NamesConvertByExactSpellingInListOrder) {
  // `firststeps` differs in case, so it is dropped without an error and three names give two
  // codes.
  const std::vector<Achievement> codes = achievements_from_names({"FirstSteps", "firststeps", "Director"});
  EXPECT_EQ(codes, (std::vector<Achievement>{{1}, {43}}));
  EXPECT_TRUE(achievements_from_names({}).empty());
  struct Case {
    std::string_view name;
    std::uint32_t code;
  };
  for (const Case& c : {Case{"ThePinnacle", 15}, Case{"NewYearBenchmarker", 104}, Case{"EternalBenchmarker", 6},
                        Case{"AllRounder", 25}, Case{"WattWatcher", 34}, Case{"MarathonRunner", 75}}) {
    ASSERT_EQ(Achievement::from_name(c.name), Achievement{c.code}) << c.name;
    EXPECT_EQ(Achievement{c.code}.name(), c.name);
  }
  EXPECT_EQ(Achievement::from_name(""), std::nullopt);
  // A code without a name gives an empty string, whereas an unknown name gives no value at all.
  EXPECT_EQ(Achievement{7}.name(), "");
}

TEST(ChunkedReplies, UuidsReadInEveryServiceSpellingAndNothingElse) {
  const Uuid id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  for (const std::string_view spelling :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8"}) {
    const auto read = rj::from_json<ChunkedSubmitStartResponse>(
        fmt::format(R"({{"upload_id":"{}","first_part_id":"{}"}})", spelling, spelling));
    ASSERT_TRUE(read.has_value()) << spelling << ": " << read.error().to_string();
    EXPECT_EQ(read->upload_id, id);
    EXPECT_EQ(read->first_part_id, id);
  }
  EXPECT_FALSE(rj::from_json<ChunkedSubmitStartResponse>(
      R"({"upload_id":5,"first_part_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"));
  // The part reply reads although its `upload_id` is no UUID; the start reply above needs one
  // there.
  const auto part =
      rj::from_json<ChunkedSubmitPartResponse>(R"({"upload_id":"x","part_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})");
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->part_id, id);
}

}  // namespace
}  // namespace orsane_highscore_api
