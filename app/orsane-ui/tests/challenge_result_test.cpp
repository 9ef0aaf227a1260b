// The answer to an accepted challenge on a headless score screen against the
// score client's stand-in service: the response goes out once, as soon as the
// run's score id is stored, with the login as Bearer; signed out nothing goes
// out; leaving the screen forgets the challenge; the verdict's window and
// its bars (scales, fading in linear light against a python reference,
// number colours, rows in category order) and the failure's window.
#include "orsane_ui/challenge_result.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"
#include "orsane_ui/score_screen.hpp"
#include "screen_fonts.hpp"
#include "screen_input.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_ui::score_screen_dialogs {
namespace {

namespace hs = orsane_highscore_api;
using orsane_app::RunView;
using orsane_app::ScreenKind;
using orsane_score_submission::SubmissionStatus;
using orsane_score_submission::testing::BaseUrlOverride;
using orsane_score_submission::testing::FakeService;
using score_screen::ScoreScreenGroup;
using namespace std::chrono_literals;

// Distinctive enough to be searched for: the request must carry it in its Authorization header,
// while `TearDown` fails if a log message contains it.
constexpr const char* kToken = "tok-77e1d0";
// The two sides' fill colours. The challenger's is the same dark green that low scores' numbers
// use, so in the table below `kThem` stands for a fill and `palette::kDarkGreen` for a number.
constexpr ImU32 kYou = palette::kOrange;
constexpr ImU32 kThem = palette::kDarkGreen;

// `colour` faded by `factor` in linear light, as python computes it.
ImU32 python_fade(ImU32 colour, double factor) {
  // `l` decodes an sRGB channel to linear light and `s` encodes it again; alpha is scaled
  // directly, without either. At a factor of 0.4 a channel of 255 becomes linear 0.4, which
  // encodes to about 169.6 and rounds to 170, while an alpha of 255 becomes 102. Red sits in the
  // lowest byte, so the shifts read red, green, blue and alpha in that order.
  const std::string command = fmt::format(
      "python3 -c \"\nl=lambda c:c/12.92 if c<=0.04045 else ((c+0.055)/1.055)**2.4\n"
      "s=lambda v:v*12.92 if v<=0.0031308 else 1.055*v**(1/2.4)-0.055\n"
      "c=[{},{},{},{}];f={}\n"
      "print(*[int(s(l(x/255)*f)*255+0.5) for x in c[:3]], int(c[3]*f+0.5))\"",
      colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24, factor);
  FILE* pipe = popen(command.c_str(), "r");
  // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded here and
  // the function returns by hand.
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return 0;
  unsigned r = 0, g = 0, b = 0, a = 0;
  // Without a working python fewer than four numbers arrive and the test fails at this line; the
  // channels not read stay 0.
  EXPECT_EQ(std::fscanf(pipe, "%u %u %u %u", &r, &g, &b, &a), 4);
  pclose(pipe);
  return IM_COL32(r, g, b, a);
}

TEST(ComparisonBars, ScaleFadingAndNumberColoursFollowTheTwoScores) {
  // The reference is computed once per side, since each call starts a process.
  const ImU32 you_faded = python_fade(kYou, 0.4);
  const ImU32 them_faded = python_fade(kThem, 0.4);
  EXPECT_EQ(fade_in_linear_light(kYou, 0.4F), you_faded);
  EXPECT_EQ(fade_in_linear_light(kThem, 0.4F), them_faded);
  // The cases separate two rules. A bar fades when its score is behind the other, so equal scores,
  // two zeros included, keep both fills. The number's colour follows the bar's share of the scale:
  // up to and including 30 % it is dark green, above that white. Hence 301 of 1000 has a faded bar
  // but a white number.
  const struct {
    const char* name;
    std::uint32_t yours, theirs;
    // The scale both scores are divided by; with two zeros it is 1, which gives bars of length 0
    // without a division by zero.
    float maximum;
    // In order: the share of the scale, the bar's fill and the number's colour.
    ComparisonBar mine, other;
  } cases[] = {
      {"both 0", 0, 0, 1.0F, {0.0F, kYou, palette::kDarkGreen}, {0.0F, kThem, palette::kDarkGreen}},
      {"equal", 500, 500, 500.0F, {1.0F, kYou, palette::kWhite}, {1.0F, kThem, palette::kWhite}},
      {"exactly 30 %", 1000, 300, 1000.0F, {1.0F, kYou, palette::kWhite}, {0.3F, them_faded, palette::kDarkGreen}},
      {"just above 30 %", 1000, 301, 1000.0F, {1.0F, kYou, palette::kWhite}, {0.301F, them_faded, palette::kWhite}},
      {"the challenger ahead",
       100,
       400,
       400.0F,
       {0.25F, you_faded, palette::kDarkGreen},
       {1.0F, kThem, palette::kWhite}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bars = comparison_bars(c.yours, c.theirs, c.maximum, kYou, kThem);
    EXPECT_EQ(bars[0], c.mine);
    EXPECT_EQ(bars[1], c.other);
  }
}

TEST(ComparisonRows, OnlyTheUsersCategoriesInCategoryOrderWithTheLargerAsScale) {
  // The scores are listed out of order on purpose. Driver belongs to the challenger alone and
  // drops out. RayTracing, which the challenger lacks, counts as 0 for them, and as the user has 0
  // too its scale falls back to 1. Compute takes 1200, the challenger's score, as its scale, and
  // Energy takes 40, the user's.
  SubmitChallengeResponseResult result;
  result.your_scores.values = {{hs::Score::Energy, 40}, {hs::Score::RayTracing, 0}, {hs::Score::Compute, 900}};
  result.challenger_scores.values = {{hs::Score::Compute, 1200}, {hs::Score::Driver, 5}, {hs::Score::Energy, 10}};
  const std::vector<ComparisonRow> expected = {
      {hs::Score::RayTracing, 0, 0, 1.0F},
      {hs::Score::Compute, 900, 1200, 1200.0F},
      {hs::Score::Energy, 40, 10, 40.0F},
  };
  EXPECT_EQ(comparison_rows(result), expected);
  // Without scores of the user's there are no rows, rather than rows of zeros.
  EXPECT_TRUE(comparison_rows(SubmitChallengeResponseResult{}).empty());
}

// The wait for the answer's worker at the times the screen gives it: a
// worker that ends without a word, or is still silent at its deadline,
// becomes the error the failure's window shows; before that it is waited for.
TEST(ChallengeAnswerWait, AWorkerEndedWithoutAWordOrPastItsDeadlineBecomesTheErrorShown) {
  tavik_interface::testing::HeadlessContext context;
  orsane_ui::testing::ScreenFonts fonts;
  // Draws the failure's window in a frame of its own and returns its text. The optional goes in by
  // reference, as the window works on the caller's error.
  const auto window_text = [](std::optional<std::string>& error) {
    ImGui::NewFrame();
    const std::string text =
        tavik_interface::testing::capture_text([&] { (void)response_error_window(error, ImVec2(640, 360), false); });
    ImGui::Render();
    return text;
  };
  // A made-up moment instead of the real clock, so the deadline can be met to the nanosecond
  // without waiting.
  const auto start = std::chrono::steady_clock::time_point(500s);
  const auto deadline = start + 40s;
  const struct {
    const char* name;
    // Decides between the two kinds of silence: a kept sender leaves the channel open, a dropped
    // one closes it.
    bool sender_kept;
    std::chrono::steady_clock::time_point now;
    const char* error;  // none: still waited for
  } cases[] = {
      {"ended without a word", false, start, challenge_threads::kWorkerEndedSilently},
      {"silent before its deadline", true, deadline - 1ns, nullptr},
      {"silent at its deadline", true, deadline, challenge_threads::kWorkerTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = tavik_foundation::channel<challenge_threads::ResponseReply>();
    ChallengeResponse response;
    // Set together with `awaiting`, this presents an answer already under way, so the call below
    // has a worker to poll and nothing to send; the blank `ScreenFrame` holds no challenge id
    // either.
    response.started = true;
    response.awaiting.emplace(
        challenge_threads::AwaitedReply<challenge_threads::ResponseReply>{std::move(channel.receiver), deadline});
    // Declared outside the branch, so a kept sender lives through the poll; `gone` in the other
    // branch is destroyed before it.
    std::optional<tavik_foundation::Sender<challenge_threads::ResponseReply>> kept;
    if (c.sender_kept) {
      kept.emplace(std::move(channel.sender));
    } else {
      auto gone = std::move(channel.sender);
    }
    orsane_app::ScreenFrame app;
    submit_challenge_response(response, app, "sub-8", c.now);
    if (c.error == nullptr) {
      EXPECT_TRUE(response.awaiting.has_value());
      EXPECT_FALSE(response.error.has_value());
      // While the answer is still waited for there is no error, and so no window to read.
      continue;
    }
    EXPECT_FALSE(response.awaiting.has_value());
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(*response.error, c.error);
    EXPECT_NE(window_text(response.error).find(c.error), std::string::npos);
  }

  // The worker the screen starts is given up at the client's limit from the
  // frame that started it, while the service holds its request unanswered.
  const orsane_score_submission::testing::SilentPort silent;
  // Points the client at the silent port. Declared after it, so the override is destroyed before
  // the port it names.
  const BaseUrlOverride base(silent.base_url());
  orsane_app::ScreenFrame app;
  app.active_challenge_id = "c-42";
  app.access_token = [] { return std::optional<std::string>("tok-1"); };
  ChallengeResponse response;
  // The first call sends the request and counts the time limit from the `start` it is given, not
  // from the real clock. The later calls only move that time: one millisecond before the limit the
  // answer is still awaited, at the limit it is given up.
  submit_challenge_response(response, app, "sub-8", start);
  ASSERT_TRUE(response.awaiting.has_value()) << "the response went out";
  submit_challenge_response(response, app, "sub-8", start + challenge_threads::worker_time_limit() - 1ms);
  EXPECT_TRUE(response.awaiting.has_value());
  EXPECT_FALSE(response.error.has_value());
  submit_challenge_response(response, app, "sub-8", start + challenge_threads::worker_time_limit());
  EXPECT_FALSE(response.awaiting.has_value());
  EXPECT_EQ(response.error, std::optional<std::string>(challenge_threads::kWorkerTimedOut));
}

// RayTracing is in both lists, Compute only in the user's and Driver only in the challenger's, so
// the verdict has two rows. The outcome is given by the service and does not follow from these
// scores: by highest total the user's 1300 would beat 1005, yet the reply says lost.
const nlohmann::json kReplies = {{"submit_reply",
                                  {{"outcome", "lost"},
                                   {"win_condition", "highest_total"},
                                   {"categories_won", 1},
                                   {"your_scores", {{"RayTracing", 300}, {"Compute", 1000}}},
                                   {"challenger_scores", {{"RayTracing", 1000}, {"Driver", 5}}},
                                   {"your_gpu_name", "Mine 9000"},
                                   {"challenger_gpu_name", "Theirs 100"}}}};

class ChallengeAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured log outlives a single test; clearing it makes `TearDown` judge this test's
    // records alone.
    tavik_foundation::testing::capture_logs().clear();
    harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
    run_.frame_times.assign(4, orsane_benchmark::Duration{0, 16'000'000});
    // The run shares the fixture's status object, so a test can move the submission on with
    // `status_->set` while the screen is looking at the run.
    run_.submission_status = status_;
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::make_unique<ScoreScreenGroup>());
    groups_ = std::make_unique<UiGroups>(std::move(list));
    ScreenFrame& app = harness_.app;
    app.run.emplace();
    app.run->phase = RunView::kFinished;
    app.run->kind = 0;
    // The frame holds a pointer to the fixture's own run, so `run_` must stay in place while
    // frames are drawn.
    app.finished = &run_;
    app.answering_challenge = true;
    app.active_challenge_id = "c-42";
    // Counts the calls without touching the frame; that `active_challenge_id` becomes empty is the
    // screen's own work and is checked separately.
    app.clear_active_challenge = [this] { ++cleared_; };
    // Reads `token_` at the time of the call, so a test can sign out or in between frames.
    app.access_token = [this] { return token_; };
  }
  void TearDown() override {
    // Runs after each test of this fixture, so the failure and signed-out paths are searched for
    // the token too.
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      EXPECT_EQ(record.message.find(kToken), std::string::npos) << record_line(record);
    }
  }
  // The cast holds because `SetUp` puts a single group, a `ScoreScreenGroup`, into the list.
  ScoreScreenGroup& group() { return static_cast<ScoreScreenGroup&>(groups_->group(0)); }
  void frames(int count = 3) {
    for (int i = 0; i < count; ++i) (void)harness_.frame(*groups_);
  }
  // Frames until the answer arrived, for at most ten seconds.
  void frames_until_answered() {
    // The loop ends at once if nothing is awaited, so a frame that starts the response has to come
    // before this call. The pause gives the worker's thread time, and each frame polls it; the
    // frame after the loop lets the screen draw the outcome.
    for (int i = 0; i < 1000 && group().challenge_response().awaiting; ++i) {
      (void)harness_.frame(*groups_);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(group().challenge_response().awaiting.has_value()) << "no answer within ten seconds";
    (void)harness_.frame(*groups_);
  }
  void click(const Rect& rect) {
    // The point is worked out before the first frame is drawn, because callers pass a rectangle
    // from the group's current layout, which the frames below rebuild.
    const ImVec2 at((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
    (void)harness_.frame(*groups_);
  }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  orsane_benchmark_run::FinishedBenchmark run_;
  std::shared_ptr<SubmissionStatus> status_ = std::make_shared<SubmissionStatus>();
  // Empty means signed out.
  std::optional<std::string> token_ = kToken;
  int cleared_ = 0;
};

TEST_F(ChallengeAnswer, TheResponseGoesOutOnceAfterTheScoreIdAppearsAndItsVerdictShowsUntilDismissed) {
  // The service receives the client's requests for as long as this object lives.
  const FakeService service(kReplies);
  status_->set(SubmissionStatus::Pending{});
  frames();
  EXPECT_TRUE(service.requests().empty()) << "no score id yet";
  EXPECT_EQ(cleared_, 0);
  status_->set(SubmissionStatus::Submitted{"sub-8", {}});
  // A single frame, to show that the challenge is forgotten in the frame that sends the answer and
  // not when the reply arrives.
  frames(1);
  EXPECT_EQ(cleared_, 1) << "the challenge is forgotten as its answer goes out";
  EXPECT_FALSE(harness_.app.active_challenge_id.has_value());
  frames_until_answered();
  // Five more frames give a second sending the chance to show up before the requests are counted.
  frames(5);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/v1/challenges/c-42/responses");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(cleared_, 1);
  EXPECT_FALSE(group().challenge_layout().has_value()) << "a run answering a challenge offers no new one";

  ASSERT_TRUE(group().challenge_response().result.has_value());
  // A reference to the group's own optional, so after the click the same layout is asked for again
  // through the group.
  const auto& layout = group().result_layout();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->window.width(), 420.0F);
  EXPECT_EQ(layout->window.height(), 580.0F);
  // RayTracing 300 against 1000: the user's bar faded at 0.3 of the width; Compute alone: full, unfaded.
  ASSERT_EQ(layout->bars.size(), 2U);
  const auto painted_fill = [](const Rect& bar) { return testing::painted(bar).fill; };
  // The faded bar is translucent (its alpha faded too); its colour is checked through `comparison_bars`.
  EXPECT_EQ(painted_fill(layout->bars[0][1]), kThem);
  EXPECT_EQ(painted_fill(layout->bars[1][0]), kYou);
  // With a score of 0 the fill has no width, so the bar's last 8 pixels show the bare track.
  const Rect empty_rest{ImVec2(layout->bars[1][1].max.x - 8.0F, layout->bars[1][1].min.y), layout->bars[1][1].max};
  EXPECT_EQ(painted_fill(empty_rest), IM_COL32(240, 240, 240, 255)) << "the challenger has no Compute score";

  // The verdict's button clears the result, and the window's layout goes with it.
  click(layout->button);
  EXPECT_FALSE(group().challenge_response().result.has_value());
  EXPECT_FALSE(group().result_layout().has_value());
}

TEST_F(ChallengeAnswer, SignedOutNothingGoesOutAndLeavingTheScreenForgetsTheChallenge) {
  const FakeService service(kReplies);
  status_->set(SubmissionStatus::Submitted{"sub-8", {}});
  token_.reset();
  frames(5);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(cleared_, 0);
  // Signed out, the id is kept while the screen is shown.
  EXPECT_EQ(harness_.app.active_challenge_id, "c-42");
  // The visit ends: a later, unrelated run must not answer this challenge.
  harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::StartScreen));
  frames(1);
  EXPECT_EQ(cleared_, 1);
  EXPECT_FALSE(harness_.app.active_challenge_id.has_value());
  // Signed in again, with the score id still stored, the missing challenge is the one thing left
  // that keeps the next visit from sending.
  token_ = kToken;
  harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
  frames(5);
  EXPECT_TRUE(service.requests().empty()) << "the next visit has no challenge to answer";
}

using orsane_ui::testing::without_spaces;

TEST_F(ChallengeAnswer, AFailedResponseShowsWhyUntilClosed) {
  // A service is started just for its address and stopped at the inner brace, so the address is
  // well formed but nobody listens there.
  std::string address;
  {
    const FakeService service(kReplies);
    address = service.base_url();
  }
  // With the service gone, the client has to be pointed at its old address explicitly.
  const BaseUrlOverride stopped(address);
  status_->set(SubmissionStatus::Submitted{"sub-8", {}});
  frames(1);
  frames_until_answered();
  ASSERT_TRUE(group().challenge_response().error.has_value());
  // Just the prefix is compared, since the rest of the message depends on how the connection
  // failed.
  EXPECT_TRUE(group().challenge_response().error->starts_with("Network error: "));
  const auto& layout = group().response_error_layout();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->window.width(), 420.0F);
  EXPECT_EQ(layout->window.height(), 300.0F);
  const std::string text = orsane_ui::testing::drawn_lines_without_spaces();
  for (const char* wanted : {"Challenge Submission Failed", "Network error:", "Close"}) {
    EXPECT_NE(text.find(without_spaces(wanted)), std::string::npos) << "\"" << wanted << "\" in\n" << text;
  }
  // Closing clears the error itself, not just the window, so the next frame has nothing to show.
  click(layout->close);
  EXPECT_FALSE(group().challenge_response().error.has_value());
  EXPECT_FALSE(group().response_error_layout().has_value());
}

// The verdict window's texts are the system's own: the outcome, the win
// condition's line, the two sides and the button, for each outcome.
struct VerdictCase {
  const char* outcome;
  const char* win_condition;
  // Texts that must appear, not a full list: the first case also covers the side labels and the
  // button, the others name what differs.
  std::vector<const char*> texts;
};

// Inherits the whole fixture, so each verdict gets its own screen, run and token check.
class ChallengeVerdictTexts : public ChallengeAnswer, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(ChallengeVerdictTexts, TheVerdictsTextsAreTheSystemsOwn) {
  // A copy with two fields replaced and the scores left alone. "It's a Tie!" over totals of 1300
  // and 1005 thus shows that the heading comes from the service's outcome and is not worked out
  // from the scores.
  nlohmann::json replies = kReplies;
  replies["submit_reply"]["outcome"] = GetParam().outcome;
  replies["submit_reply"]["win_condition"] = GetParam().win_condition;
  const FakeService service(replies);
  status_->set(SubmissionStatus::Submitted{"sub-8", {}});
  frames(1);
  frames_until_answered();
  ASSERT_TRUE(group().challenge_response().result.has_value());
  frames(2);
  const std::string text = orsane_ui::testing::drawn_lines_without_spaces();
  // Spaces are removed on both sides of the comparison, as the text is read back from drawn
  // glyphs.
  for (const char* wanted : GetParam().texts) {
    EXPECT_NE(text.find(without_spaces(wanted)), std::string::npos) << "\"" << wanted << "\" in\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ChallengeVerdictTexts,
                         ::testing::Values(VerdictCase{"won",
                                                       "highest_total",
                                                       {"You Won!", "Highest Total Score", "You", "Challenger",
                                                        "Awesome!"}},
                                           VerdictCase{"lost", "lowest_total", {"You Lost", "Lowest Total Score"}},
                                           VerdictCase{"tied", "lowest_energy", {"It's a Tie!", "Lowest Energy"}}));

}  // namespace
}  // namespace orsane_ui::score_screen_dialogs
