// The score screen's challenge and share windows on a headless interface fed
// as the program feeds it: when the challenge popup opens by itself, the
// window sizes and their centring, which window comes first, a challenge
// created against the score client's stand-in service (its link shown once
// the reply arrives, or the failure's text), "Don't show this again", and closing.
// The login token goes only into the request's Bearer header, never a log.
#include "orsane_ui/score_screen_dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"
#include "orsane_ui/score_screen.hpp"
#include "screen_fonts.hpp"
#include "screen_input.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace orsane_ui::score_screen_dialogs {
namespace {

using orsane_app::RunView;
using orsane_app::ScreenKind;
using orsane_score_submission::SubmissionStatus;
using orsane_score_submission::testing::BaseUrlOverride;
using orsane_score_submission::testing::FakeService;
using score_screen::ScoreScreenGroup;
using namespace std::chrono_literals;

// Two places use it: the creation test expects it after "Bearer " in the request's header, and
// TearDown searches the captured log messages for it.
constexpr const char* kToken = "tok-3f8a21";

const nlohmann::json kReplies = {
    {"create_reply",
     {{"challenge_id", "c-9"}, {"challenge_url", "https://x/c-9"}, {"expires_at", "2025-03-14T18:00:00+02:00"}}}};

ImVec2 middle(const Rect& rect) { return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F); }

// Draws the whole score screen through ScreenHarness. Tests change the run, the status or the
// token, draw frames, then read what the group keeps about its challenge dialog.
class ScoreScreenDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture outlives a single test, so it is emptied here and TearDown judges only what this
    // test logged.
    tavik_foundation::testing::capture_logs().clear();
    harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
    run_.frame_times.assign(4, orsane_benchmark::Duration{0, 16'000'000});
    // The run and the fixture hold the same status object, so a later status_->set() reaches the
    // screen without building the run again.
    run_.submission_status = status_;
    reset();
  }
  // gtest runs this after a failed ASSERT too, so the token check covers tests that stop early.
  void TearDown() override {
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      EXPECT_EQ(record.message.find(kToken), std::string::npos) << record_line(record);
    }
  }

  // A new score screen over a finished, submitted kind-0 run of a signed-in user.
  void reset() {
    // unique_ptr cannot be copied out of an initializer list, so the vector is filled with
    // push_back.
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::make_unique<ScoreScreenGroup>());
    // Fresh groups drop the dialog state and the "don't show again" flag that an earlier table
    // case may have left in the old group. References got from group(), layout() or state() before
    // this point dangle.
    groups_ = std::make_unique<UiGroups>(std::move(list));
    status_->set(SubmissionStatus::Submitted{"sub-7", {}});
    token_ = kToken;
    // The harness survives a reset, so each field of the app that a table case may change has to
    // be written again below.
    ScreenFrame& app = harness_.app;
    app.run.emplace();
    app.run->phase = RunView::kFinished;
    app.run->kind = 0;
    app.finished = &run_;
    app.answering_challenge = false;
    // Reads token_ when called, not now, so a test can sign the user out after reset() with
    // token_.reset().
    app.access_token = [this] { return token_; };
  }

  // The cast holds because reset() puts a ScoreScreenGroup in the list as its only entry.
  ScoreScreenGroup& group() { return static_cast<ScoreScreenGroup&>(groups_->group(0)); }
  // Describes the last frame drawn, and is empty when that frame had no challenge window. Draw a
  // frame after changing any input before reading it.
  const std::optional<ChallengeWindowLayout>& layout() { return group().challenge_layout(); }
  const ChallengeCreationState& state() { return group().challenge_dialog().state; }

  // Gives back the text of the last frame only; the earlier ones let the screen settle after a
  // change.
  std::string frames(int count = 3) {
    std::string text;
    for (int i = 0; i < count; ++i) text = harness_.frame(*groups_);
    return text;
  }
  // A click in the middle of `rect` over three frames (move, press, release); the text of a frame after.
  std::string click(const std::optional<Rect>& rect) {
    EXPECT_TRUE(rect.has_value()) << "nothing to click";
    // ASSERT needs a function returning void, so a missing rectangle is reported by the EXPECT
    // above and the click is left out here.
    if (!rect) return {};
    // Worked out before any frame is drawn: `rect` usually refers into the group's own layout,
    // which the next frame may rewrite or empty.
    const ImVec2 at = middle(*rect);
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
    // One more frame after the release, so that layout() and state() already show what the click
    // led to.
    return harness_.frame(*groups_);
  }
  // Frames while the creation is under way, for at most ten seconds.
  void frames_while_creating() {
    // 1000 turns of 10 ms make up the ten seconds. A frame is drawn in each turn because the
    // waiting window takes the reply while the screen is being updated; sleeping alone would not
    // move it on.
    for (int i = 0; i < 1000 && std::holds_alternative<Creating>(state()); ++i) {
      (void)harness_.frame(*groups_);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(std::holds_alternative<Creating>(state())) << "no reply within ten seconds";
  }
  // Ends one visit to the score screen and begins another with the same group, so the flag and
  // dialog data carry over, unlike after reset(). The frame drawn while the run is in kRunning is
  // needed: without it the group would not see that the screen was left.
  void leave_and_return() {
    harness_.app.run->phase = RunView::kRunning;
    (void)harness_.frame(*groups_);
    harness_.app.run->phase = RunView::kFinished;
    (void)frames();
  }

  // What a case of the table changes.
 public:
  // Public because the table's lambdas take a ScoreScreenDialogs&. A TEST_F body belongs to a
  // derived class, and C++ does not let that reach protected members through a reference to the
  // base.
  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  orsane_benchmark_run::FinishedBenchmark run_;
  std::shared_ptr<SubmissionStatus> status_ = std::make_shared<SubmissionStatus>();
  // Empty means signed out. That differs from a null access_token, which the table uses for a
  // build without sign-in.
  std::optional<std::string> token_;
};

TEST_F(ScoreScreenDialogs, ThePopupOpensByItselfOnlyForASubmittedTracingRunOfASignedInUser) {
  // Each row starts from the state reset() makes, in which the popup opens, and changes at most
  // one thing, so a failing row names the condition at fault.
  const struct {
    const char* name;
    std::function<void(ScoreScreenDialogs&)> change;
    bool opens;
  } cases[] = {
      {"all hold", [](ScoreScreenDialogs&) {}, true},
      {"path tracing work graph", [](ScoreScreenDialogs& t) { t.harness_.app.run->kind = 4; }, true},
      {"signed out", [](ScoreScreenDialogs& t) { t.token_.reset(); }, false},
      {"no sign-in in this build", [](ScoreScreenDialogs& t) { t.harness_.app.access_token = nullptr; }, false},
      {"neural radiance cache", [](ScoreScreenDialogs& t) { t.harness_.app.run->kind = 5; }, false},
      {"upscaling", [](ScoreScreenDialogs& t) { t.harness_.app.run->kind = 6; }, false},
      {"submission under way", [](ScoreScreenDialogs& t) { t.status_->set(SubmissionStatus::Pending{}); }, false},
      {"kept without a score id", [](ScoreScreenDialogs& t) { t.status_->set(SubmissionStatus::Submitted{"", {}}); },
       false},
      {"answering a challenge", [](ScoreScreenDialogs& t) { t.harness_.app.answering_challenge = true; }, false},
      {"handheld interface", [](ScoreScreenDialogs&) { orsane_core::toggles::kCompactInterface.set(true); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.change(*this);
    (void)frames();
    // The toggle is global, not part of the fixture. It is put back before the first ASSERT, since
    // a failure there leaves the test at once and would carry the compact interface into later
    // tests.
    orsane_core::toggles::kCompactInterface.set(false);
    ASSERT_EQ(layout().has_value(), c.opens);
    EXPECT_EQ(std::holds_alternative<Popup>(state()), c.opens);
    // A closed popup has no layout to measure, and the checks below dereference it.
    if (!c.opens) continue;
    // 480 × 520, centred on the 1280 × 720 screen.
    EXPECT_EQ(layout()->window.min.x, 400.0F);
    // (720 − 520) / 2 = 100 above the window, just as (1280 − 480) / 2 = 400 to its left.
    EXPECT_EQ(layout()->window.min.y, 100.0F);
    EXPECT_EQ(layout()->window.width(), 480.0F);
    EXPECT_EQ(layout()->window.height(), 520.0F);
    ASSERT_TRUE(layout()->create.has_value());
    EXPECT_LE(layout()->create->max.y, layout()->window.max.y) << "the popup's last row fits in the card";
    // The duration is kept as an index into the choices; the creation test sees this preset go out
    // as "one_week".
    EXPECT_EQ(group().challenge_dialog().duration, 4) << "one week";
  }
}

TEST_F(ScoreScreenDialogs, NotNowClosesForTheVisitAndDontShowAgainKeepsItClosedAfterwards) {
  (void)frames();
  ASSERT_TRUE(layout().has_value());
  (void)click(layout()->not_now);
  // State and layout are checked apart, because a popup can be pending in the state while no
  // window is drawn.
  EXPECT_TRUE(std::holds_alternative<NoDialog>(state()));
  EXPECT_FALSE(layout().has_value());
  (void)frames();
  EXPECT_FALSE(layout().has_value()) << "the popup opens once a visit";
  leave_and_return();
  ASSERT_TRUE(layout().has_value()) << "a new visit opens it again";

  // Ticked, then unticked in the same popup: the flag stays set.
  (void)click(layout()->dont_show_again);
  // Setting the flag does not close this popup. It takes effect at the next visit, checked at the
  // end of the test.
  EXPECT_TRUE(group().challenge_dialog().dont_show_challenge_popup);
  ASSERT_TRUE(layout().has_value()) << "ticking the box keeps the popup open";
  (void)click(layout()->dont_show_again);
  EXPECT_TRUE(group().challenge_dialog().dont_show_challenge_popup);
  (void)click(layout()->not_now);
  EXPECT_FALSE(layout().has_value());
  leave_and_return();
  EXPECT_FALSE(layout().has_value()) << "the user asked not to see it again";
  EXPECT_TRUE(std::holds_alternative<NoDialog>(state()));
}

TEST_F(ScoreScreenDialogs, CreatingAsTheSignedInUserFromTheSubmittedRunKeepsTheLinkAndDoneCloses) {
  // Has to outlive the creation, and its record of requests is read further down.
  const FakeService service(kReplies);
  (void)frames();
  ASSERT_TRUE(layout().has_value());
  (void)click(layout()->create);
  // The reply may arrive during the frames click() itself draws, so both states are right here.
  ASSERT_TRUE(std::holds_alternative<Creating>(state()) || std::holds_alternative<CreatedChallenge>(state()));
  frames_while_creating();
  (void)frames();
  ASSERT_TRUE(std::holds_alternative<CreatedChallenge>(state()));
  EXPECT_EQ(std::get<CreatedChallenge>(state()).link, "https://x/c-9");
  ASSERT_TRUE(layout().has_value());
  EXPECT_TRUE(layout()->copy_link.has_value());
  // Kept beside the state rather than inside it, which is why it can outlast the Creating and
  // CreatedChallenge states.
  ASSERT_TRUE(group().challenge_dialog().created_challenge.has_value());
  EXPECT_EQ(group().challenge_dialog().created_challenge->id, "c-9");
  EXPECT_EQ(layout()->window.width(), 480.0F) << "the created challenge shows in the same window";

  const auto requests = service.requests();
  // Exactly one request shows that the frames drawn while waiting did not send the creation again;
  // it also guards the requests[0] below.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["path"], "/v1/challenges");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], std::string("Bearer ") + kToken);
  // The service records the body as hex, two lowercase digits a byte, so the expected JSON is
  // turned into the same form: `{"` becomes 7b22. The comparison is therefore exact down to key
  // order and spacing. The values are the popup's presets, as the test picks no options.
  std::string hex;
  for (const char c : std::string(R"({"score_id":"sub-7","win_condition":"most_categories_won",)"
                                  R"("duration":"one_week"})")) {
    // The cast keeps a byte above 0x7f from being formatted as a negative number where char is
    // signed.
    hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  }
  EXPECT_EQ(requests[0]["body_hex"], hex);

  (void)click(layout()->done);
  EXPECT_TRUE(std::holds_alternative<NoDialog>(state()));
  EXPECT_FALSE(layout().has_value());
  EXPECT_EQ(group().challenge_dialog().created_challenge->link, "https://x/c-9") << "kept after Done";
}

TEST_F(ScoreScreenDialogs, AFailedCreationKeepsWhyAndCloseEndsIt) {
  std::string address;
  {
    // Started only to obtain an address. The service is gone at the end of the block, so a request
    // sent there finds no server.
    const FakeService service(kReplies);
    address = service.base_url();
  }
  // Holds for the rest of the test, so the creation below goes to the stopped address.
  const BaseUrlOverride stopped(address);
  (void)frames();
  ASSERT_TRUE(layout().has_value());
  (void)click(layout()->create);
  frames_while_creating();
  (void)frames();
  ASSERT_TRUE(std::holds_alternative<Failed>(state()));
  EXPECT_TRUE(std::get<Failed>(state()).error.starts_with("Network error: ")) << std::get<Failed>(state()).error;
  // A failure lives in the state alone and leaves no challenge behind.
  EXPECT_FALSE(group().challenge_dialog().created_challenge.has_value());
  (void)click(layout()->close);
  EXPECT_TRUE(std::holds_alternative<NoDialog>(state()));
  EXPECT_FALSE(layout().has_value());
}

TEST_F(ScoreScreenDialogs, TheShareWindowComesFirstAndTheSubmissionDialogKeepsTheChallengeWindowAway) {
  (void)frames();
  ASSERT_TRUE(layout().has_value());
  // Set directly, without the button, so the order of the windows is tested apart from how sharing
  // starts.
  group().share_state() = ShareState{"GPU", std::nullopt};
  (void)frames();
  EXPECT_FALSE(layout().has_value()) << "the share window takes the place of the challenge window";
  const ImGuiWindow* share = ImGui::FindWindowByName(kShareWindowId);
  ASSERT_NE(share, nullptr);
  // ImGui still finds a window by name after it has stopped being drawn, so finding it proves
  // little; Active tells that the latest frame drew it.
  EXPECT_TRUE(share->Active);
  // 420 × 300, centred on the 1280 × 720 screen.
  EXPECT_EQ(share->Pos.x, 430.0F);
  // (720 − 300) / 2 = 210, and (1280 − 420) / 2 = 430 for the left edge.
  EXPECT_EQ(share->Pos.y, 210.0F);
  EXPECT_EQ(share->Size.x, 420.0F);
  EXPECT_EQ(share->Size.y, 300.0F);
  group().share_state().reset();
  (void)frames();
  ASSERT_TRUE(layout().has_value()) << "the popup waited behind the share window";

  // A failed submission's dialog is open: the challenge window waits.
  status_->set(SubmissionStatus::Failed{"no network"});
  (void)frames();
  EXPECT_FALSE(layout().has_value());
  // The window is hidden, not closed: the state stays Popup although nothing is laid out.
  EXPECT_TRUE(std::holds_alternative<Popup>(state()));
}

TEST_F(ScoreScreenDialogs, TheStatusRowsShareButtonOpensTheShareWindowOnceTheResultPageExists) {
  token_.reset();  // no challenge popup in the way
  status_->set(SubmissionStatus::Pending{});
  (void)frames();
  (void)click(group().share_button());
  // click() reports a missing rectangle, so this also shows that the button is laid out while the
  // submission is pending, yet pressing it does nothing.
  EXPECT_FALSE(group().share_state().has_value()) << "nothing to share before the result page exists";
  status_->set(SubmissionStatus::Submitted{"sub-7", {}});
  (void)frames();
  (void)click(group().share_button());
  ASSERT_TRUE(group().share_state().has_value());
  ASSERT_TRUE(group().share_state()->link.has_value());
  EXPECT_TRUE(group().share_state()->link->ends_with("=sub-7")) << *group().share_state()->link;
  const ImGuiWindow* share = ImGui::FindWindowByName(kShareWindowId);
  ASSERT_NE(share, nullptr);
  EXPECT_TRUE(share->Active);
  // The window follows the submission it shares.
  status_->set(SubmissionStatus::Submitted{"sub-8", {}});
  (void)frames(1);
  // The share state was not opened again: a single frame after the status change is enough to
  // renew its link.
  EXPECT_TRUE(group().share_state()->link->ends_with("=sub-8")) << *group().share_state()->link;
}

// The challenge window alone, drawn as the only window of each frame.
class ChallengeWindow : public ::testing::Test {
 protected:
  // One complete ImGui frame. Keeps the drawn text in text_ and returns the window's layout, or
  // nothing if no window was drawn.
  std::optional<ChallengeWindowLayout> frame() {
    ImGui::NewFrame();
    std::optional<ChallengeWindowLayout> drawn;
    text_ = tavik_interface::testing::capture_text([&] { drawn = challenge_window(dialog_, ctx_, commands_); });
    ImGui::Render();
    return drawn;
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void click(const std::optional<Rect>& rect) {
    ASSERT_TRUE(rect.has_value());
    // Hover, press and release each get their own frame, because ImGui recognises a click from the
    // change of the button between frames.
    for (const bool down : {false, true, false}) {
      tavik_interface::testing::mouse(middle(*rect), down);
      (void)frame();
    }
    // Takes the pointer off the window so that later frames hover over nothing.
    tavik_interface::testing::mouse(ImVec2(-1, -1), false);
  }
  // Frames until the text drawn holds `wanted`, for at most ten seconds.
  void frames_until(const std::string& wanted) {
    // text_ is looked at before the first wait, so a reply already drawn by the click's last frame
    // ends the loop at once.
    for (int i = 0; i < 1000 && text_.find(wanted) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
      (void)frame();
    }
    EXPECT_NE(text_.find(wanted), std::string::npos) << "never drew " << wanted << "; last frame: " << text_;
  }
  void expect_shown(std::initializer_list<const char*> texts) {
    for (const char* shown : texts) EXPECT_NE(text_.find(shown), std::string::npos) << shown << " in " << text_;
  }

  // Declared before the fonts, so it is created first and destroyed after them.
  tavik_interface::testing::HeadlessContext context_;
  orsane_ui::testing::ScreenFonts fonts_;
  // Starts on the popup, so the rules for opening it by itself play no part in these tests.
  ChallengeDialog dialog_{.state = Popup{}};
  DialogContext ctx_{.centre = ImVec2(640, 360)};
  ChallengeCommands commands_{"sub-7", [] { return std::optional<std::string>(kToken); }};
  std::string text_;
};

TEST_F(ChallengeWindow, TheReplyShowsTheLinkToShareOrWhyItFailed) {
  (void)frame();
  expect_shown({"Think You're Fast?", "Challenge a friend and prove your GPU is the best!", "How to Win",
                "Most Categories Won", "Highest Total Score", "Lowest Energy", "Beat All Categories", "Duration",
                "30 min", "1 week", "Don't show this again", "Not Now", "Create Challenge"});
  {
    const FakeService service(kReplies);
    // The layout frame() returns is a temporary that lives until this statement ends, so the
    // rectangle stays valid while click() draws more frames.
    click(frame()->create);
    frames_until("https://x/c-9");
    expect_shown({"Challenge created!", "Share this link with a friend", "Copy Link", "Done"});
  }
  // Goes back to the options by hand, without pressing Done, and the same dialog then runs into
  // the failure.
  dialog_.state = Popup{};
  const auto layout = frame();
  {
    std::string address;
    {
      const FakeService service(kReplies);
      address = service.base_url();
    }
    const BaseUrlOverride stopped(address);
    click(layout->create);
    frames_until("Failed to Create Challenge");
    expect_shown({"Network error: ", "Close"});
  }
}

// The creation window's contents drawn alone in a plain window: the page
// each state shows and the answer each page hands back, which only the
// owner applies.
class CreationContents : public ::testing::Test {
 protected:
  // What a single frame drew and answered. Each frame starts with an empty one, so an answer
  // appears only in the frame that gave it.
  struct Drawn {
    std::string text;
    std::optional<ChallengeCreationState> requested;
    bool dont_show_again = false;
    ChallengeWindowLayout layout;
  };
  Drawn frame() {
    Drawn drawn;
    ImGui::NewFrame();
    drawn.text = tavik_interface::testing::capture_text([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(480, 520));
      // The contents are drawn into whatever window is current, so the fixture supplies a plain
      // one of the popup's 480 × 520.
      ImGui::Begin("contents", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      creation_dialog_contents(dialog_, commands_, drawn.requested, drawn.dont_show_again, drawn.layout);
      ImGui::End();
    });
    ImGui::Render();
    return drawn;
  }
  // The frame in which a press on `rect` is released.
  Drawn click(const std::optional<Rect>& rect) {
    EXPECT_TRUE(rect.has_value());
    Drawn drawn;
    for (const bool down : {false, true, false}) {
      tavik_interface::testing::mouse(rect ? middle(*rect) : ImVec2(-1, -1), down);
      // Each turn replaces the last, so the caller gets the release frame, the one in which the
      // button reports its click.
      drawn = frame();
    }
    tavik_interface::testing::mouse(ImVec2(-1, -1), false);
    return drawn;
  }

  tavik_interface::testing::HeadlessContext context_;
  orsane_ui::testing::ScreenFonts fonts_;
  ChallengeDialog dialog_;
  ChallengeCommands commands_{"sub-7", [] { return std::optional<std::string>(kToken); }};
};

TEST_F(CreationContents, EachStateShowsItsPageAndAPageThatAsksNothingLeavesTheStateAlone) {
  // The sender stays in scope to the end of the test and sends nothing, so the "creating" page
  // waits on a channel that is open but has no reply.
  auto [sender, receiver] = tavik_foundation::channel<CreationResult>();
  const struct {
    const char* name;
    // Builds the state on demand. The "creating" row moves the receiver away, so it can be called
    // only once, as the loop below does.
    std::function<ChallengeCreationState()> state;
    const char* text;
  } cases[] = {
      {"hidden", [] { return ChallengeCreationState{NoDialog{}}; }, nullptr},
      {"options", [] { return ChallengeCreationState{Popup{}}; }, "Create Challenge"},
      {"creating", [&] { return ChallengeCreationState{Creating{std::move(receiver)}}; }, "Creating challenge"},
      {"created", [] { return ChallengeCreationState{CreatedChallenge{"c-1", "https://x/c-1", false}}; },
       "https://x/c-1"},
      {"failed", [] { return ChallengeCreationState{Failed{"API error: 500 - no"}}; }, "API error: 500 - no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialog_.state = c.state();
    // The index tells which alternative the variant holds, enough to notice a change of page
    // without comparing the contents.
    const std::size_t index = dialog_.state.index();
    Drawn drawn;
    for (int i = 0; i < 3; ++i) drawn = frame();
    // The hidden state has no text to look for; it may leave blanks and line breaks, but nothing
    // readable.
    if (c.text == nullptr) {
      EXPECT_EQ(drawn.text.find_first_not_of("\n "), std::string::npos) << drawn.text;
    } else {
      EXPECT_NE(drawn.text.find(c.text), std::string::npos) << drawn.text;
    }
    EXPECT_FALSE(drawn.requested.has_value());
    EXPECT_FALSE(drawn.dont_show_again);
    EXPECT_EQ(dialog_.state.index(), index) << "the contents never change the state themselves";
  }
}

TEST_F(CreationContents, ThePagesButtonsHandTheirAnswerBack) {
  dialog_.state = Popup{};
  (void)frame();
  Drawn drawn = click(frame().layout.not_now);
  ASSERT_TRUE(drawn.requested.has_value());
  EXPECT_TRUE(std::holds_alternative<NoDialog>(*drawn.requested)) << "Not Now asks for no dialog";
  // The request asks for NoDialog while the dialog itself is still on Popup, so the next click can
  // use the same page without setting it up again.
  EXPECT_TRUE(std::holds_alternative<Popup>(dialog_.state));

  drawn = click(frame().layout.dont_show_again);
  EXPECT_TRUE(drawn.dont_show_again);
  // The tick travels on its own, without a change of state, which is how the popup can stay open
  // after it.
  EXPECT_FALSE(drawn.requested.has_value());

  // Set by hand, as this fixture does not apply the answers it gets.
  dialog_.state = CreatedChallenge{"c-1", "https://x/c-1", false};
  (void)frame();
  drawn = click(frame().layout.done);
  ASSERT_TRUE(drawn.requested.has_value());
  EXPECT_TRUE(std::holds_alternative<NoDialog>(*drawn.requested)) << "Done";

  dialog_.state = Failed{"API error: 500 - no"};
  (void)frame();
  drawn = click(frame().layout.close);
  ASSERT_TRUE(drawn.requested.has_value());
  EXPECT_TRUE(std::holds_alternative<NoDialog>(*drawn.requested)) << "Close";
  EXPECT_TRUE(std::holds_alternative<Failed>(dialog_.state)) << "only the owner applies the answer";
}

// The share window alone, with an opener that records what it was asked to open.
class ShareWindow : public ::testing::Test {
 protected:
  // Returns nothing once state_ is empty. share_window gets the state itself and empties it on
  // Close, unlike the creation contents, which only hand back a request.
  std::optional<ShareWindowLayout> frame() {
    ImGui::NewFrame();
    std::optional<ShareWindowLayout> drawn;
    text_ = tavik_interface::testing::capture_text([&] { drawn = share_window(state_, ctx_); });
    ImGui::Render();
    return drawn;
  }
  void click(ImVec2 at) {
    for (const bool down : {false, true, false}) {
      tavik_interface::testing::mouse(at, down);
      (void)frame();
    }
    tavik_interface::testing::mouse(ImVec2(-1, -1), false);
  }

  tavik_interface::testing::HeadlessContext context_;
  orsane_ui::testing::ScreenFonts fonts_;
  std::vector<std::string> opened_;
  std::optional<ShareState> state_ = ShareState{"GPU", std::nullopt};
  // Notes the address instead of opening a browser, so the test can compare the exact links and
  // their order.
  DialogContext ctx_{.centre = ImVec2(640, 360), .open = [this](const std::string& url) { opened_.push_back(url); }};
  std::string text_;
};

TEST_F(ShareWindow, ItsButtonsOpenTheEncodedPostAndCloseEmptiesIt) {
  // Taken once and used for all three clicks, which works because the window stays open and in
  // place after sharing.
  const auto layout = frame();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->window.width(), 420.0F);
  EXPECT_EQ(layout->window.height(), 300.0F);
  // Centred on ctx_.centre: a width of 420 around x = 640 runs from 430 to 850.
  EXPECT_EQ(middle(layout->window).x, 640.0F);
  EXPECT_EQ(middle(layout->window).y, 360.0F);
  EXPECT_NE(text_.find("I just completed an official run in #OrsaneBenchmark on a GPU!"), std::string::npos) << text_;
  click(middle(layout->share.twitter));
  click(middle(layout->share.bluesky));
  ASSERT_EQ(opened_.size(), 2U);
  // The post percent-encoded: space is %20, # is %23, ! is %21 and the line break %0A. It ends
  // after "at " because this share state has no link to add.
  const std::string encoded =
      "I%20just%20completed%20an%20official%20run%20in%20%23OrsaneBenchmark%20on%20a%20GPU%21%0A"
      "Check%20out%20the%20results%20at%20";
  EXPECT_EQ(opened_[0], "https://x.com/intent/tweet?text=" + encoded);
  EXPECT_EQ(opened_[1], "https://bsky.app/intent/compose?text=" + encoded);
  EXPECT_TRUE(state_.has_value()) << "sharing leaves the window open";

  click(middle(layout->close));
  EXPECT_FALSE(state_.has_value());
  EXPECT_FALSE(frame().has_value()) << "an empty share state draws nothing";
  // The count is still that of the two share buttons, one address for each click.
  EXPECT_EQ(opened_.size(), 2U) << "Close opens nothing";
}

}  // namespace
}  // namespace orsane_ui::score_screen_dialogs
