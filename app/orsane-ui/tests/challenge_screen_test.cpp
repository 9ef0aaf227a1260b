// The challenge screen on a headless interface against the score client's
// stand-in service: what each fetch outcome shows (the challenge, not found,
// the service's refusal, expired), ids that could reach another address are
// never sent, a loaded challenge shown again is not fetched again, the
// expiry line, and which of accept, sign-in or the platform message the
// page offers.
#include "orsane_ui/challenge_screen.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orsane_i18n/translations.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"
#include "screen_fonts.hpp"
#include "screen_input.hpp"

namespace orsane_ui::challenge_screen_group {
namespace {

using orsane_app::ScreenKind;
using orsane_score_submission::testing::BaseUrlOverride;
using orsane_score_submission::testing::FakeService;
using orsane_score_submission::testing::SilentPort;
using namespace std::chrono_literals;

// Builds the service's reply from one full challenge, with the platform and the expiry flag
// replaced. The two times differ in form, one with an offset and one in UTC: 18:04:59 at +02:00 is
// 16:04:59Z, so the challenge lasts seven days exactly.
nlohmann::json challenge_json(std::string_view platform, bool expired) {
  nlohmann::json challenge = nlohmann::json::parse(R"({
    "challenge_id": "c-42", "creator_display_name": "Ada Creator", "creator_gpu_name": "Radeon 7",
    "settings": {"renderer": "PathTracing", "mode": "Pipeline", "kind": "Official",
                 "graphics": {"shadow_quality": "High", "reflection_quality": "High", "gi_quality": "High",
                              "ic_quality": "High", "path_tracer_spp": "One", "path_tracer_bounces": "Two"},
                 "run_type": "Desktop", "platform": "Desktop", "render_resolution": [1920, 1080],
                 "render_resolution_scale": 1.0, "benchmark_speed": "One"},
    "win_condition": {"specific_category": "Energy"},
    "original_scores": {"RayTracing": 3125, "Compute": 77},
    "created_at": "2025-03-07T18:04:59+02:00", "expires_at": "2025-03-14T16:04:59Z",
    "responses": []})");
  challenge["settings"]["platform"] = platform;
  // Set independently of `expires_at`, which has already passed. With false here the page still
  // loads as an open challenge, but its expiry line says that it has expired; the text test below
  // counts on that.
  challenge["is_expired"] = expired;
  return challenge;
}

nlohmann::json refusal(int status, std::string_view body) {
  std::string hex;
  // The cast keeps a byte above 127 from turning negative and printing as more than two digits.
  // "gone" becomes 676f6e65.
  for (const char c : body) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  // One rule for GET requests under the challenges' prefix, so the refusal applies whatever id is
  // asked for.
  return {{"rules", {{{"method", "GET"}, {"prefix", "/v1/challenges/"}, {"status", status}, {"body_hex", hex}}}}};
}

// One notch of the mouse wheel, down the page.
SDL_Event wheel_down() {
  SDL_Event event{};
  event.type = SDL_MOUSEWHEEL;
  // SDL counts scrolling towards the user as negative. The whole and the precise amount are both
  // set, so the event means the same to code that reads either.
  event.wheel.y = -1;
  event.wheel.preciseY = -1.0F;
  return event;
}

class ChallengeScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::make_unique<ChallengeScreenGroup>());
    groups_ = std::make_unique<UiGroups>(std::move(list));
    // Reads `token_` at the time of the call, so a test can sign out between visits.
    harness_.app.access_token = [this] { return token_; };
  }
  ChallengeScreenGroup& group() { return static_cast<ChallengeScreenGroup&>(groups_->group(0)); }
  // Only changes the application's state; the group notices at the next frame, and the fetch
  // begins there.
  void show(std::string id) {
    orsane_app::UiScreen screen = orsane_app::UiScreen::of(ScreenKind::ChallengeScreen);
    screen.challenge = std::move(id);
    harness_.flow().app_state.set(std::move(screen));
  }
  // Needs a frame after it as well: without one, a following `show` would replace the state before
  // the group had seen the visit end.
  void leave() { harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::StartScreen)); }
  // Frames until the fetch ended, for at most ten seconds; returns the last frame's text.
  std::string frames_until_fetched() {
    // This frame has to come before the loop, because until it is drawn the group still holds the
    // state of the visit before and may not be `Loading` yet.
    std::string text = harness_.frame(*groups_);
    for (int i = 0; i < 1000 && std::holds_alternative<Loading>(group().state()); ++i) {
      std::this_thread::sleep_for(10ms);
      text = harness_.frame(*groups_);
    }
    EXPECT_FALSE(std::holds_alternative<Loading>(group().state())) << "no answer within ten seconds";
    // One more frame, so that the layout and the text belong to the settled state and not to the
    // loading view.
    return harness_.frame(*groups_);
  }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  std::optional<std::string> token_ = "tok-1";
};

TEST_F(ChallengeScreen, EachFetchOutcomeSettlesItsState) {
  const struct {
    const char* name;
    nlohmann::json config;
    // Here 2 is loaded, 3 failed, 4 expired and 5 not found; changing the order of the variant's
    // alternatives means changing these numbers.
    std::size_t state;  // index into FetchState
    const char* error;  // the failed view's text
  } cases[] = {
      {"loaded", {{"challenge", challenge_json("Desktop", false)}}, 2, nullptr},
      {"not found", refusal(404, "gone"), 5, nullptr},
      {"refused", refusal(500, "boom at the back"), 3, "API error: 500 - boom at the back"},
      {"expired", {{"challenge", challenge_json("Desktop", true)}}, 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so the count of requests starts at zero.
    const FakeService service(c.config);
    // The first letter of the name makes the id: c-l, c-n, c-r and c-e. They must differ, as a
    // challenge already loaded is not fetched again under the same id.
    show(std::string("c-") + c.name[0]);
    (void)frames_until_fetched();
    EXPECT_EQ(group().state().index(), c.state);
    if (c.error != nullptr) {
      ASSERT_TRUE(std::holds_alternative<Failed>(group().state()));
      EXPECT_EQ(std::get<Failed>(group().state()).error, c.error);
    }
    if (const auto* loaded = std::get_if<Loaded>(&group().state())) {
      EXPECT_EQ(loaded->challenge->creator_display_name, "Ada Creator");
      // The id comes from the reply, although the request asked for c-l.
      EXPECT_EQ(loaded->challenge->challenge_id, "c-42");
    }
    ASSERT_TRUE(group().layout().has_value());
    // The expired challenge arrives complete as well, so this also shows that having the data is
    // not enough to be offered the button.
    EXPECT_EQ(group().layout()->accept.has_value(), c.state == 2) << "only a loaded challenge can be accepted";
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["path"], std::string("/v1/challenges/c-") + c.name[0]);
    leave();
    (void)harness_.frame(*groups_);
  }
}

TEST_F(ChallengeScreen, AnIdThatCouldReachAnotherAddressIsNeverSent) {
  const FakeService service(nlohmann::json{{"challenge", challenge_json("Desktop", false)}});
  // Slashes, backslashes and double dots are refused. "x..y" shows that the dots are refused
  // inside a name too, with no separator beside them.
  for (const char* id : {"../v0/submit-chunked-start", "a/b", "..", "a\\b", "x..y"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(challenge_id_allowed(id));
    show(id);
    (void)frames_until_fetched();
    // A refused id ends in the same view as a challenge the service does not know.
    EXPECT_TRUE(std::holds_alternative<NotFound>(group().state()));
    leave();
    (void)harness_.frame(*groups_);
  }
  // The service was up and would have answered with a challenge, so the empty list means the ids
  // were held back.
  EXPECT_TRUE(service.requests().empty());
  // The counterpart: digits, letters of both cases, a hyphen and an underscore pass.
  EXPECT_TRUE(challenge_id_allowed("3f2a-99_Zz"));
}

TEST_F(ChallengeScreen, ALoadedChallengeShownAgainIsNotFetchedAgain) {
  const FakeService service(nlohmann::json{{"challenge", challenge_json("Desktop", false)}});
  show("c-7");
  (void)frames_until_fetched();
  ASSERT_TRUE(std::holds_alternative<Loaded>(group().state()));
  leave();
  (void)harness_.frame(*groups_);
  show("c-7");
  (void)harness_.frame(*groups_);
  // Checked after a single frame, without waiting, so that a new fetch would be caught in its
  // loading view.
  EXPECT_TRUE(std::holds_alternative<Loaded>(group().state())) << "no loading view again";
  EXPECT_EQ(service.requests().size(), 1U);
  leave();
  (void)harness_.frame(*groups_);
  show("c-8");
  (void)frames_until_fetched();
  EXPECT_EQ(service.requests().size(), 2U) << "another id is fetched";
}

// Offline mode (--offline, or the saved setting) contacts no service: the
// screen sends nothing and says why in the failed view.
TEST_F(ChallengeScreen, OfflineNothingIsFetchedAndTheFailedViewSaysWhy) {
  // The service is reachable and has the challenge, so the failure below can come only from the
  // offline setting.
  const FakeService service(nlohmann::json{{"challenge", challenge_json("Desktop", false)}});
  harness_.app.offline = true;
  show("c-offline");
  (void)frames_until_fetched();
  ASSERT_TRUE(std::holds_alternative<Failed>(group().state()));
  EXPECT_EQ(std::get<Failed>(group().state()).error, kOfflineNoChallenge);
  EXPECT_TRUE(service.requests().empty());
  harness_.app.offline = false;
  leave();
  (void)harness_.frame(*groups_);
  // The same id as before: unlike a loaded challenge, a failed one is not kept, and showing it
  // again fetches it.
  show("c-offline");
  (void)frames_until_fetched();
  EXPECT_TRUE(std::holds_alternative<Loaded>(group().state())) << "online again, the challenge is fetched";
  EXPECT_EQ(service.requests().size(), 1U);
}

// The service takes the request and never answers: the screen waits until
// the client's limit on its own clock, then gives the fetch up and shows
// why in the failed view.
TEST_F(ChallengeScreen, AFetchStillUnansweredAtTheClientsLimitShowsTheFailedView) {
  auto now = std::chrono::steady_clock::time_point(1000s);
  // The lambda holds a reference to `now`, so assigning to it below moves the group's clock. It is
  // set before the first frame, since the wait is counted from the frame that starts the fetch.
  group().set_wait_clock([&now] { return now; });
  const SilentPort silent;
  // Declared after the port, so it is destroyed before the port it points at.
  const BaseUrlOverride base(silent.base_url());
  show("c-slow");
  (void)harness_.frame(*groups_);
  const struct {
    // Time since the fetch began, not since the step before; `now` is set from the fixed start
    // each time, so the steps do not add up.
    std::chrono::steady_clock::duration waited;
    bool failed;
  } steps[] = {{1s, false},
               {challenge_threads::worker_time_limit() - 1ms, false},
               {challenge_threads::worker_time_limit(), true}};
  for (const auto& step : steps) {
    now = std::chrono::steady_clock::time_point(1000s) + step.waited;
    (void)harness_.frame(*groups_);
    EXPECT_EQ(std::holds_alternative<Failed>(group().state()), step.failed) << step.waited.count();
    EXPECT_EQ(std::holds_alternative<Loading>(group().state()), !step.failed) << step.waited.count();
  }
  ASSERT_TRUE(std::holds_alternative<Failed>(group().state()));
  EXPECT_EQ(std::get<Failed>(group().state()).error, challenge_threads::kWorkerTimedOut);
  // The failed view's lines, read back from their glyphs, spaces aside:
  // the gaps between large glyphs read as spaces.
  (void)harness_.frame(*groups_);
  const auto unspaced = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  std::vector<std::string> lines;
  for (const auto& drawn : tavik_interface::testing::drawn_texts()) lines.push_back(unspaced(drawn.text));
  // Both the reason and the heading above it must be there, each as a line of its own: whole lines
  // are compared, not parts of them.
  for (const std::string& wanted :
       {std::string(challenge_threads::kWorkerTimedOut), orsane_i18n::translate("error_loading_challenge")}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), unspaced(wanted)), lines.end())
        << wanted << " in " << ::testing::PrintToString(lines);
  }
  leave();
  (void)harness_.frame(*groups_);
}

TEST(ChallengeExpiry, TheLineNamesTheLargestUnitsLeft) {
  // Two units at most, with the rest cut off: 90061 seconds are one day, one hour and 61 seconds,
  // shown as 1d 1h. Below an hour minutes stand alone, and 59 seconds give 0m, which is still
  // open; from 0 downwards the challenge has expired.
  const struct {
    std::int64_t remaining;
    const char* text;
  } cases[] = {
      {86400, "Expires in 1d 0h"},        {90061, "Expires in 1d 1h"}, {3600, "Expires in 1h 0m"},
      {3599, "Expires in 59m"},           {59, "Expires in 0m"},       {0, "This challenge has expired"},
      {-5, "This challenge has expired"},
  };
  for (const auto& c : cases) EXPECT_EQ(expiry_text(c.remaining), c.text) << c.remaining;
}

TEST_F(ChallengeScreen, ThePageOffersAcceptSignInOrThePlatformsMessage) {
  // Each case offers exactly one of the three. The platform is decided before the sign-in: signed
  // out, the handheld challenge shows its message and no sign-in button, as signing in would not
  // help.
  const struct {
    const char* name;
    const char* platform;
    bool signed_in;
    bool accept, sign_in, mismatch;
  } cases[] = {
      {"desktop, signed in", "Desktop", true, true, false, false},
      {"desktop, signed out", "Desktop", false, false, true, false},
      {"phone", "Phone", true, false, false, true},
      {"handheld", "Handheld", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeService service(nlohmann::json{{"challenge", challenge_json(c.platform, false)}});
    token_ = c.signed_in ? std::optional<std::string>("tok-1") : std::nullopt;
    // The id names the platform and the sign-in, so the two desktop cases differ; with a shared id
    // the second would reuse the challenge loaded by the first.
    show(std::string("p-") + c.platform + (c.signed_in ? "-in" : "-out"));
    (void)frames_until_fetched();
    const auto& layout = group().layout();
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->accept.has_value(), c.accept);
    EXPECT_EQ(layout->sign_in.has_value(), c.sign_in);
    EXPECT_EQ(layout->mismatch.has_value(), c.mismatch);
    // The page is taller than the card's body at 1280×720: it scrolls above
    // the footer, and the wheel brings what it offers into view, where a
    // click reaches it.
    ASSERT_TRUE(layout->page.has_value());
    ASSERT_TRUE(layout->panel.footer.has_value());
    EXPECT_LE(layout->page->max.y, layout->panel.footer->min.y);
    // The wheel scrolls what lies under the pointer, so the pointer is first moved to the middle
    // of the page.
    const ImVec2 over((layout->page->min.x + layout->page->max.x) * 0.5F,
                      (layout->page->min.y + layout->page->max.y) * 0.5F);
    (void)harness_.frame(*groups_, {testing::motion_event(over)});
    // Ten notches are meant to reach the bottom; ImGui stops at the end of the content, so extra
    // ones do no harm.
    for (int i = 0; i < 10; ++i) (void)harness_.frame(*groups_, {wheel_down()});
    // Read again after scrolling, because the offered rectangles have moved with the page.
    const Rect page = *group().layout()->page;
    for (const std::optional<Rect>& offered :
         {group().layout()->accept, group().layout()->sign_in, group().layout()->mismatch}) {
      if (!offered) continue;
      // Both edges have to lie within the visible page; a button partly under the footer fails.
      EXPECT_GE(offered->min.y, page.min.y);
      EXPECT_LE(offered->max.y, page.max.y)
          << "page " << page.min.y << ".." << page.max.y << ", offered " << offered->min.y << ".." << offered->max.y;
    }
    leave();
    (void)harness_.frame(*groups_);
  }
}

using orsane_ui::testing::without_spaces;

// Each view's texts are the system's own, the wording the page shows; the
// page is read from the top and again scrolled down to what it offers.
TEST_F(ChallengeScreen, ThePagesTextsAreTheSystemsOwn) {
  const struct {
    const char* name;
    nlohmann::json config;
    bool signed_in;
    // Texts that must appear somewhere on the page, not a full list. The first case expects the
    // expired line although the challenge can be accepted, because the line follows `expires_at`
    // and the view follows `is_expired`.
    std::vector<const char*> texts;
  } cases[] = {
      {"desktop, signed in",
       {{"challenge", challenge_json("Desktop", false)}},
       true,
       {"CHALLENGE", "You've Been Challenged!", "Desktop", "Beat This Score", "This challenge has expired",
        "ACCEPT THE CHALLENGE", "Back"}},
      {"desktop, signed out",
       {{"challenge", challenge_json("Desktop", false)}},
       false,
       {"Sign in to accept this challenge", "SIGN IN"}},
      {"phone",
       {{"challenge", challenge_json("Phone", false)}},
       true,
       {"Phone", "This is a Phone challenge. Open it on your phone to accept."}},
      {"handheld",
       {{"challenge", challenge_json("Handheld", false)}},
       true,
       {"Handheld", "This is a Handheld challenge. Open it on a handheld device to accept."}},
      {"not found",
       refusal(404, "gone"),
       true,
       {"CHALLENGE", "Challenge not found",
        "This challenge link may be invalid or the challenge may have been deleted.", "Back"}},
      {"refused", refusal(500, "boom"), true, {"Error loading challenge", "API error: 500 - boom"}},
      {"expired",
       {{"challenge", challenge_json("Desktop", true)}},
       true,
       {"This challenge has expired", "This challenge has expired. Ask your friend to create a new one!"}},
  };
  // Numbers the visits, so each case has an id of its own and is really fetched from its own
  // service.
  int visit = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeService service(c.config);
    token_ = c.signed_in ? std::optional<std::string>("tok-1") : std::nullopt;
    show("t-" + std::to_string(++visit));
    // The page is read at each step, its lines spaces aside.
    std::string text;
    // Adds to the text instead of replacing it, so a line counts if it was visible at one of the
    // scroll positions.
    const auto read = [&text] { text += orsane_ui::testing::drawn_lines_without_spaces(); };
    (void)frames_until_fetched();
    read();
    // A view without a scrolling page is read once, as it stands.
    if (const auto& layout = group().layout(); layout.has_value() && layout->page.has_value()) {
      const ImVec2 over((layout->page->min.x + layout->page->max.x) * 0.5F,
                        (layout->page->min.y + layout->page->max.y) * 0.5F);
      (void)harness_.frame(*groups_, {testing::motion_event(over)});
      // Read after each notch and not just at the end, since a line in the middle could have
      // scrolled past by then.
      for (int i = 0; i < 10; ++i) {
        (void)harness_.frame(*groups_, {wheel_down()});
        read();
      }
    }
    for (const char* wanted : c.texts) {
      EXPECT_NE(text.find(without_spaces(wanted)), std::string::npos) << "\"" << wanted << "\" in\n" << text;
    }
    // Ends the visit before this case's service goes away at the end of the loop's body.
    leave();
    (void)harness_.frame(*groups_);
  }
}

}  // namespace
}  // namespace orsane_ui::challenge_screen_group
