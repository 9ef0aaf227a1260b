// The application's screen flow, the loading phase's decisions and the small
// values each frame derives.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <pcg_random.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_app/app_flow.hpp"
#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/frame_limiter.hpp"
#include "orsane_commandline/commandline.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_telemetry/scope_tags.hpp"

namespace orsane_app {
namespace {

// Collects what the flow's tag sink receives, in call order. The sink captures `this`, so a Tags
// object must stay in place and outlive the flow that holds its sink; each test therefore declares
// it before the flow.
struct Tags {
  std::vector<std::pair<std::string, std::string>> seen;
  TrackedState::TagSink sink() {
    return [this](std::string_view key, std::string_view value) { seen.emplace_back(key, value); };
  }
  std::string last() const { return seen.empty() ? std::string() : seen.back().second; }
};

// Records the run events handed over and may post one more event while handling.
struct RecordingRuns : RunEvents {
  std::vector<AppEventKind> handled;
  // Posted by the first successful handle() only: the exchange there clears it, so a second run
  // event in the same test does not post it again.
  std::optional<AppEventKind> post_while_handling;
  std::optional<std::string> fail_with;
  // The kind is recorded before the failure check, so a test can see that a failing event did
  // reach the handler. A failure returns before anything is posted.
  std::expected<void, std::string> handle(AppEvent event, AppFlow& flow) override {
    handled.push_back(event.kind);
    if (fail_with) return std::unexpected(*fail_with);
    if (post_while_handling) flow.post(AppEvent::of(*std::exchange(post_while_handling, std::nullopt)));
    return {};
  }
};

// Building the flow already calls the sink once, with the Loading state, so `seen` holds one entry
// before any set(). The key is compared here as well because last() gives only the value.
TEST(AppFlow, TheHolderTagsItsInitialStateAndEveryChange) {
  Tags tags;
  AppFlow flow(tags.sink());
  ASSERT_EQ(tags.seen.size(), 1U);
  EXPECT_EQ(tags.seen[0].first, "app_state");
  EXPECT_EQ(tags.seen[0].second, "Loading");
  flow.app_state.set(UiScreen::of(ScreenKind::PhotoModeSettingsScreen));
  EXPECT_EQ(tags.last(), "PhotoModeSettingsScreen");
  EXPECT_EQ(display_text(ScreenKind::Free), "Free");
  EXPECT_EQ(display_text(ScreenKind::RunBenchmark), "RunBenchmark");
}

// This sink writes to the telemetry scope and not to a test object, so the tag is read back
// through scope_tags(). A second state replaces the value under the same key.
TEST(AppFlow, TheDefaultSinkKeepsTheStateInTheCrashReportersScope) {
  AppFlow flow(crash_report_tag_sink());
  EXPECT_EQ(tavik_telemetry::scope_tags().at("app_state"), "Loading");
  flow.app_state.set(UiScreen::of(ScreenKind::Free));
  EXPECT_EQ(tavik_telemetry::scope_tags().at("app_state"), "Free");
}

// Both events set a screen in one dispatch. The sink sees Loading, AboutScreen and
// BenchmarkHistoryScreen, which makes three tags: the intermediate screen is really entered and
// not skipped in favour of the last one.
TEST(AppFlow, DispatchHandlesEventsInOrderAndTheLastScreenWins) {
  Tags tags;
  AppFlow flow(tags.sink());
  DispatchContext context;
  flow.post(AppEvent::show(UiScreen::of(ScreenKind::AboutScreen)));
  flow.post(AppEvent::show(UiScreen::of(ScreenKind::BenchmarkHistoryScreen)));
  ASSERT_TRUE(dispatch_events(flow, context));
  EXPECT_EQ(flow.app_state.get().kind, ScreenKind::BenchmarkHistoryScreen);
  EXPECT_EQ(tags.last(), "BenchmarkHistoryScreen");
  EXPECT_EQ(tags.seen.size(), 3U);  // the first ShowScreen was tagged before the second was handled
  EXPECT_TRUE(flow.queue.empty());
}

// Each event carries one byte that must arrive unchanged as the screen's flag. The values 1, 7 and
// 3 differ from zero so that a dropped byte shows, and 7 also shows that the flag is not reduced
// to a yes or no.
TEST(AppFlow, ScreenEventsSetTheirStatesAndPayloads) {
  struct Case {
    AppEventKind event;
    std::uint8_t byte;
    ScreenKind expected;
  };
  const Case cases[] = {
      {AppEventKind::ShowStartScreen, 0, ScreenKind::StartScreen},
      {AppEventKind::ShowBenchmarkOptions, 1, ScreenKind::BenchmarkOptionsScreen},
      {AppEventKind::ShowBenchmarkSettings, 7, ScreenKind::BenchmarkSettingsScreen},
      {AppEventKind::ShowPhotoModeSettings, 3, ScreenKind::PhotoModeSettingsScreen},
      {AppEventKind::ShowAbout, 0, ScreenKind::AboutScreen},
      {AppEventKind::ShowClientSettings, 0, ScreenKind::ClientSettingsScreen},
      {AppEventKind::ShowBenchmarkHistory, 0, ScreenKind::BenchmarkHistoryScreen},
      {AppEventKind::ShowLogIn, 0, ScreenKind::LogInScreen},
  };
  for (const Case& c : cases) {
    // A fresh flow for each case, so that a state left by the case before cannot satisfy the
    // check. Without a sink the state still changes; it is just not tagged.
    AppFlow flow(nullptr);
    DispatchContext context;
    flow.post(AppEvent::of(c.event, c.byte));
    ASSERT_TRUE(dispatch_events(flow, context));
    EXPECT_EQ(flow.app_state.get().kind, c.expected) << static_cast<int>(c.event);
    EXPECT_EQ(flow.app_state.get().flag, c.byte) << static_cast<int>(c.event);
  }
}

// One dispatch handles only what was queued when it began. This keeps a handler that posts from
// extending the current frame, and it holds for events posted by run handlers and by the
// dispatcher's own events alike.
TEST(AppFlow, EventsPostedWhileDispatchingRunNextFrame) {
  AppFlow flow(nullptr);
  RecordingRuns runs;
  runs.post_while_handling = AppEventKind::StartBenchmark;
  std::vector<orsane_app::WindowRequest> sent;
  // The last field is what the fullscreen request later carries: it is true here, and the request
  // sent in the second dispatch has `on` set. The sender stores a copy because it is only lent a
  // reference.
  DispatchContext context{&runs, [&](const orsane_app::WindowRequest& r) { sent.push_back(r); }, true};
  flow.post(AppEvent::of(AppEventKind::StartPhotoMode));
  flow.post(AppEvent::of(AppEventKind::ReturnToStart));
  ASSERT_TRUE(dispatch_events(flow, context));
  EXPECT_EQ(runs.handled, std::vector<AppEventKind>{AppEventKind::StartPhotoMode});
  EXPECT_TRUE(sent.empty());  // ReturnToStart's window request waits for the next frame too
  EXPECT_EQ(flow.app_state.get().kind, ScreenKind::StartScreen);
  // The two entries are the StartBenchmark posted by the run handler and the window request posted
  // by ReturnToStart. The screen itself changed at once; only the follow-up events wait.
  ASSERT_EQ(flow.queue.size(), 2U);

  ASSERT_TRUE(dispatch_events(flow, context));
  EXPECT_EQ(runs.handled, (std::vector<AppEventKind>{AppEventKind::StartPhotoMode, AppEventKind::StartBenchmark}));
  ASSERT_EQ(sent.size(), 1U);
  // get_if gives null when the request is of another kind, so the pointer is asserted before it is
  // read; ASSERT ends the test there.
  const auto* fullscreen = std::get_if<window_request::SetFullscreen>(&sent[0]);
  ASSERT_NE(fullscreen, nullptr);
  EXPECT_TRUE(fullscreen->on);
}

// The first event fails, so the second must not be applied: the state stays Loading instead of
// becoming Free. The queue is emptied too, or the left-over event would run in a later dispatch on
// top of a failed set-up.
TEST(AppFlow, AFailingHandlerStopsDispatchAndDropsTheRest) {
  AppFlow flow(nullptr);
  RecordingRuns runs;
  runs.fail_with = "photo mode set-up failed";
  DispatchContext context{&runs, nullptr, false};
  flow.post(AppEvent::of(AppEventKind::StartPhotoMode));
  flow.post(AppEvent::show(UiScreen::of(ScreenKind::Free)));
  const auto dispatched = dispatch_events(flow, context);
  ASSERT_FALSE(dispatched);
  EXPECT_EQ(dispatched.error(), "photo mode set-up failed");
  EXPECT_EQ(flow.app_state.get().kind, ScreenKind::Loading);
  EXPECT_TRUE(flow.queue.empty());
}

// The screen state owns the run object, so changing the screen is what ends the run's lifetime.
// Whoever needs the run beyond that has to hold a shared pointer of its own.
TEST(AppFlow, LeavingARunStateDropsTheRunObject) {
  struct Run : RunObject {};
  AppFlow flow(nullptr);
  UiScreen running = UiScreen::of(ScreenKind::RunBenchmark);
  running.run = std::make_shared<Run>();
  // A weak pointer observes the run without keeping it alive. The screen is then moved into the
  // holder, because a copy would leave a second owner in `running` and the last check would fail.
  const std::weak_ptr<RunObject> watch = running.run;
  flow.app_state.set(std::move(running));
  EXPECT_FALSE(watch.expired());
  flow.app_state.set(UiScreen::of(ScreenKind::StartScreen));
  EXPECT_TRUE(watch.expired());
}

// The inputs are, in order, the challenge, the kiosk flag, the benchmark mode flag and whether a
// run subcommand was given. The rows set several at once to fix their precedence: a challenge wins
// over a subcommand, and the kiosk flag wins over it as well. With benchmark mode off, the
// subcommand starts nothing.
TEST(AppFlow, FirstScreenChoice) {
  struct Case {
    const char* name;
    FirstScreenInputs inputs;
    ScreenKind screen;
    std::vector<AppEventKind> posted;
  };
  const Case cases[] = {
      {"challenge beats a run subcommand", {"c-123", false, true, true}, ScreenKind::ChallengeScreen, {}},
      {"kiosk starts the photo mode",
       {std::nullopt, true, true, true},
       ScreenKind::StartScreen,
       {AppEventKind::StartPhotoMode}},
      {"run subcommand starts a benchmark",
       {std::nullopt, false, true, true},
       ScreenKind::StartScreen,
       {AppEventKind::StartBenchmark}},
      {"no subcommand shows the start screen", {std::nullopt, false, true, false}, ScreenKind::StartScreen, {}},
      {"benchmark mode off gives the free scene", {std::nullopt, false, false, true}, ScreenKind::Free, {}},
  };
  for (const Case& c : cases) {
    Tags tags;
    AppFlow flow(tags.sink());
    // A run is not started here but asked for by a posted event, with the start screen as the
    // state in the meantime. That is why the queue is compared along with the screen.
    choose_first_screen(c.inputs, flow);
    EXPECT_EQ(flow.app_state.get().kind, c.screen) << c.name;
    EXPECT_EQ(tags.last(), display_text(c.screen)) << c.name;
    std::vector<AppEventKind> posted;
    for (const AppEvent& e : flow.queue) posted.push_back(e.kind);
    EXPECT_EQ(posted, c.posted) << c.name;
    if (c.screen == ScreenKind::ChallengeScreen) {
      EXPECT_EQ(flow.app_state.get().challenge, "c-123");
    }
  }
}

// Loading ends only once the content is ready and nothing asks to keep the loading screen. If a
// loading screen is drawn, its finishing animation must be over as well; with the screen flag or
// the leave phase off, there is no animation to wait for and the end comes at once.
TEST(LoadingPhase, DecidesDrawingAndEndingPerFrame) {
  struct Case {
    const char* name;
    LoadingInputs in;
    LoadingStep expected;
  };
  // Fields: loading-screen flag, leave-loading-phase, keep-loading-screen, content ready, animation finished.
  const Case cases[] = {
      {"flag clear, not ready: nothing drawn", {false, true, false, false, false}, {false, false, false}},
      {"flag clear, ready: ends", {false, true, false, true, false}, {false, false, true}},
      {"leave off, not ready: nothing drawn", {true, false, false, false, false}, {false, false, false}},
      {"leave off, ready: ends at once", {true, false, false, true, false}, {false, false, true}},
      {"not ready: loading screen drawn", {true, true, false, false, false}, {false, true, false}},
      {"ready: finishing animation starts", {true, true, false, true, false}, {true, true, false}},
      {"animation done: ends", {true, true, false, true, true}, {true, false, true}},
      {"keep: never finishes nor ends", {true, true, true, true, true}, {false, true, false}},
      {"keep without loading screen: never ends", {false, true, true, true, true}, {false, false, false}},
  };
  for (const Case& c : cases) {
    // The start of the finishing animation is a level and not a single pulse: it is true while the
    // animation runs and still true in the frame where loading ends. A caller that starts the
    // animation on it has to cope with seeing it repeatedly.
    const LoadingStep step = loading_step(c.in);
    EXPECT_EQ(step.start_finish_animation, c.expected.start_finish_animation) << c.name;
    EXPECT_EQ(step.draw_loading_screen, c.expected.draw_loading_screen) << c.name;
    EXPECT_EQ(step.loading_ends, c.expected.loading_ends) << c.name;
  }
}

// Starting a run from a screen takes two frames. In the first, the queued StartBenchmark with
// `shown` false gives true, so the loading screen is drawn; in the next, `shown` is true, the
// answer is false and the run may start. Command-line runs and the next loop of a running
// benchmark skip the extra frame.
TEST(LoadingPhase, ARunAskedForOnAScreenShowsTheLoadingScreenForOneFrameFirst) {
  struct Case {
    const char* name;
    ScreenKind screen;
    std::vector<AppEventKind> queued;
    bool command_line_run;
    bool shown;
    bool expected;
  };
  const Case cases[] = {
      {"start screen, run asked for", ScreenKind::StartScreen, {AppEventKind::StartBenchmark}, false, false, true},
      {"settings screen, after other events",
       ScreenKind::BenchmarkSettingsScreen,
       {AppEventKind::WindowRequest, AppEventKind::StartBenchmark},
       false,
       false,
       true},
      {"already shown: the run starts", ScreenKind::StartScreen, {AppEventKind::StartBenchmark}, false, true, false},
      {"command-line run", ScreenKind::StartScreen, {AppEventKind::StartBenchmark}, true, false, false},
      {"next loop of a running benchmark",
       ScreenKind::RunBenchmark,
       {AppEventKind::StartBenchmark},
       false,
       false,
       false},
      {"screen change only", ScreenKind::StartScreen, {AppEventKind::ShowAbout}, false, false, false},
      {"photo mode", ScreenKind::StartScreen, {AppEventKind::StartPhotoMode}, false, false, false},
  };
  for (const Case& c : cases) {
    AppFlow flow(nullptr);
    flow.app_state.set(UiScreen::of(c.screen));
    for (const AppEventKind kind : c.queued) flow.post(AppEvent::of(kind));
    EXPECT_EQ(loading_screen_before_run(flow, c.command_line_run, c.shown), c.expected) << c.name;
    // The question must only look at the queue. If it took the StartBenchmark event out, the run
    // would be lost after the loading screen had been drawn.
    EXPECT_EQ(flow.queue.size(), c.queued.size()) << c.name << ": the queue waits for the next dispatch";
  }
}

// Without a fixed height, the heights 720, 1080 and 1440 give 1.0, 1.25 and 1.5 in these rows.
// With a fixed height the scale is 2.0, and a points-per-pixel value of 2.0 brings it down to 1.0.
TEST(FrameValues, InterfaceScale) {
  struct Case {
    std::uint32_t width, height;
    bool fixed_height;
    std::optional<float> points_per_pixel;
    float expected;
  };
  const Case cases[] = {
      {2560, 1440, false, std::nullopt, 1.5F},  {1280, 720, false, std::nullopt, 1.0F},
      {3840, 1080, false, std::nullopt, 1.25F},  // the smaller of the two terms
      {1920, 822, true, std::nullopt, 2.0F},    {1920, 822, true, 2.0F, 1.0F},
      {1920, 0, false, std::nullopt, 0.75F},  // minimised: the previous scale stays
      {1920, 0, true, std::nullopt, 0.75F},
  };
  for (const Case& c : cases) {
    // The third argument, 0.75, is the previous scale. No other row expects that value, so getting
    // it back at height 0 shows that it was kept and not computed; a division by the zero height
    // could otherwise give a scale that is not finite.
    const float scale = interface_scale(c.width, c.height, 0.75F, c.fixed_height, c.points_per_pixel);
    EXPECT_FLOAT_EQ(scale, c.expected) << c.width << "x" << c.height;
    EXPECT_TRUE(std::isfinite(scale));
  }
}

// The redraw interval is inclusive: 1999 ms after the last drawing the old picture is still used,
// at 2000 ms it is drawn anew. A change or a queued event overrides the interval, even at 0 ms.
TEST(FrameValues, AnIdleScreenIsDrawnAnewOnlyOnAChangeAQueuedEventOrAfterItsRedrawInterval) {
  using std::chrono::milliseconds;
  struct Case {
    PacingSituation situation;
    bool changed;
    bool events_queued;
    milliseconds since_last_drawing;
    bool anew;
  };
  const Case cases[] = {
      {PacingSituation::IdleScreen, false, false, milliseconds(500), false},
      {PacingSituation::IdleScreen, false, false, milliseconds(1999), false},
      {PacingSituation::IdleScreen, false, false, milliseconds(2000), true},
      {PacingSituation::IdleScreen, true, false, milliseconds(0), true},
      {PacingSituation::IdleScreen, false, true, milliseconds(0), true},
      // Every other situation draws each frame.
      {PacingSituation::Screen, false, false, milliseconds(0), true},
      {PacingSituation::Free, false, false, milliseconds(0), true},
      {PacingSituation::PowerDemo, false, false, milliseconds(0), true},
      {PacingSituation::OtherRun, false, false, milliseconds(0), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draws_screen_anew({c.situation, c.changed, c.events_queued, c.since_last_drawing}), c.anew)
        << static_cast<int>(c.situation) << " changed " << c.changed << " queued " << c.events_queued << " after "
        << c.since_last_drawing.count() << " ms";
  }
}

// The toggle means something different in each situation. On a screen it replaces the default of
// 60, when idle it can only lower the cap of 2 (30 gives 2, 1 gives 1), and in the power demo it
// is ignored in favour of 10. The free scene and other runs have no cap unless the toggle sets
// one.
TEST(FrameValues, PacingPerStateDrivesTheLimiter) {
  struct Case {
    PacingSituation situation;
    std::optional<double> toggle;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {PacingSituation::Free, std::nullopt, std::nullopt},
      {PacingSituation::Free, 144.0, 144.0},
      {PacingSituation::Screen, std::nullopt, 60.0},
      {PacingSituation::Screen, 30.0, 30.0},
      {PacingSituation::IdleScreen, std::nullopt, 2.0},
      {PacingSituation::IdleScreen, 30.0, 2.0},
      {PacingSituation::IdleScreen, 1.0, 1.0},
      {PacingSituation::PowerDemo, std::nullopt, 10.0},
      {PacingSituation::PowerDemo, 144.0, 10.0},
      {PacingSituation::OtherRun, std::nullopt, std::nullopt},
      {PacingSituation::OtherRun, 90.0, 90.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> cap = frame_rate_cap(c.situation, c.toggle);
    EXPECT_EQ(cap, c.expected) << static_cast<int>(c.situation);
    FrameLimiter limiter;
    // The flag decides whether there is a limit; the 0.0 is only a filler for the uncapped case,
    // which must leave no interval at all.
    limiter.set_max_fps(cap.has_value(), cap.value_or(0.0));
    if (c.expected) {
      ASSERT_TRUE(limiter.interval().has_value());
      // The interval is counted in whole nanoseconds. A cap of 60 gives 16,666,666.67 ns, which no
      // whole number matches, so a difference of up to 1 ns is accepted.
      EXPECT_NEAR(static_cast<double>(limiter.interval()->count()), 1e9 / *c.expected, 1.0);
    } else {
      EXPECT_FALSE(limiter.interval().has_value());
    }
  }
}

TEST(FrameValues, RandomValuesMatchAnIndependentComputation) {
  // Python's integers have no fixed width, so the masks do what overflow does in the C++ type: `&
  // M` keeps the state at 128 bits. The top six bits of the state give the rotation r, and the two
  // halves xored together are rotated right by it. For r = 0 the left shift by 64 is masked away
  // to 0 and the value comes out unrotated.
  const char* script =
      "m = (0x2360ed051fc65da4 << 64) | 0x4385df649fccf645\n"
      "s = 0xcafef00dd15ea5e5\n"
      "M = (1 << 128) - 1\n"
      "for _ in range(6):\n"
      "    s = (s * m) & M\n"
      "    r = s >> 122\n"
      "    x = ((s >> 64) ^ s) & ((1 << 64) - 1)\n"
      "    print((x >> r) | ((x << (64 - r)) & ((1 << 64) - 1)))\n";
  const auto python = tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", script});
  ASSERT_TRUE(python.succeeded()) << python.start_error << python.standard_error;
  std::istringstream expected(python.standard_output);
  FrameRandom random = kFrameRandomStart;
  int compared = 0;
  // Reading stops at the first failed extraction, so empty or cut-off output would compare nothing
  // and still pass. The count checked after the loop rules that out.
  for (std::uint64_t value = 0; expected >> value; ++compared) EXPECT_EQ(random.next(), value) << compared;
  EXPECT_EQ(compared, 6);
}

// PCG's own pcg64_fast with its state set as written, as its text form
// (multiplier, increment, state) sets it; its constructor would set the two
// low bits of a seed first. The text operators of 128-bit values do not build
// here, so the state is set as they would.
TEST(FrameValues, RandomValuesMatchPcg64FastFromTheSameState) {
  struct Reference : pcg64_fast {
    explicit Reference(pcg_extras::pcg128_t state) { state_ = state; }
  };
  // The same starting state as in the Python script above, widened to 128 bits. Both references
  // therefore also fix kFrameRandomStart: changing that constant breaks both tests.
  Reference reference(0xcafef00dd15ea5e5ULL);
  FrameRandom random = kFrameRandomStart;
  int mismatches = 0;
  // Each side draws exactly once per step, which keeps the two sequences aligned. The differences
  // are summed so that a wrong generator gives one failure with a count and not a thousand
  // messages.
  for (int draw = 0; draw < 1000; ++draw) mismatches += random.next() != reference() ? 1 : 0;
  EXPECT_EQ(mismatches, 0);
}

// The label cycles through three frames: 4 leaves a remainder of 1 and 5 a remainder of 2 when
// divided by 3.
TEST(FrameValues, FrameInFlightLabelsAndScaledResolution) {
  EXPECT_EQ(frame_in_flight_label(0), "frame 0");
  EXPECT_EQ(frame_in_flight_label(4), "frame 1");
  EXPECT_EQ(frame_in_flight_label(5), "frame 2");
  struct Case {
    std::uint32_t size;
    double scale;
    std::uint32_t expected;
  };
  // A negative or NaN scale gives 0. In the last row 4,000,000,000 times 2 is 8,000,000,000, above
  // the 32-bit maximum, so the result stops at 4,294,967,295. Converting such a double directly
  // would be undefined behaviour, so the limits have to be applied before the conversion.
  const Case cases[] = {
      {1920, 0.5, 960}, {1080, 0.5, 540}, {100, -1.0, 0}, {100, std::nan(""), 0}, {4000000000U, 2.0, 4294967295U},
  };
  for (const Case& c : cases) EXPECT_EQ(scaled_dimension(c.size, c.scale), c.expected) << c.size << " " << c.scale;
}

}  // namespace
}  // namespace orsane_app

namespace orsane_app {
namespace {

// The line has two forms. A loop measured in time shows the elapsed time against its length, while
// a loop measured in frames shows the frame count against its target and the time alone. Times are
// given to one decimal, so 12.04 reads 12.0.
TEST(ProgressLine, SaysLoopTimeAndFrames) {
  using orsane_core::BenchmarkDuration;
  EXPECT_EQ(progress_line(1, 3, 12.04, BenchmarkDuration{BenchmarkDuration::TimeSeconds{30.0F}}, 720),
            "Loop 1 of 3: 12.0 s of 30.0 s, 720 frames recorded");
  EXPECT_EQ(progress_line(1, 1, 2.5, BenchmarkDuration{BenchmarkDuration::RecordedFrames{8}}, 5),
            "Loop 1 of 1: 2.5 s, 5 of 8 frames recorded");
  // The loop's last frame ends past its length.
  EXPECT_EQ(progress_line(1, 1, 54.2, BenchmarkDuration{BenchmarkDuration::TimeSeconds{30.0F}}, 1),
            "Loop 1 of 1: 30.0 s of 30.0 s, 1 frames recorded");
}

// A loop whose first frame took longer than the loop and whose scores took a
// frame of their own: the lines never pass the length, never go back, never
// repeat the line before (the frames in flight after the loop's end brought
// the same line every second), and the last one counts the frames of the scores.
TEST(ProgressLine, OneLoopsLinesNeverGoBackNorPastItsLengthNorRepeat) {
  using orsane_core::BenchmarkDuration;
  using std::chrono::seconds;
  // Times are handed in and not read from a clock, so the test can step through minutes without
  // waiting. The start itself is arbitrary; only the distances from it matter.
  const auto start = std::chrono::steady_clock::time_point() + seconds(100);
  RunProgress progress(1, 1, BenchmarkDuration{BenchmarkDuration::TimeSeconds{30.0F}}, start);
  EXPECT_EQ(progress.running(0.5, 0, start + std::chrono::milliseconds(500)), std::nullopt) << "within the second";
  EXPECT_EQ(progress.running(54.2, 1, start + seconds(55)), "Loop 1 of 1: 30.0 s of 30.0 s, 1 frames recorded");
  // The time is capped at 30.0 and the frame count is held at the 1 reached before, although 0 is
  // passed in. The text is then identical to the last line, so nothing is returned.
  EXPECT_EQ(progress.running(96.8, 0, start + seconds(97)), std::nullopt) << "the same line again";
  EXPECT_EQ(progress.finished(1), std::nullopt) << "the same line again";
  EXPECT_EQ(progress.finished(2), "Loop 1 of 1: 30.0 s of 30.0 s, 2 frames recorded");

  RunProgress counted(2, 3, BenchmarkDuration{BenchmarkDuration::RecordedFrames{8}}, start);
  EXPECT_EQ(counted.running(1.5, 5, start + seconds(2)), "Loop 2 of 3: 1.5 s, 5 of 8 frames recorded");
  // Both values fall behind the line before, 1.0 after 1.5 s and 3 after 5 frames. They are held
  // at the highest values seen, which gives the same text again and so no line, although two
  // seconds have passed.
  EXPECT_EQ(counted.running(1.0, 3, start + seconds(4)), std::nullopt) << "no step back, and no repeat";
  EXPECT_EQ(counted.running(2.0, 6, start + seconds(6)), "Loop 2 of 3: 2.0 s, 6 of 8 frames recorded");
  // finished() takes only a frame count, so the time shown is the last one reported, 2.0 s.
  EXPECT_EQ(counted.finished(8), "Loop 2 of 3: 2.0 s, 8 of 8 frames recorded");
}

// A run of too few frames for stable scores says so; one of enough does not.
TEST(ProgressLine, TooFewFramesForStableScoresAreNamed) {
  // One frame takes the singular wording and nine the plural. Nine lies just below the threshold
  // of 10 named in the text, and the last check shows that reaching the threshold is enough to
  // drop the note.
  EXPECT_EQ(few_frames_note(1),
            "Only 1 frame was recorded: scores need at least 10 for a stable figure, so these "
            "scores say little; a longer run or a faster device gives more");
  EXPECT_NE(few_frames_note(9)->find("Only 9 frames were recorded"), std::string::npos);
  EXPECT_EQ(few_frames_note(kFramesForStableScores), std::nullopt);
}

// What a run sends follows the command line's help texts, and the line at the
// end of a command-line run says whether it was submitted and why not.
TEST(SubmissionPlan, FollowsTheHelpTextsAndItsLineSaysWhy) {
  using orsane_score_submission::SubmissionStatus;
  struct Case {
    std::vector<std::string_view> words;
    const char* line;  // with a submission that succeeded, where one is made
  };
  // Each command line goes through the real parser, so a changed option shows up here too. The
  // last row has two reasons not to submit, a custom run and offline mode, and the line names
  // offline mode.
  const Case cases[] = {
      {{"run-official"}, "The run was submitted to the leaderboards"},
      {{"run-official", "--result", "run"}, "The run was not submitted: --result keeps the run in its file instead"},
      {{"run-official", "--offline"}, "The run was not submitted: offline mode is on"},
      {{"run-custom"}, "The run was not submitted: custom runs are not added to the leaderboards"},
      {{"run-custom", "--offline"}, "The run was not submitted: offline mode is on"},
  };
  SubmissionStatus done;
  done.set(SubmissionStatus::Submitted{"abc", {}});
  for (const Case& c : cases) {
    std::vector<std::string_view> argv{"orsane"};
    // The program name comes first, as in a real argument list, and the words of the case follow
    // it.
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const auto parsed = orsane_commandline::parse(argv);
    ASSERT_TRUE(parsed) << parsed.error().message;
    const SubmissionPlan plan = submission_plan(parsed->app);
    // A plan that sends nothing comes with no status, so its line has to be built from the plan's
    // own reason and must not read the null pointer.
    EXPECT_EQ(submission_line(plan, plan.sends ? &done : nullptr), c.line) << fmt::format("{}", fmt::join(argv, " "));
  }
  // An interactive start's runs are sent unless offline.
  EXPECT_TRUE(submission_plan(orsane_commandline::AppOpts{}).sends);
  // A submission that failed says the service's answer.
  SubmissionStatus refused;
  refused.set(SubmissionStatus::Failed{"Not authenticated"});
  // The plan is written by hand as one that sends and has no reason against it, so the explanation
  // in the line can only come from the status.
  EXPECT_EQ(submission_line({true, {}}, &refused), "The run was not submitted: Not authenticated");
  // Stored, but only on this machine: no service gave it an id.
  SubmissionStatus kept;
  kept.set(SubmissionStatus::Submitted{});
  EXPECT_EQ(submission_line({true, {}}, &kept), "The run was not submitted: it is kept on this machine only");
}

// The report marks a run verified only once the score service stored it.
TEST(SubmissionPlan, OnlyARunTheServiceStoredCountsAsSubmitted) {
  using orsane_score_submission::SubmissionStatus;
  const struct {
    const char* name;
    // An empty optional stands for no submission at all, which reaches the function as a null
    // pointer. That differs from Pending, where a status exists but has no answer yet; neither
    // counts as submitted.
    std::optional<SubmissionStatus::State> state;
    bool submitted;
  } cases[] = {
      {"no submission", std::nullopt, false},
      {"still sending", SubmissionStatus::Pending{}, false},
      {"refused", SubmissionStatus::Failed{"Not authenticated"}, false},
      {"kept on this machine only", SubmissionStatus::Submitted{"", {}}, false},
      {"stored by the service", SubmissionStatus::Submitted{"abc", {}}, true},
  };
  for (const auto& c : cases) {
    SubmissionStatus status;
    if (c.state) status.set(*c.state);
    EXPECT_EQ(submitted_to_service(c.state ? &status : nullptr), c.submitted) << c.name;
  }
}

// The quit causes as the end of a command-line run names them.
TEST(QuitCause, TextsName) {
  // The closed window gives a whole clause but the two signals only their names, so the sentence
  // around this text has to read well with either form.
  EXPECT_EQ(quit_cause_text(QuitCause::WindowClosed), "the window was closed");
  EXPECT_EQ(quit_cause_text(QuitCause::Interrupt), "SIGINT");
  EXPECT_EQ(quit_cause_text(QuitCause::Terminate), "SIGTERM");
  EXPECT_EQ(quit_cause_text(QuitCause::Requested), "");
}

}  // namespace
}  // namespace orsane_app
