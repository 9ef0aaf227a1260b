/*
 * Pins down the JSON forms of challenge settings, win conditions, replies and requests. The
 * reading tests feed raw text to the codec and check which variations are accepted, which fall
 * back to a default and which are refused. The writing test compares whole strings, so key order,
 * spacing and escaping are all fixed by it. settings_with builds the base settings object, used by
 * the settings cases and embedded in the full challenge reply.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <orsane_highscore_api/challenge.hpp>

#include <string>
#include <vector>

namespace orsane_highscore_api {
namespace {

namespace rj = record_json;

// A valid settings object with `extra` members spliced in (or the defaults' keys left out).
std::string settings_with(std::string_view extra) {
  // Doubled braces are fmt escapes for literal ones. The single {} near the end takes `extra`,
  // which must be empty or start with a comma to keep the JSON valid.
  return fmt::format(
      R"({{"renderer":"PathTracing","mode":"Pipeline","kind":"Custom",)"
      R"("graphics":{{"shadow_quality":"Ultra","reflection_quality":"High","gi_quality":"Medium","ic_quality":"High",)"
      R"("path_tracer_spp":"Four","path_tracer_bounces":"Three"}},"run_type":"Handheld","platform":"Desktop",)"
      R"("render_resolution":[2560,1440],"render_resolution_scale":0.5,"benchmark_speed":"Two"{}}})",
      extra);
}

TEST(ChallengeSettings, DefaultsApplyOnlyToAbsentKeys) {
  struct Case {
    std::string extra;
    bool reads;
    // Left out of a case, this is the default WinCondition, which the read must then produce.
    WinCondition win_condition{};
    std::optional<BenchmarkKind> variant{};
  };
  // An absent win_condition takes the default but an explicit null is refused, while a null
  // variant is accepted as no value. The {"most_categories_won":null} case expects the default
  // too, so it also fixes which kind that default is.
  const std::vector<Case> cases{
      {"", true},
      {R"(,"variant":null)", true},
      {R"(,"variant":"Nrc","win_condition":"lowest_total")", true, WinCondition::of(WinCondition::Kind::LowestTotal),
       BenchmarkKind::Nrc},
      {R"(,"win_condition":{"most_categories_won":null})", true},
      {R"(,"win_condition":null)", false},
      {R"(,"run_type":"Toaster")", false},
      {R"(,"render_resolution":[1,2,3])", false},
  };
  for (const Case& c : cases) {
    const std::string json = settings_with(c.extra);
    const auto read = rj::from_json<ChallengeSettings>(json);
    // Prints the JSON, and the read error if there is one, since the loop alone would not show
    // which case failed.
    ASSERT_EQ(read.has_value(), c.reads) << json << (read ? "" : ": " + read.error().to_string());
    // Refused cases hold no value, so the field checks below would have nothing to dereference.
    if (!read) continue;
    EXPECT_EQ(read->win_condition, c.win_condition) << c.extra;
    EXPECT_EQ(read->variant, c.variant) << c.extra;
    EXPECT_EQ(read->run_type, Platform::Handheld);
    EXPECT_EQ(read->render_resolution, (std::pair<std::uint32_t, std::uint32_t>{2560, 1440}));
  }
}

TEST(WinCondition, ReadsStringsAndOneKeyObjectsButNeedsTheCategoryForSpecific) {
  struct Case {
    std::string_view json;
    // nullopt means the text must be refused.
    std::optional<WinCondition> expected;
  };
  // Kinds without a payload may be a bare string or an object holding null, but not one holding 1.
  // specific_category needs a known score name, so the bare string, null and "Speed" all fail. The
  // capitalised name shows that matching is case-sensitive.
  const std::vector<Case> cases{
      {R"("beat_all_categories")", WinCondition::of(WinCondition::Kind::BeatAllCategories)},
      {R"({"lowest_energy":null})", WinCondition::of(WinCondition::Kind::LowestEnergy)},
      {R"({"specific_category":"UpscalerImageQuality2"})",
       WinCondition::specific_category(Score::UpscalerImageQuality2)},
      {R"("specific_category")", std::nullopt},
      {R"({"specific_category":"Speed"})", std::nullopt},
      {R"({"specific_category":null})", std::nullopt},
      {R"("Most_Categories_Won")", std::nullopt},
      {R"({"lowest_energy":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = rj::from_json<WinCondition>(c.json);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.json;
    if (read) {
      EXPECT_EQ(*read, *c.expected) << c.json;
    }
  }
}

TEST(ChallengeReplies, ReadStrictly) {
  // 255 is the largest value an 8-bit count can hold; the test later raises it to 256. The
  // timestamp has a space, a fraction and an offset, unlike the others here.
  const std::string response = R"({"display_name":"Bo","gpu_name":"Arc","scores":{"Energy":87},"categories_won":255,)"
                               R"("submitted_at":"2025-03-07 18:04:59.5+02:00"})";
  const std::string challenge =
      R"({"challenge_id":"c","creator_display_name":"A","creator_gpu_name":"G","settings":)" + settings_with("") +
      R"(,"win_condition":"highest_total","original_scores":{},"created_at":"2025-03-07T16:04:59Z",)"
      R"("expires_at":"2025-03-08T16:04:59Z","responses":[)" +
      response + R"(],"is_expired":true})";
  const auto read = rj::from_json<GetChallengeResponse>(challenge);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->responses.size(), 1U);
  EXPECT_EQ(read->responses[0].categories_won, 255);
  // 18:04:59.5 at +02:00 is 16:04:59.5 in UTC, the half second being 500,000,000 nanoseconds.
  EXPECT_EQ(read->responses[0].submitted_at, UtcDateTime::from_civil(2025, 3, 7, 16, 4, 59, 500'000'000));
  EXPECT_EQ(read->responses[0].scores.values.at(Score::Energy), 87U);
  EXPECT_TRUE(read->is_expired);

  std::string without_condition = challenge;
  // The comma goes with the key so that the rest stays valid JSON and only the missing field can
  // cause the refusal. Here win_condition is required, whereas ChallengeSettings has a default for
  // it.
  without_condition.erase(without_condition.find(R"("win_condition":"highest_total",)"),
                          std::string_view(R"("win_condition":"highest_total",)").size());
  EXPECT_FALSE(rj::from_json<GetChallengeResponse>(without_condition));
  std::string too_many = challenge;
  // The first "255" in the text is the categories_won value, so nothing else changes.
  too_many.replace(too_many.find("255"), 3, "256");
  EXPECT_FALSE(rj::from_json<GetChallengeResponse>(too_many));

  const std::string result = R"({"outcome":"%s","win_condition":"lowest_total","categories_won":0,"your_scores":{},)"
                             R"("challenger_scores":{},"your_gpu_name":"a","challenger_gpu_name":"b"})";
  // Swaps the %s marker for an outcome in a fresh copy, so each call starts from the same
  // template.
  const auto with_outcome = [&](std::string_view outcome) {
    std::string text = result;
    text.replace(text.find("%s"), 2, outcome);
    return rj::from_json<SubmitChallengeResponseResult>(text);
  };
  EXPECT_EQ(with_outcome("tied")->outcome, ChallengeOutcome::Tied);
  EXPECT_FALSE(with_outcome("draw"));
  // Outcome names are lower case, and a capital letter is enough to be refused.
  EXPECT_FALSE(with_outcome("Won"));
}

TEST(ChallengeRequests, AreWrittenCompactInFieldOrder) {
  // A condition with a payload becomes a one-key object, while the next case, without one, becomes
  // a bare string.
  EXPECT_EQ(rj::to_json(CreateChallengeRequest{"sub-7", WinCondition::specific_category(Score::Energy),
                                               ChallengeDuration::OneWeek}),
            R"({"score_id":"sub-7","win_condition":{"specific_category":"Energy"},"duration":"one_week"})");
  EXPECT_EQ(rj::to_json(CreateChallengeRequest{"s", WinCondition::of(WinCondition::Kind::MostCategoriesWon),
                                               ChallengeDuration::ThirtyMinutes}),
            R"({"score_id":"s","win_condition":"most_categories_won","duration":"thirty_minutes"})");
  EXPECT_EQ(rj::to_json(SubmitChallengeResponseRequest{"a\nb\x01/\xC3\xA9\"\\"}),
            "{\"score_id\":\"a\\nb\\u0001/\xC3\xA9\\\"\\\\\"}");
}

}  // namespace
}  // namespace orsane_highscore_api
