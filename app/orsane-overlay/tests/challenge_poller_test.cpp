/*
 * Checks how answers to a challenge are counted and how the poller keeps that count current. The
 * tally tests call the counting functions directly on hand-built responses. The poller tests set a
 * shared id, call pass with chosen times and read the shared tally back, while a fake score
 * service supplies replies and records the requests it got. Time is an argument of pass, so
 * intervals of seconds are tested without sleeping.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <orsane_score_submission/testing/fake_service.hpp>
#include <tavik_feature_toggles/testing/registered_toggles.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

#include <orsane_overlay/challenge_poller.hpp>

namespace orsane_overlay {
namespace {

namespace hs = orsane_highscore_api;
using Kind = hs::WinCondition::Kind;
using orsane_score_submission::testing::FakeService;
using namespace std::chrono_literals;

// Scores are empty by default, so a case that omits them can be decided by categories won alone.
hs::ChallengeResponsePublic answer(std::uint8_t categories_won, hs::Scores scores = {}, std::string name = "viewer") {
  hs::ChallengeResponsePublic response;
  response.display_name = std::move(name);
  response.gpu_name = "Arc";
  response.scores = std::move(scores);
  response.categories_won = categories_won;
  return response;
}

TEST(ChallengeTally, EachWinConditionJudgesTheAnswersItsOwnWay) {
  const hs::Scores energy_100{{{hs::Score::Energy, 100}}};
  const auto energy = [](std::uint32_t score) { return hs::Scores{{{hs::Score::Energy, score}}}; };
  // The first row shows the basic rule: with 6, 4, 3, 2 and 0 categories won, 6 and 4 are wins, 3
  // is a tie, and 2 and 0 are losses. Beating all categories knows no tie: 6 wins, while 5 and 0
  // both lose.
  const struct {
    const char* name;
    // For a specific category the answers carry energies 1, 500 and 1 against the creator's 100,
    // yet the expected split of one each follows from 5, 3 and 2 categories won. Judging by energy
    // could not give it, since two of the answers are equal in energy.
    hs::WinCondition condition;
    // An absent energy acts like 0 under LowestEnergy. Against a creator with 100, an answer
    // without energy wins. Against a creator without energy, an answer of 1 loses and one without
    // energy ties.
    hs::Scores creator;
    // In the wrapping row the creator's total is 10. The answer of 11 wins, 0xFFFFFFFF + 2 wraps
    // to 1 and loses, and 4 + 6 ties.
    std::vector<hs::ChallengeResponsePublic> answers;
    // The numbers stand for wins, losses and ties, in that order.
    ViewerTally expected;
  } cases[] = {
      {"most categories: 4 wins, 3 ties, 2 loses",
       hs::WinCondition::of(Kind::MostCategoriesWon),
       {},
       {answer(6), answer(4), answer(3), answer(2), answer(0)},
       {2, 2, 1}},
      {"lowest total goes by categories won",
       hs::WinCondition::of(Kind::LowestTotal),
       {},
       {answer(4), answer(3), answer(1)},
       {1, 1, 1}},
      {"one category goes by categories won",
       hs::WinCondition::specific_category(hs::Score::Energy),
       energy_100,
       {answer(5, energy(1)), answer(3, energy(500)), answer(2, energy(1))},
       {1, 1, 1}},
      {"beat all: 5 categories is a loss, 6 a win",
       hs::WinCondition::of(Kind::BeatAllCategories),
       {},
       {answer(6), answer(5), answer(0)},
       {1, 2, 0}},
      {"lowest energy against 100",
       hs::WinCondition::of(Kind::LowestEnergy),
       energy_100,
       {answer(0, energy(50)), answer(0), answer(0, energy(150)), answer(0, energy(100))},
       {2, 1, 1}},
      {"lowest energy without the creator's energy",
       hs::WinCondition::of(Kind::LowestEnergy),
       {},
       {answer(6, energy(1)), answer(6)},
       {0, 1, 1}},
      {"highest total, sums wrap at 32 bits",
       hs::WinCondition::of(Kind::HighestTotal),
       hs::Scores{{{hs::Score::RayTracing, 10}}},
       {answer(0, hs::Scores{{{hs::Score::RayTracing, 11}}}),
        answer(0, hs::Scores{{{hs::Score::RayTracing, 0xFFFF'FFFF}, {hs::Score::Compute, 2}}}),
        answer(0, hs::Scores{{{hs::Score::Compute, 4}, {hs::Score::Driver, 6}}})},
       {1, 1, 1}},
      {"no answers", hs::WinCondition::of(Kind::MostCategoriesWon), {}, {}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    hs::GetChallengeResponse challenge;
    challenge.settings.win_condition = c.condition;
    challenge.original_scores = c.creator;
    challenge.responses = c.answers;
    // The row's name is printed on failure, as the loop would otherwise hide which case broke.
    EXPECT_EQ(tally_responses(challenge), c.expected) << c.name;
  }
}

// Seven answers are two more than the list holds, so this also shows that the counts cover the
// answers the list leaves out.
TEST(ChallengeTally, TheRecordListsTheLastFiveAnswersNewestFirst) {
  hs::GetChallengeResponse challenge;
  challenge.challenge_id = "c-7";
  challenge.creator_gpu_name = "RTX";
  challenge.original_scores = hs::Scores{{{hs::Score::Compute, 9}}};
  challenge.settings.win_condition = hs::WinCondition::of(Kind::BeatAllCategories);
  // Under BeatAllCategories the two sixes win and the other five lose. The list drops v1 and v2,
  // which are those two wins, and starts from v7 with 2 categories.
  const std::uint8_t won[] = {6, 6, 0, 3, 4, 5, 2};
  for (int i = 0; i < 7; ++i) challenge.responses.push_back(answer(won[i], {}, "v" + std::to_string(i + 1)));

  // The id is appended to the prefix as it is, so the prefix has to end in a slash.
  const StreamerChallenge record = streamer_challenge_from(challenge, "https://site/challenge/");
  EXPECT_EQ(record.challenge_id, "c-7");
  EXPECT_EQ(record.challenge_url, "https://site/challenge/c-7");
  EXPECT_EQ(record.your_gpu, "RTX");
  EXPECT_EQ(record.your_scores.compute, 9U);
  EXPECT_EQ(record.win_condition, "BeatAllCategories");
  EXPECT_EQ(record.total_responses, 7U);
  EXPECT_EQ((ViewerTally{record.viewer_wins, record.viewer_losses, record.ties}), (ViewerTally{2, 5, 0}));
  // Outcomes go by categories won alone: 5 categories is "won" even where it counts as a loss.
  const std::vector<RecentChallenger> expected{
      {"v7", "Arc", "lost"}, {"v6", "Arc", "won"}, {"v5", "Arc", "won"}, {"v4", "Arc", "tied"}, {"v3", "Arc", "lost"}};
  EXPECT_EQ(record.recent_challengers, expected);
}

// Pins the setting's registered default, which is compared in JSON form and therefore keeps its
// quotes inside the raw string. The poller tests below expect challenge addresses built on the
// same prefix.
TEST(ChallengeTally, ThePageAddressIsALocalSettingWithItsRetailValue) {
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {
      {"5c0e8a2f71d94b36", "std::string", R"("https://www.orsane.example/challenge/")"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

// ---------------------------------------------------------------------------
// The poll against the stand-in score service.

nlohmann::json challenge_reply(std::string id, std::string creator_gpu, int responses) {
  nlohmann::json reply = nlohmann::json::parse(R"({
    "creator_display_name": "Streamer",
    "settings": {"renderer": "RayTracing", "mode": "Inline", "kind": "Official",
                 "graphics": {"shadow_quality": "High", "reflection_quality": "High", "gi_quality": "High",
                              "ic_quality": "High", "path_tracer_spp": "One", "path_tracer_bounces": "Two"},
                 "run_type": "Desktop", "platform": "Desktop", "render_resolution": [1920, 1080],
                 "render_resolution_scale": 1.0, "benchmark_speed": "One", "win_condition": "most_categories_won"},
    "win_condition": "most_categories_won",
    "original_scores": {"RayTracing": 3125, "Energy": 80},
    "created_at": "2025-03-07T18:04:59Z", "expires_at": "2025-03-14T16:04:59Z",
    "responses": [], "is_expired": false})");
  // The id and GPU vary per test, so that an assertion can tell which reply a tally came from.
  reply["challenge_id"] = id;
  reply["creator_gpu_name"] = creator_gpu;
  // Even answers win 4 categories and odd ones 1, so under most_categories_won they alternate
  // between a win and a loss. Two responses give one of each.
  for (int i = 0; i < responses; ++i) {
    reply["responses"].push_back({{"display_name", "v" + std::to_string(i)},
                                  {"gpu_name", "Arc"},
                                  {"scores", {{"RayTracing", 100}}},
                                  {"categories_won", i % 2 == 0 ? 4 : 1},
                                  {"submitted_at", "2025-03-08T10:00:00Z"}});
  }
  return reply;
}

// The test and the poller share the id and tally objects: the test writes the id, and the poller
// publishes the tally. The poller is declared last because its initializer uses the members above
// it.
struct PollerFixture {
  std::shared_ptr<SharedValue<std::optional<std::string>>> id =
      std::make_shared<SharedValue<std::optional<std::string>>>();
  std::shared_ptr<SharedValue<std::optional<StreamerChallenge>>> tally =
      std::make_shared<SharedValue<std::optional<StreamerChallenge>>>();
  ChallengePoller::Clock::time_point t0 = ChallengePoller::Clock::now();
  ChallengePoller poller{id, tally, score_service_fetch(), t0};
};

// Counts the requests of one service object, so the number starts again at 0 whenever a test
// replaces the service.
std::size_t fetches(const FakeService& service) { return service.requests().size(); }

// One poller goes through its whole life here: no id, first fetch, waiting, refresh, failure and
// removal. The steps build on each other, and each time is an offset from the same t0.
TEST(ChallengePoller, FetchesAtOnceForANewIdThenEveryFiveSecondsAndKeepsTheTallyOnFailure) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // Drops records captured earlier, so that the warning looked for below comes from this test.
  logs.clear();
  PollerFixture f;
  auto service = std::make_unique<FakeService>(nlohmann::json{{"challenge", challenge_reply("c-42", "RTX", 2)}});

  f.poller.pass(f.t0);
  EXPECT_EQ(fetches(*service), 0U) << "no id, no fetch";
  f.id->set("c-42");
  // Half a second after the previous pass, a new id is fetched without waiting for an interval to
  // run out.
  f.poller.pass(f.t0 + 500ms);
  ASSERT_EQ(fetches(*service), 1U);
  EXPECT_EQ(service->requests()[0]["path"], "/v1/challenges/c-42");
  const std::optional<StreamerChallenge> first = f.tally->get();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->challenge_url, "https://www.orsane.example/challenge/c-42");
  EXPECT_EQ(first->your_gpu, "RTX");
  EXPECT_EQ(first->your_scores.energy, 80U);
  EXPECT_EQ(first->win_condition, "MostCategoriesWon");
  // Answer v0 has 4 categories and v1 has 1, which makes one win, one loss and no tie.
  EXPECT_EQ((ViewerTally{first->viewer_wins, first->viewer_losses, first->ties}), (ViewerTally{1, 1, 0}));

  // The interval runs from the fetch at 0.5 s and not from t0, so the next one is due at 5.5 s.
  f.poller.pass(f.t0 + 5s);
  EXPECT_EQ(fetches(*service), 1U) << "4.5 s after the first fetch";

  // A later answer changes the counts; the identity stays as first filled.
  service.reset();
  // The reply names another GPU on purpose: the same id must keep "RTX" while its counts move from
  // 2 to 7 responses.
  service = std::make_unique<FakeService>(nlohmann::json{{"challenge", challenge_reply("c-42", "Other GPU", 7)}});
  f.poller.pass(f.t0 + 5500ms);
  ASSERT_EQ(fetches(*service), 1U);
  const std::optional<StreamerChallenge> second = f.tally->get();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->your_gpu, "RTX");
  EXPECT_EQ(second->total_responses, 7U);
  std::vector<std::string> recent;
  for (const RecentChallenger& challenger : second->recent_challengers) recent.push_back(challenger.display_name);
  // Seven replies are named v0 to v6, and the five newest end at v2.
  EXPECT_EQ(recent, (std::vector<std::string>{"v6", "v5", "v4", "v3", "v2"}));

  // A failed fetch warns and leaves the tally on the overlay.
  service.reset();
  service = std::make_unique<FakeService>(nlohmann::json{
      {"rules", {{{"method", "GET"}, {"prefix", "/v1/challenges/"}, {"status", 404}, {"body", "gone"}}}}});
  // Exactly 5 s after the fetch at 5.5 s, so the failing request is really made.
  f.poller.pass(f.t0 + 10500ms);
  ASSERT_EQ(fetches(*service), 1U);
  // Compares the whole record, so a failure may not alter even a single count.
  EXPECT_EQ(f.tally->get(), second);
  const tavik_foundation::testing::CapturedRecord warning{tavik_foundation::log::Level::Warn, "orsane::overlay_server",
                                                          "Failed to poll challenge c-42: API error: 404 - gone"};
  EXPECT_THAT(logs.records(), ::testing::Contains(warning));

  // Without an id the tally goes at the next pass.
  f.id->set(std::nullopt);
  // Only 0.5 s after the last fetch, so removing the tally does not wait for the interval, and the
  // request count below stays at 1.
  f.poller.pass(f.t0 + 11s);
  EXPECT_FALSE(f.tally->get().has_value());
  EXPECT_EQ(fetches(*service), 1U);
}

// Complements the test above: a repeated id keeps the identity it was first filled with, while a
// changed id must discard everything.
TEST(ChallengePoller, ANewIdReplacesTheWholeTallyAtOnce) {
  PollerFixture f;
  {
    const FakeService old_service(nlohmann::json{{"challenge", challenge_reply("c-1", "RTX", 1)}});
    f.id->set("c-1");
    f.poller.pass(f.t0);
    // Without a tally from the first challenge, the check for its removal further down would prove
    // nothing.
    ASSERT_TRUE(f.tally->get().has_value());
  }
  // The service cannot answer for the new challenge yet: nothing of the old
  // one may stay on the overlay meanwhile.
  {
    const FakeService failing(
        nlohmann::json{{"rules", {{{"method", "GET"}, {"prefix", "/v1/challenges/"}, {"status", 500}, {"body", ""}}}}});
    f.id->set("c-2");
    // The change of id triggers a fetch 0.5 s after the previous one. That fetch fails with 500,
    // and unlike a failure for an unchanged id it leaves no tally behind.
    f.poller.pass(f.t0 + 500ms);
    EXPECT_EQ(fetches(failing), 1U);
    EXPECT_FALSE(f.tally->get().has_value());
  }
  const FakeService new_service(nlohmann::json{{"challenge", challenge_reply("c-2", "Radeon", 0)}});
  // 5 s after the failed attempt, which is when a retry for the same id is expected.
  f.poller.pass(f.t0 + 5500ms);
  const std::optional<StreamerChallenge> tally = f.tally->get();
  ASSERT_TRUE(tally.has_value());
  EXPECT_EQ(tally->challenge_id, "c-2");
  EXPECT_EQ(tally->challenge_url, "https://www.orsane.example/challenge/c-2");
  // The GPU comes from the new reply, because the old identity went away with its id.
  EXPECT_EQ(tally->your_gpu, "Radeon");
}

}  // namespace
}  // namespace orsane_overlay
