// A run's start through the benchmark hooks: the sign-in state taken from the
// login flow, the run's fixed frame time, the animation speed of `--speed`, the
// world reset, and accepting a challenge.
#include <gtest/gtest.h>

#include <chrono>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/benchmark_start.hpp"
#include "orsane_commandline/benchmark_kind.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_app {
namespace {

namespace run = orsane_benchmark_run;
namespace web_flow = tavik_oauth::web_flow;
namespace toggles = orsane_core::toggles;

// What a run's upscaler setting asks of the frame's upscaler, by family: the
// FidelityFX version with its quality, FSR 1's mode, the XeSS and NSS quality
// values and DLSS's preset with its quality.
TEST(UpscalerRequest, EachSettingsUpscalerAsksForItsKindAndQuality) {
  namespace up = tavik_upscaling;
  using orsane_highscore_api::UpscalerKind;
  // The kind and quality are what a run's settings hold; the request is the full set of four
  // values the upscaler must receive. Values that do not apply to a family are expected at 0 or 1,
  // so a mix-up between families fails the comparison.
  struct Case {
    UpscalerKind kind;
    std::uint8_t quality;
    up::UpscalerRequest request;
  };
  // The scales differ by family, so a quality cannot be passed through unchanged. FidelityFX
  // counts the other way round: quality 3 becomes 1 and quality 0 becomes 4, next to the version 4
  // or 2. XeSS 5 becomes 105. DLSS K and L differ in the preset, 2 against 3, while their
  // qualities 0 and 3 become 3 and 2.
  const Case cases[] = {
      {UpscalerKind::Fsr4, 3, {up::kRequestFidelityFx, 0, 4, 1}},
      {UpscalerKind::Fsr2, 0, {up::kRequestFidelityFx, 0, 2, 4}},
      {UpscalerKind::Fsr1, 2, {up::kRequestFsr1, 2, 0, 1}},
      {UpscalerKind::Xess, 5, {up::kRequestXess, 0, 105, 1}},
      {UpscalerKind::Nss, 0, {up::kRequestNss, 0, 2, 1}},
      {UpscalerKind::DlssK, 0, {up::kRequestDlss, 2, 3, 1}},
      {UpscalerKind::DlssL, 3, {up::kRequestDlss, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // The function takes the kind as a raw byte, hence the cast. It returns an optional, and the
    // whole request is compared at once.
    EXPECT_EQ(upscaler_request(static_cast<std::uint8_t>(c.kind), c.quality), std::optional(c.request));
  }
  // A byte that asks for no upscaler gives an empty result and not some default request.
  EXPECT_EQ(upscaler_request(10, 0), std::nullopt) << "no upscaler";
}
using orsane_highscore_api::BenchmarkKind;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;

// Matches the start of a message, so a test can name its fixed part and leave out the details
// after it. It searches everything captured since the last clear, so a test with several cases
// must clear the log before each one, or an earlier case's message would count for a later one.
bool logged(Level level, std::string_view text) {
  for (const auto& record : capture_logs().records()) {
    if (record.level == level && record.message.starts_with(text)) return true;
  }
  return false;
}

// A device on which no kind is refused for a missing capability and every upscaler is offered.
// Tests that need a refusal start from this one and take a single thing away, so the refusal can
// have just that cause.
orsane_core::DeviceContext capable_device() {
  orsane_core::DeviceContext device;
  device.capabilities.supports_inline_ray_tracing = true;
  device.capabilities.supports_pipeline_ray_tracing = true;
  device.capabilities.supports_work_graphs = true;
  device.upscalers.fill(true);
  return device;
}

// Options as a custom run on the command line would give them. An empty speed means that `--speed`
// was not given, which differs from asking for speed 1: the start then leaves the animation speed
// to the settings.
orsane_commandline::AppOpts custom_run(BenchmarkKind kind, std::optional<orsane_commandline::BenchmarkSpeed> speed) {
  orsane_commandline::CustomRunCommand command;
  command.shared.benchmark = kind;
  command.speed = speed;
  orsane_commandline::AppOpts options;
  options.command = orsane_commandline::RunCommand{command};
  return options;
}

// The official counterpart of custom_run. It takes no speed, and it is the form to use where the
// login matters, because a custom run is not sent.
orsane_commandline::AppOpts official_run(BenchmarkKind kind) {
  orsane_commandline::OfficialRunCommand command;
  command.shared.benchmark = kind;
  orsane_commandline::AppOpts options;
  options.command = orsane_commandline::RunCommand{command};
  return options;
}

// Gives a login state something to wait on that never delivers a message: the sender is destroyed
// when this function returns.
web_flow::LoginReceiver idle_receiver() {
  auto [sender, receiver] = tavik_foundation::channel<web_flow::LoginMessage>();
  // A structured binding is not moved implicitly on return, so without std::move this would ask
  // for a copy of the receiver.
  return std::move(receiver);
}

// The renderer registry, the toggles, the animation speed and the captured log are shared by the
// whole process, so the fixture sets them up before each test and puts them back after it. The
// storage and the flow belong to a single test, but are shared by the cases that loop inside it.
class BenchmarkStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) {
      // A kind without a registered renderer is refused at the start. Providing all of them means
      // a run starts unless the test itself takes something away.
      run::RendererRegistry::instance().provide(kind);
    }
    capture_logs().clear();
  }
  void TearDown() override {
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) {
      run::RendererRegistry::instance().withdraw(kind);
    }
    // Also runs when a failed ASSERT leaves a test early, so a toggle set halfway does not reach
    // the next test. For the work-graph toggle, nullopt means no override at all, which is not the
    // same as false.
    toggles::kKvfDemo.set(false);
    toggles::kForcePathTracingWorkGraph.set(std::nullopt);
    toggles::kFixedFrameTimeMs.set(1000.0 / 60.0);
    kAnimationSpeed.set(1.0F);
  }

  // Builds the hooks the way the program would. The storage pointer is shared with the fixture, so
  // a test can look at storage_ to see what the hooks did to it. The default device is made anew
  // for each call.
  std::unique_ptr<BenchmarkHooks> hooks(orsane_commandline::AppOpts options, bool fixed_timing = false,
                                        orsane_core::DeviceContext device = capable_device()) {
    BenchmarkHooksDesc desc;
    desc.options = std::move(options);
    desc.device = std::move(device);
    desc.storage = storage_;
    desc.fixed_timing = fixed_timing;
    auto created = BenchmarkHooks::create(std::move(desc));
    EXPECT_TRUE(created.has_value()) << created.error();
    return std::move(*created);
  }

  // Must stay declared before storage_, whose initializer reads its path. Members are destroyed in
  // reverse order, so the fixture also lets go of the storage before the folder goes.
  tavik_foundation::testing::TempDir dir_{"orsane-run-start"};
  std::shared_ptr<run::RunStorage> storage_ = [this] {
    auto storage = std::make_shared<run::RunStorage>(dir_.path() / "runs");
    // Set while the storage is being built, so no test can use it before it is offline.
    storage->set_offline(true);
    return storage;
  }();
  // The flow needs a callback taking two strings; these tests have no use for it, so it does
  // nothing.
  AppFlow flow_{[](std::string_view, std::string_view) {}};
};

// The result files are made for the loops the run runs: the upscaling
// comparisons run twice (upscaled, then natively) without `--loop`.
TEST(PlannedLoops, EveryLoopTheRunRunsIsPlanned) {
  const auto looped = [](BenchmarkKind kind, std::uint32_t loops) {
    orsane_commandline::AppOpts options = custom_run(kind, std::nullopt);
    // std::get throws if the variant holds another command, so this works only on options from
    // custom_run, which always stores a CustomRunCommand.
    std::get<orsane_commandline::CustomRunCommand>(options.command->command).looping = loops;
    return options;
  };
  const struct {
    const char* name;
    orsane_commandline::AppOpts options;
    std::uint32_t loops;
    // Defaults to true so that only the row about a lesser device has to spell it out.
    bool upscalers = true;  // the device offers every upscaler
  } cases[] = {
      {"an interactive start", orsane_commandline::AppOpts{}, 1},
      {"one run", custom_run(BenchmarkKind::RayTracingInline, std::nullopt), 1},
      {"--loop 3", looped(BenchmarkKind::RayTracingInline, 3), 3},
      {"an official run", official_run(BenchmarkKind::PathTracingInline), 1},
      {"the toggle demo", custom_run(BenchmarkKind::UpscalingBrenholdToggleMode, std::nullopt), 1},
      {"the back-to-back comparison", custom_run(BenchmarkKind::UpscalingBrenholdBackToBack, std::nullopt), 2},
      {"the power-efficiency comparison", custom_run(BenchmarkKind::UpscalingBrenholdPowerEfficiency, std::nullopt), 2},
      {"the image-quality demo", custom_run(BenchmarkKind::UpscalingBrenholdImageQuality, std::nullopt), 1},
      // Refused when it starts; its files are never written.
      {"a comparison the device cannot run", custom_run(BenchmarkKind::UpscalingBrenholdBackToBack, std::nullopt), 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orsane_core::DeviceContext device = capable_device();
    // The last row has the same options as the back-to-back row; only the missing upscalers bring
    // the planned count down from 2 to 1.
    if (!c.upscalers) device.upscalers.fill(false);
    EXPECT_EQ(planned_loops(c.options, device), c.loops);
  }
}

TEST_F(BenchmarkStartTest, TheLoginFlowDecidesTheSignInAndTheStoragesToken) {
  struct Case {
    const char* name;
    std::optional<web_flow::LoginStatus> status;  // none: the program started no login flow
    run::SignIn expected;
    bool token;
  };
  // Not const, because each status is moved into its flow below; the waiting states carry a
  // receiver. A row can therefore be used only once.
  Case cases[] = {
      {"signed in", web_flow::LoggedIn{"access-token"}, run::SignIn::SignedIn, true},
      {"no flow", std::nullopt, run::SignIn::NoLoginFlow, false},
      {"offline", web_flow::Offline{}, run::SignIn::NoLoginFlow, false},
      {"logged out", web_flow::LoggedOut{}, run::SignIn::NoLoginFlow, false},
      {"renewing", web_flow::Refreshing{idle_receiver()}, run::SignIn::Pending, false},
      {"browser login", web_flow::LoggingIn{idle_receiver(), {}}, run::SignIn::Pending, false},
      {"failed", web_flow::LoginFailed{}, run::SignIn::Failed, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_logs().clear();
    std::optional<web_flow::WebFlow> flow;
    if (c.status) flow.emplace(std::nullopt, std::move(*c.status));
    // A null pointer stands for a program that started no login flow, and sign_in_state must
    // accept it: the "no flow" row expects NoLoginFlow from it.
    const web_flow::WebFlow* followed = flow ? &*flow : nullptr;
    EXPECT_EQ(sign_in_state(followed), c.expected);

    // An official run: a custom one is never sent, so no login concerns it.
    auto runner = hooks(official_run(BenchmarkKind::RayTracingInline));
    // An old token is stored first, so following the login has to remove it and not merely refrain
    // from setting one. If "stale" stayed, the rows without a token would not end in
    // NotAuthenticated.
    storage_->set_token("stale");
    runner->follow_login(followed);
    // Without a token the listing stops at once; with this one (no user id in
    // it) at reading the token, before any request.
    const auto listed = storage_->remote().fetch_submissions();
    ASSERT_FALSE(listed.has_value());
    // The kind of error tells which token the storage holds, without a getter: UserIdFromToken
    // means a token was there to be read, NotAuthenticated that there was none.
    EXPECT_EQ(listed.error().kind(), c.token ? orsane_benchmark_storage::StorageError::Kind::UserIdFromToken
                                             : orsane_benchmark_storage::StorageError::Kind::NotAuthenticated);

    // A login that is still waiting or failed is a notice; the run starts either way.
    ASSERT_TRUE(runner->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
    EXPECT_NE(runner->session().benchmark(), nullptr);
    // Being signed in needs no notice, and neither does having no login flow, which covers the
    // offline and logged-out rows too.
    const bool notice = c.expected == run::SignIn::Pending || c.expected == run::SignIn::Failed;
    EXPECT_EQ(logged(Level::Warn, "The login"), notice);

    // A custom run, which is not sent, says nothing about the login.
    capture_logs().clear();
    // Fresh hooks follow the same login, so the kind of run is the only difference from the
    // official run above.
    auto custom = hooks(custom_run(BenchmarkKind::RayTracingInline, std::nullopt));
    custom->follow_login(followed);
    ASSERT_TRUE(custom->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
    EXPECT_FALSE(logged(Level::Warn, "The login"));
  }
}

TEST_F(BenchmarkStartTest, TheStartSetsTheRunsClockSpeedAndWorldReset) {
  using std::chrono::milliseconds;
  // An empty fixed_frame_time means the run follows the program's own clock; a value means each
  // frame advances by that much. The kvf_demo member is the toggle's state when the hooks are
  // made.
  struct Case {
    const char* name;
    BenchmarkKind kind;
    bool fixed_timing;
    std::optional<orsane_commandline::BenchmarkSpeed> speed;
    bool kvf_demo;
    std::optional<tavik_global_time::Duration> fixed_frame_time;
    float animation_speed;
    bool world_reset;
  };
  // The fixed frame time comes from either of two sources: the caller asks for it, or the kind
  // measures image quality and needs it by itself. The demo's image-quality row is also the one
  // that must leave the world as it is.
  const Case cases[] = {
      {"wall clock", BenchmarkKind::RayTracingInline, false, std::nullopt, false, std::nullopt, 1.0F, true},
      {"fixed timing asked", BenchmarkKind::RayTracingInline, true, std::nullopt, false, milliseconds(25), 1.0F, true},
      {"image quality", BenchmarkKind::Upscaling, false, std::nullopt, false, milliseconds(25), 1.0F, true},
      // Without `--speed` the speed stays the settings' (the demo's own 4).
      {"demo image quality", BenchmarkKind::UpscalingBrenholdImageQuality, false, std::nullopt, true, milliseconds(25),
       4.0F, false},
      {"speed 2", BenchmarkKind::RayTracingInline, false, orsane_commandline::BenchmarkSpeed::Two, false, std::nullopt,
       2.0F, true},
      {"speed 4", BenchmarkKind::PathTracingInline, false, orsane_commandline::BenchmarkSpeed::Four, false,
       std::nullopt, 4.0F, true},
  };
  // Differs from the 1000/60 that TearDown restores, so an expected 25 ms can only have come from
  // this toggle.
  toggles::kFixedFrameTimeMs.set(25.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A start changes the speed for the whole process, so each case begins at 1 again; otherwise
    // the demo's 4 would still be there in the rows after it.
    kAnimationSpeed.set(1.0F);
    toggles::kKvfDemo.set(c.kvf_demo);
    // The flow outlives the case. Without this the true left by an earlier row would fail the demo
    // row, which expects no reset.
    flow_.world_reset = false;
    auto runner = hooks(custom_run(c.kind, c.speed), c.fixed_timing);
    EXPECT_EQ(runner->fixed_frame_time(), std::nullopt);  // before the run: the program's clock

    const auto started = runner->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(runner->benchmark_kind(), static_cast<std::uint8_t>(c.kind));
    EXPECT_EQ(runner->fixed_frame_time(), c.fixed_frame_time);
    EXPECT_EQ(kAnimationSpeed.get(), c.animation_speed);
    EXPECT_EQ(flow_.world_reset, c.world_reset);

    // The run's own clock ends with the run.
    (void)runner->session().interrupt(run::BenchmarkInterruption::Minimized, false);
    // Holds for the 25 ms rows as well: an interrupted run must not leave the menus running at its
    // fixed step.
    EXPECT_EQ(runner->fixed_frame_time(), std::nullopt);
  }
}

// Photo mode draws with the renderer of the kind chosen for it, not the
// program's own: a path-tracing kind accumulates, which the screen shows.
TEST_F(BenchmarkStartTest, PhotoModeDrawsWithTheRendererOfTheKindItsSettingsChose) {
  // One kind that accumulates over frames and one that does not, so the result cannot come from a
  // fixed choice of renderer.
  for (const BenchmarkKind kind : {BenchmarkKind::PathTracingInline, BenchmarkKind::RayTracingPipeline}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto runner = hooks(orsane_commandline::AppOpts{});
    EXPECT_EQ(runner->scene_kind(), std::nullopt) << "the menus show the program's renderer";
    orsane_core::RequestedSettings request;
    request.kind = kind;
    // Turns the request into settings this device can run, and fails if it cannot. Only the result
    // goes to select_settings, which has to happen before photo mode starts for its kind to be
    // used.
    auto settings = orsane_core::resolve_settings(request, capable_device());
    ASSERT_TRUE(settings.has_value()) << settings.error().to_string();
    runner->select_settings(*settings);
    ASSERT_TRUE(runner->handle(AppEvent::of(AppEventKind::StartPhotoMode), flow_).has_value());
    ASSERT_TRUE(runner->photo_mode_state().has_value());
    EXPECT_EQ(runner->benchmark_kind(), std::nullopt) << "no benchmark runs";
    // In photo mode the two queries differ: benchmark_kind stays empty as no run is going on,
    // while scene_kind names the renderer to draw with. In the menus both are empty.
    EXPECT_EQ(runner->scene_kind(), static_cast<std::uint8_t>(kind));
    // A run started from photo mode's settings draws with the run's kind.
    ASSERT_TRUE(runner->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
    EXPECT_EQ(runner->scene_kind(), runner->benchmark_kind());
  }
}

TEST_F(BenchmarkStartTest, AnAcceptedChallengeReplacesTheSettingsAndStartsARun) {
  // Path tracing and inline are separate fields here; together they must come out as the
  // PathTracingInline kind checked at the end.
  orsane_highscore_api::ChallengeSettings settings;
  settings.renderer = orsane_highscore_api::RendererKind::PathTracing;
  settings.mode = orsane_highscore_api::RenderMode::Inline;
  settings.kind = orsane_highscore_api::RunKind::Official;

  struct Case {
    const char* name;
    bool device_runs_it;
  };
  const Case cases[] = {{"valid", true}, {"the device cannot run it", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_logs().clear();
    // An accepted challenge leaves its start event in the queue, which would otherwise be counted
    // in the next case.
    flow_.queue.clear();
    orsane_core::DeviceContext device = capable_device();
    // Refuses each kind whatever the capabilities say, so the settings are well formed and only
    // the device stands in the way.
    if (!c.device_runs_it) device.kind_offered = [](BenchmarkKind) { return false; };
    // The command line asked for another kind: the challenge's settings win.
    auto runner = hooks(custom_run(BenchmarkKind::RayTracingInline, std::nullopt), false, device);

    AppEvent accept = AppEvent::of(AppEventKind::AcceptChallenge);
    accept.challenge = {"c-17", settings};
    // Handling succeeds even for a challenge that is turned down: the failure goes to the log and
    // is not returned as an error, which would be a reason to end the program.
    ASSERT_TRUE(runner->handle(accept, flow_).has_value());
    EXPECT_TRUE(logged(Level::Info, "AcceptChallenge: challenge_id=c-17"));
    EXPECT_EQ(logged(Level::Error, "Challenge validation failed: "), !c.device_runs_it);
    if (!c.device_runs_it) {
      EXPECT_TRUE(flow_.queue.empty());
      EXPECT_FALSE(runner->active_challenge().has_value());
      continue;
    }
    // Accepting does not start the run itself. It makes the challenge active and queues one
    // StartBenchmark, and the run begins when that event is handled below.
    ASSERT_EQ(flow_.queue.size(), 1u);
    EXPECT_EQ(flow_.queue[0].kind, AppEventKind::StartBenchmark);
    ASSERT_TRUE(runner->active_challenge().has_value());
    EXPECT_EQ(runner->active_challenge()->id, "c-17");

    ASSERT_TRUE(runner->handle(flow_.queue[0], flow_).has_value());
    EXPECT_EQ(runner->benchmark_kind(), static_cast<std::uint8_t>(BenchmarkKind::PathTracingInline));
  }
}

TEST_F(BenchmarkStartTest, ARunRefusedOnAScreenIsToldThereWhileACommandLineRunEndsTheProgram) {
  // Takes away the renderer that both starts below depend on, while the device stays fully
  // capable.
  run::RendererRegistry::instance().withdraw(BenchmarkKind::RayTracingInline);
  const std::string refusal = "needs the ";

  // Empty options hold no run command, so this start counts as made from a screen. That is what
  // separates it from the command-line start further down.
  auto on_screen = hooks({});
  flow_.app_state.set(UiScreen::of(ScreenKind::StartScreen));
  ASSERT_TRUE(on_screen->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
  EXPECT_EQ(on_screen->session().benchmark(), nullptr);
  EXPECT_EQ(flow_.app_state.get().kind, ScreenKind::StartScreen);
  // The refusal travels in the flow for the screen to show; the handler reports success, the
  // screen stays where it was and the program does not quit.
  ASSERT_TRUE(flow_.start_refusal.has_value());
  EXPECT_NE(flow_.start_refusal->find(refusal), std::string::npos) << *flow_.start_refusal;
  EXPECT_FALSE(flow_.quit);

  auto command_line = hooks(custom_run(BenchmarkKind::RayTracingInline, std::nullopt));
  const auto refused = command_line->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_);
  // With no screen to return to, the same refusal comes back as the handler's error.
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(refusal), std::string::npos) << refused.error();
}

// A kind forced in "dev.yaml" replaces the chosen one for the whole run, so a
// device that cannot draw it refuses the run: on a screen with a notice.
TEST_F(BenchmarkStartTest, AForcedKindTheDeviceCannotRunIsRefusedOnTheScreen) {
  orsane_core::DeviceContext device = capable_device();
  device.capabilities.supports_work_graphs = false;
  // Set before the hooks are made and cleared right after the first start, so that the second
  // start, on the same hooks, differs only in this toggle.
  toggles::kForcePathTracingWorkGraph.set(true);
  auto on_screen = hooks({}, false, device);
  flow_.app_state.set(UiScreen::of(ScreenKind::StartScreen));
  ASSERT_TRUE(on_screen->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
  toggles::kForcePathTracingWorkGraph.set(std::nullopt);
  EXPECT_EQ(on_screen->session().benchmark(), nullptr);
  EXPECT_EQ(flow_.app_state.get().kind, ScreenKind::StartScreen);
  ASSERT_TRUE(flow_.start_refusal.has_value());
  EXPECT_EQ(*flow_.start_refusal,
            "Path Tracing - WorkGraph cannot run in this build: it needs work graphs, which Vulkan, the only back end "
            "this build renders with, offers on no device");

  // Without the override the same device starts its run.
  flow_.start_refusal.reset();
  ASSERT_TRUE(on_screen->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
  // The message after the check is evaluated only when the check fails, that is when there is a
  // refusal to print, so the optional is not read while empty.
  EXPECT_FALSE(flow_.start_refusal.has_value()) << *flow_.start_refusal;
  EXPECT_NE(on_screen->session().benchmark(), nullptr);
}

// The screens and the running benchmark poll one metrics source, and a poll
// takes its sample: one the screens took first is still recorded, once, and
// the screens keep showing the newest sample.
TEST_F(BenchmarkStartTest, ASampleTheScreensTookStillReachesTheRunOnce) {
  // Counts polls so that the source yields its sample the first time and null from then on, as a
  // source does whose sample has been taken.
  int polls = 0;
  orsane_highscore_api::GpuMetrics sample;
  sample.board_power_usage_in_w = 30.0;
  BenchmarkHooksDesc desc;
  desc.options = custom_run(BenchmarkKind::RayTracingInline, std::nullopt);
  desc.device = capable_device();
  desc.storage = storage_;
  // The lambda refers to polls and sample, so both are declared before the hooks and outlive them.
  desc.metrics_sample = [&]() -> const orsane_highscore_api::GpuMetrics* { return ++polls == 1 ? &sample : nullptr; };
  auto created = BenchmarkHooks::create(std::move(desc));
  ASSERT_TRUE(created.has_value()) << created.error();
  BenchmarkHooks& runner = **created;
  ASSERT_TRUE(runner.handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
  // The screens' poll comes first and uses up the only sample. What the run records below can
  // therefore only be the one the hooks kept.
  EXPECT_EQ(runner.metrics_sample(), &sample);
  tavik_global_time::GlobalTime time(std::chrono::milliseconds(16), tavik_global_time::GlobalTimeTrackingFlags{});
  for (std::uint32_t frame = 0; frame < 3; ++frame) {
    time.update(std::nullopt);
    ASSERT_TRUE(runner.update_benchmark(BenchmarkFrame{time, frame, false, true, {}, frame % 3}, flow_).has_value());
  }
  ASSERT_NE(runner.session().benchmark(), nullptr);
  const orsane_benchmark::CollectedBenchmarkData* collected = runner.session().benchmark()->collected();
  ASSERT_NE(collected, nullptr);
  EXPECT_EQ(collected->frame_count(), 3U);
  // Exactly one entry after three frames: a kept sample that was handed over on each frame would
  // appear three times, and one lost to the screens not at all.
  EXPECT_EQ(collected->metrics_samples, std::vector{sample});
  // The polls that returned null in the meantime do not clear what the screens show.
  EXPECT_EQ(runner.metrics_sample(), &sample);
}

}  // namespace
}  // namespace orsane_app
