// The runner's start-up helpers: the duration text of the start-up log, the
// render size of the launch, the result-file check before the first frame and
// the files the exports became, and the input of unread window snapshots.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <vector>

#include "orsane_app/render_thread_runner.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_oauth/testing/fake_provider.hpp"
#include "tavik_ui_platform/ui_platform.hpp"

namespace orsane_app {
namespace {

using std::chrono::nanoseconds;

TEST(RenderThreadRunner, DurationTextHasTheUnitOfItsSize) {
  struct Case {
    nanoseconds duration;
    const char* expected;
  };
  const Case cases[] = {
      {nanoseconds(0), "0ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1'500), "1.5µs"},
      {nanoseconds(72'588'844), "72.588844ms"},
      {nanoseconds(2'000'000), "2ms"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {nanoseconds(12'250'000'000), "12.25s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_debug_text(c.duration), c.expected) << c.duration.count();
}

// Result paths as the command line gives them -> the file's folder made at
// start-up, or the start-up error that names the file.
TEST(RenderThreadRunner, ResultPathsAreCheckedAndTheirFoldersMadeBeforeTheFirstFrame) {
  tavik_foundation::testing::TempDir dir{"runner-results"};
  const std::filesystem::path root = dir.path();
  std::ofstream(root / "plain") << "x";
  std::filesystem::create_directories(root / "taken.csv");
  std::filesystem::create_directories(root / "runs");
  struct Case {
    const char* name;
    std::optional<std::string> result, scores, per_frame, deep, csv, pdf;
    const char* refusal;                   // part of the error's cause; null: accepted
    std::optional<std::string> made = {};  // a folder that exists afterwards
  };
  const std::string r = root.string() + "/";
  const Case cases[] = {
      {"no result files", {}, {}, {}, {}, {}, {}, nullptr},
      {"existing folder", {}, r + "scores.csv", {}, {}, {}, {}, nullptr},
      {"missing folders", r + "a/b/run", r + "c/scores", {}, r + "d/e/deep", {}, {}, nullptr, r + "d/e"},
      {"missing folder of the result", r + "new/run", {}, {}, {}, {}, {}, nullptr, r + "new"},
      {"folder below a file", {}, r + "plain/sub/scores.csv", {}, {}, {}, {}, "plain/sub/scores.csv"},
      {"same path twice", {}, r + "same.csv", {}, {}, r + "same.csv", {}, "--export-scores and --export-csv"},
      {"same file after the extension",
       {},
       r + "x.txt",
       r + "x.dat",
       {},
       {},
       {},
       "--export-scores and --export-per-frame"},
      {"a directory", {}, {}, {}, {}, r + "taken.csv", {}, "it is a directory"},
      {"empty --result", "", {}, {}, {}, {}, {}, "the path is empty"},
      {"--result ending in a separator", r + "runs/", {}, {}, {}, {}, {}, "it is a directory"},
      {"--result naming a missing folder", r + "later/", {}, {}, {}, {}, {}, "it is a directory"},
      {"--result naming a folder", r + "runs", {}, {}, {}, {}, {}, "it is a directory"},
      {"--result of the folder itself", r + "runs/.", {}, {}, {}, {}, {}, "it is a directory"},
      {"export ending in a separator", {}, r + "runs/", {}, {}, {}, {}, "it is a directory"},
      {"empty export", {}, {}, {}, {}, {}, "", "the path is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orsane_commandline::AppOpts options;
    orsane_commandline::CustomRunCommand command;
    command.shared.result = c.result;
    command.shared.export_scores = c.scores;
    command.shared.export_per_frame = c.per_frame;
    command.shared.export_deep_analysis = c.deep;
    command.shared.export_csv = c.csv;
    command.shared.export_pdf = c.pdf;
    options.command = orsane_commandline::RunCommand{command};
    const auto checked = check_result_files(options);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << (checked ? "" : checked.error().to_string());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(std::holds_alternative<orsane_core::init_error::ExportError>(checked.error().value()));
      const auto causes = orsane_core::AppError(checked.error()).sources();
      std::string text;
      for (const auto& cause : causes) text += cause + "\n";
      EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
    }
    if (c.made) {
      EXPECT_TRUE(std::filesystem::is_directory(*c.made));
    }
  }
  EXPECT_TRUE(check_result_files(orsane_commandline::AppOpts{}));
}

// What the program says it wrote for each export: the file its writer made,
// and the path given where the writer's extension replaced another.
TEST(RenderThreadRunner, EachExportNamesTheFileItsWriterMade) {
  orsane_commandline::CustomRunCommand command;
  command.shared.result = "/r/run";
  command.shared.export_scores = "/a/scores.txt";
  command.shared.export_deep_analysis = "/a/deep.json";
  command.shared.export_pdf = "/a/report";
  orsane_commandline::AppOpts options;
  options.command = orsane_commandline::RunCommand{command};
  std::vector<std::string> lines;
  for (const ExportTarget& target : export_targets(options)) lines.push_back(export_line(target));
  EXPECT_EQ(lines, (std::vector<std::string>{"Wrote /a/scores.csv (--export-scores /a/scores.txt, written as .csv)",
                                             "Wrote /a/deep.json (--export-deep-analysis)",
                                             "Wrote /a/report.pdf (--export-pdf /a/report, written as .pdf)"}));
  EXPECT_TRUE(export_targets(orsane_commandline::AppOpts{}).empty());
}

// The window mode a stopped run returns to is the one the window started in:
// `--size` gives a window, which the command line fixed just as `--fullscreen`
// fixes fullscreen.
TEST(RenderThreadRunner, TheUsersWindowModeIsTheModeTheWindowStartedIn) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool handheld;
    bool kiosk;
    bool fullscreen;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{}, true, false, true},
      {{"--size", "1280", "720"}, false, false, false},
      {{"--size", "1280", "720"}, true, false, true},
      {{"--fullscreen"}, false, false, true},
      {{"--fullscreen=false"}, true, false, false},
      {{"--size", "1280", "720"}, false, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> argv{"orsane"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto parsed = orsane_commandline::parse(argv);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    orsane_commandline::WindowArgs window = parsed->app.window;
    window.apply_kiosk_fullscreen(c.kiosk);
    const bool fullscreen = starts_fullscreen(window, c.handheld);
    const std::string trace = fmt::format("{} handheld {} kiosk {}", fmt::join(c.arguments, " "), c.handheld, c.kiosk);
    EXPECT_EQ(fullscreen, c.fullscreen) << trace;
    // The request "Return to start screen" leads to puts the window into that mode.
    AppFlow flow([](std::string_view, std::string_view) {});
    std::vector<WindowRequest> sent;
    DispatchContext dispatch{nullptr, [&](const WindowRequest& request) { sent.push_back(request); }, fullscreen};
    flow.post(AppEvent::of(AppEventKind::ReturnToStart));
    ASSERT_TRUE(dispatch_events(flow, dispatch).has_value());
    ASSERT_TRUE(dispatch_events(flow, dispatch).has_value());
    ASSERT_EQ(sent.size(), 1U) << trace;
    const auto* request = std::get_if<window_request::SetFullscreen>(&sent[0]);
    ASSERT_NE(request, nullptr) << trace;
    EXPECT_EQ(request->on, c.fullscreen) << trace;
  }
  // The window layer starts a sized window for `--size` on the desktop.
  auto sized = orsane_commandline::parse(std::vector<std::string_view>{"orsane", "--size", "1280", "720"});
  ASSERT_TRUE(sized.has_value());
  const tavik_render_loop::WindowDesc desc =
      launch_window_args(sized->app.window).window_desc("Orsane", 2, true, false);
  EXPECT_EQ(desc.mode, tavik_render_loop::WindowMode::Sized);
  EXPECT_EQ(std::pair(desc.width, desc.height), std::pair(1280U, 720U));
}

// The kinds a build hides (NRC while its toggle is off) are
// refused from the command line as the screens refuse them.
TEST(RenderThreadRunner, AHiddenKindIsRefusedFromTheCommandLine) {
  using orsane_highscore_api::BenchmarkKind;
  tavik_render_backend_api::DeviceCapabilities capabilities;
  capabilities.supports_inline_ray_tracing = true;
  capabilities.supports_pipeline_ray_tracing = true;
  // A device that runs the NRC cache's cooperative matrices, so only the toggle hides the kind.
  capabilities.supported_cooperative_matrix_configs = {
      tavik_nrc_config::high_preset_settings().mlp.cooperative_matrix_pipelines.front().config};
  const auto resolved = [&](BenchmarkKind kind, bool offered) {
    orsane_core::toggles::kNrcBenchmark.set(offered);
    orsane_commandline::CustomRunCommand command;
    command.shared.benchmark = kind;
    orsane_commandline::CommandlineOpts options;
    options.app.command = orsane_commandline::RunCommand{command};
    const auto resolution =
        startup_resolution(options, capabilities, device_upscalers(tavik_upscaling::VendorUpscalers{}));
    orsane_core::toggles::kNrcBenchmark.set(true);
    return resolution.has_value();
  };
  EXPECT_TRUE(resolved(BenchmarkKind::RayTracingInline, false));
  EXPECT_TRUE(resolved(BenchmarkKind::Nrc, true));
  EXPECT_FALSE(resolved(BenchmarkKind::Nrc, false));
}

// The start screen's sign-in opens the login page where the flow can log
// in, and is not offered offline or without a flow.
TEST(RenderThreadRunner, TheScreensSignInOpensTheLoginPageOnlyWhereTheFlowCanLogIn) {
  namespace web_flow = tavik_oauth::web_flow;
  using tavik_oauth::testing::TestHost;
  tavik_oauth::testing::FakeProvider provider;
  tavik_foundation::testing::TempDir dir{"orsane-sign-in"};
  auto host = std::make_shared<TestHost>(provider.base_url(), dir.path() / "orsane-auth-token.json",
                                         TestHost::Browser::Nothing);
  const std::uint16_t port = tavik_oauth::testing::free_loopback_port();
  const bool offline = true;
  const bool online = false;
  auto away = web_flow::refresh(offline, host, port);
  ASSERT_TRUE(away);
  EXPECT_FALSE(sign_in_start(&*away));
  EXPECT_FALSE(sign_in_start(nullptr));
  auto flow = web_flow::refresh(online, host, port);
  ASSERT_TRUE(flow);
  const std::function<void()> start = sign_in_start(&*flow);
  ASSERT_TRUE(start);
  EXPECT_TRUE(host->urls().empty());
  start();
  EXPECT_TRUE(std::holds_alternative<web_flow::LoggingIn>(flow->status()));
  EXPECT_EQ(host->urls().size(), 1u);
}

TEST(RenderThreadRunner, TheDevelopersLocaleHoldsFromEveryFrameOverTheStartUpsChoice) {
  const struct {
    const char* name;
    std::optional<std::string> override_code;
    const char* chosen;  // the start-up's choice
    const char* locale;  // after a frame began
    const char* title;   // the client settings screen's title then
  } cases[] = {
      {"no override keeps the choice", std::nullopt, "zh", "zh", "客户端设置"},
      {"an override replaces it", "en", "zh", "en", "Client Settings"},
      {"an override of another table", "it", "en", "it", "Impostazioni del client"},
      {"a code without a table falls back", "zh-hant-TW", "en", "zh-hant-TW", "用戶端設定"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orsane_i18n::set_locale(c.chosen);
    orsane_core::toggles::kLocaleOverride.set(c.override_code);
    follow_locale_override();
    EXPECT_EQ(orsane_i18n::current_locale(), c.locale);
    EXPECT_EQ(orsane_i18n::translate("client_settings"), c.title);
  }
  orsane_core::toggles::kLocaleOverride.set(std::nullopt);
  orsane_i18n::set_locale("en");
}

// Snapshots taken while the run's first frame was drawn reach the next frame:
// an Escape tapped then is pressed in it (a held 'W' only adds its presses),
// motion and wheel add up, interface events keep their order, notes and a
// close request come along; what the window holds now is the newer snapshot's.
TEST(RenderThreadRunner, InputOfUnreadSnapshotsReachesTheNextFrame) {
  namespace ui = tavik_ui_platform;
  namespace rl = tavik_render_loop;
  const std::size_t escape = tavik_input::key_index(tavik_input::kKeyEscape);
  const std::size_t w = tavik_input::key_index(tavik_input::InputKeyCode{'w'});
  rl::WindowSnapshot earlier;
  earlier.input.keys[escape] = false;  // tapped and let go
  earlier.input.key_presses[escape] = 2;
  earlier.input.keys[w] = true;
  earlier.input.key_presses[w] = 250;
  earlier.input.mouse_delta = {3.0F, -1.0F};
  earlier.input.mouse_wheel = 1.0F;
  earlier.input.mouse_position = {10.0F, 10.0F};
  earlier.lifecycle_notes = {rl::LifecycleNote::Minimized};
  earlier.close_requested = true;
  earlier.interface_input =
      ui::UiFrameInput{{ui::input::Key{41, true}, ui::input::Key{41, false}}, 640, 360, 1, 0.25F, {}};
  rl::WindowSnapshot next;
  next.input.keys[w] = true;
  next.input.key_presses[w] = 10;
  next.input.mouse_delta = {1.0F, 1.0F};
  next.input.mouse_wheel = -0.5F;
  next.input.mouse_position = {20.0F, 30.0F};
  next.lifecycle_notes = {rl::LifecycleNote::Suspended};
  next.interface_input = ui::UiFrameInput{{ui::input::Text{"a"}}, 800, 450, 1, 0.5F, {}};

  const rl::WindowSnapshot merged = with_unread_input(earlier, next);
  EXPECT_TRUE(merged.input.keys[escape]);
  EXPECT_EQ(merged.input.key_presses[escape], 2);
  EXPECT_TRUE(merged.input.keys[w]);
  EXPECT_EQ(merged.input.key_presses[w], 255);
  EXPECT_EQ(merged.input.mouse_delta, (std::array{4.0F, 0.0F}));
  EXPECT_EQ(merged.input.mouse_wheel, 0.5F);
  EXPECT_EQ(merged.input.mouse_position, (std::array{20.0F, 30.0F}));
  EXPECT_EQ(merged.lifecycle_notes, (std::vector{rl::LifecycleNote::Minimized, rl::LifecycleNote::Suspended}));
  EXPECT_TRUE(merged.close_requested);
  const auto* interface = std::any_cast<ui::UiFrameInput>(&merged.interface_input);
  ASSERT_NE(interface, nullptr);
  ASSERT_EQ(interface->events.size(), 3u);
  EXPECT_TRUE(std::get<ui::input::Key>(interface->events[0]).down);
  EXPECT_FALSE(std::get<ui::input::Key>(interface->events[1]).down);
  EXPECT_EQ(std::get<ui::input::Text>(interface->events[2]).utf8, "a");
  EXPECT_EQ(interface->display_width, 800.0F);
  EXPECT_EQ(interface->delta_seconds, 0.75F);

  // Without interface input of its own the frame takes the unread one's.
  const rl::WindowSnapshot without = with_unread_input(earlier, rl::WindowSnapshot{});
  ASSERT_NE(std::any_cast<ui::UiFrameInput>(&without.interface_input), nullptr);
  EXPECT_EQ(std::any_cast<ui::UiFrameInput>(without.interface_input).events.size(), 2u);
}

}  // namespace
}  // namespace orsane_app
