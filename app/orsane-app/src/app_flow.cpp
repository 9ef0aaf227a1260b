/*
 * Turns queued application events into screen changes and holds the small decisions the frame loop
 * asks for: first screen, loading steps, interface scale, frame rate cap. `dispatch_events` takes
 * the whole queue, hands run events to the benchmark runner in the context and applies the others
 * to `flow.app_state`, which reports its screen name through a tag sink. Events posted while it
 * works wait for the next dispatch. The functions after `choose_first_screen` change no state:
 * they compute their answer from their arguments, so they can be called at any point of a frame.
 */
#include "orsane_app/app_flow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "orsane_app/startup.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_telemetry/scope_tags.hpp"

namespace orsane_app {

namespace {

// `display_text` indexes this table by the numeric value of a `ScreenKind`, so the order must
// follow the enumerators. A kind beyond the table makes `at` throw.
constexpr std::array<std::string_view, 13> kDisplayTexts = {
    "Loading",
    "StartScreen",
    "BenchmarkOptionsScreen",
    "BenchmarkSettingsScreen",
    "PhotoModeSettingsScreen",
    "AboutScreen",
    "ClientSettingsScreen",
    "BenchmarkHistoryScreen",
    "LogInScreen",
    "ChallengeScreen",
    "RunBenchmark",
    "RunPhotoMode",
    "Free",
};

UiScreen with_flag(ScreenKind kind, std::uint8_t flag) {
  UiScreen screen = UiScreen::of(kind);
  screen.flag = flag;
  return screen;
}

// Decides who handles an event in `dispatch_events`. A run event missing from this list would
// reach the switch there and end in its empty default case.
bool is_run_event(AppEventKind kind) {
  switch (kind) {
    case AppEventKind::AcceptChallenge:
    case AppEventKind::StartBenchmark:
    case AppEventKind::InterruptBenchmark:
    case AppEventKind::StartPhotoMode:
    case AppEventKind::BenchmarkFinished:
    case AppEventKind::SubmitResults:
    case AppEventKind::ExportResults:
    case AppEventKind::SetUpscaler:
    case AppEventKind::Quit: return true;
    default: return false;
  }
}

}  // namespace

std::string_view display_text(ScreenKind kind) { return kDisplayTexts.at(static_cast<std::size_t>(kind)); }

// The sink hears the initial screen too, so the tag exists before the first `set`.
TrackedState::TrackedState(std::string key, UiScreen initial, TagSink sink)
    : key_(std::move(key)), value_(std::move(initial)), sink_(std::move(sink)) {
  if (sink_) sink_(key_, display_text(value_.kind));
}

void TrackedState::set(UiScreen value) {
  value_ = std::move(value);
  if (sink_) sink_(key_, display_text(value_.kind));
}

TrackedState::TagSink crash_report_tag_sink() {
  return [](std::string_view key, std::string_view value) { tavik_telemetry::set_tag(key, value); };
}

std::expected<void, std::string> dispatch_events(AppFlow& flow, DispatchContext& context) {
  flow.world_reset = false;
  // Emptying the queue first keeps handlers from growing the list being walked. `ReturnToStart`,
  // for instance, posts a window request that the next dispatch sends.
  std::vector<AppEvent> events = std::exchange(flow.queue, {});
  for (AppEvent& event : events) {
    if (is_run_event(event.kind)) {
      if (context.runs == nullptr) {
        TAVIK_DEBUG(kAppLogTarget, "No benchmark runner for event {}", static_cast<int>(event.kind));
        continue;
      }
      // The first failure ends the dispatch, and the events taken after it are dropped with the
      // local list.
      if (auto handled = context.runs->handle(std::move(event), flow); !handled) return handled;
      continue;
    }
    switch (event.kind) {
      case AppEventKind::ShowStartScreen: flow.app_state.set(UiScreen::of(ScreenKind::StartScreen)); break;
      case AppEventKind::ShowBenchmarkOptions:
        flow.app_state.set(with_flag(ScreenKind::BenchmarkOptionsScreen, event.byte));
        break;
      case AppEventKind::ShowBenchmarkSettings:
        flow.app_state.set(with_flag(ScreenKind::BenchmarkSettingsScreen, event.byte));
        break;
      case AppEventKind::ShowPhotoModeSettings:
        flow.app_state.set(with_flag(ScreenKind::PhotoModeSettingsScreen, event.byte));
        break;
      case AppEventKind::ShowAbout: flow.app_state.set(UiScreen::of(ScreenKind::AboutScreen)); break;
      case AppEventKind::ShowClientSettings: flow.app_state.set(UiScreen::of(ScreenKind::ClientSettingsScreen)); break;
      case AppEventKind::ShowBenchmarkHistory:
        flow.app_state.set(UiScreen::of(ScreenKind::BenchmarkHistoryScreen));
        break;
      case AppEventKind::ShowLogIn: flow.app_state.set(UiScreen::of(ScreenKind::LogInScreen)); break;
      case AppEventKind::ShowScreen: flow.app_state.set(std::move(event.screen)); break;
      case AppEventKind::ReturnToStart: {
        AppEvent request = AppEvent::of(AppEventKind::WindowRequest);
        request.request = window_request::SetFullscreen{context.window_flag};
        flow.post(std::move(request));
        flow.app_state.set(UiScreen::of(ScreenKind::StartScreen));
        break;
      }
      case AppEventKind::WindowRequest:
        if (context.send_window_request) context.send_window_request(event.request);
        break;
      default: break;
    }
  }
  return {};
}

// The order of the tests is the precedence: a challenge beats the kiosk, which beats benchmark
// mode. Runs are posted, not started here, so they begin with the next dispatch.
void choose_first_screen(const FirstScreenInputs& inputs, AppFlow& flow) {
  if (inputs.challenge) {
    UiScreen screen = UiScreen::of(ScreenKind::ChallengeScreen);
    screen.challenge = *inputs.challenge;
    flow.app_state.set(std::move(screen));
  } else if (inputs.kiosk) {
    flow.app_state.set(UiScreen::of(ScreenKind::StartScreen));
    flow.post(AppEvent::of(AppEventKind::StartPhotoMode));
  } else if (inputs.benchmark_mode) {
    if (inputs.run_subcommand) flow.post(AppEvent::of(AppEventKind::StartBenchmark));
    flow.app_state.set(UiScreen::of(ScreenKind::StartScreen));
  } else {
    flow.app_state.set(UiScreen::of(ScreenKind::Free));
  }
}

LoadingStep loading_step(const LoadingInputs& inputs) {
  LoadingStep step;
  // Unless both flags are set there is no finish animation to wait for: loading ends as soon as
  // the content is ready and nothing keeps the screen.
  if (!inputs.loading_screen_flag || !inputs.leave_loading_phase) {
    step.loading_ends = inputs.content_ready && !inputs.keep_loading_screen;
    return step;
  }
  if (!inputs.content_ready) {
    step.draw_loading_screen = true;
    return step;
  }
  step.start_finish_animation = !inputs.keep_loading_screen;
  step.loading_ends = inputs.animation_finished && !inputs.keep_loading_screen;
  // The loading screen stays up while its finish animation plays and is gone in the step that ends
  // loading.
  step.draw_loading_screen = !step.loading_ends;
  return step;
}

// Looks for a start that is still queued, so it has to be asked before `dispatch_events` empties
// the queue.
bool loading_screen_before_run(const AppFlow& flow, bool command_line_run, bool shown_for_this_start) {
  if (command_line_run || shown_for_this_start) return false;
  const ScreenKind screen = flow.app_state.get().kind;
  if (screen == ScreenKind::RunBenchmark || screen == ScreenKind::Loading) return false;
  return std::any_of(flow.queue.begin(), flow.queue.end(),
                     [](const AppEvent& event) { return event.kind == AppEventKind::StartBenchmark; });
}

float interface_scale(std::uint32_t width, std::uint32_t height, float previous, bool fixed_height_toggle,
                      std::optional<float> points_per_pixel) {
  if (height == 0) return previous;  // minimised: nothing to scale for
  if (fixed_height_toggle) {
    // A height of 822 at 2 points per pixel gives 822 / 411 / 2 = 1.0.
    return static_cast<float>(height) / 411.0F / points_per_pixel.value_or(1.0F);
  }
  // 1280 x 720 gives 1.0 and 3840 x 2160 gives 2.0. The smaller axis wins: 3440 x 1440 gives about
  // 1.84 across and 1.5 down, so the scale is 1.5.
  const float across = (static_cast<float>(width) - 1280.0F) / 2560.0F + 1.0F;
  const float down = (static_cast<float>(height) - 720.0F) / 1440.0F + 1.0F;
  if (std::isnan(down)) return across;
  return std::min(across, down);
}

// The power demo ignores the toggle. Free and other runs are capped by the toggle alone, and an
// empty result means no cap.
std::optional<double> frame_rate_cap(PacingSituation situation, std::optional<double> cap_toggle) {
  switch (situation) {
    case PacingSituation::Screen: return cap_toggle.value_or(60.0);
    case PacingSituation::IdleScreen: return std::min(cap_toggle.value_or(60.0), kIdleScreenRate);
    case PacingSituation::PowerDemo: return 10.0;
    case PacingSituation::Free:
    case PacingSituation::OtherRun: break;
  }
  return cap_toggle;
}

bool draws_screen_anew(const ScreenRedrawInputs& inputs) {
  // Skipping a drawing is allowed on an idle screen with no change and no queued event, and then
  // just until `kIdleScreenRedraw` has passed.
  if (inputs.situation != PacingSituation::IdleScreen || inputs.changed || inputs.events_queued) return true;
  return inputs.since_last_drawing >= kIdleScreenRedraw;
}

std::string_view frame_in_flight_label(std::uint64_t presented_frames) {
  static constexpr std::array<std::string_view, 3> kLabels = {"frame 0", "frame 1", "frame 2"};
  return kLabels.at(presented_frames % 3);
}

std::string_view quit_cause_text(QuitCause cause) {
  switch (cause) {
    case QuitCause::WindowClosed: return "the window was closed";
    case QuitCause::Interrupt: return "SIGINT";
    case QuitCause::Terminate: return "SIGTERM";
    case QuitCause::Requested: break;
  }
  return {};
}

std::uint32_t scaled_dimension(std::uint32_t size, double scale) {
  const double value = static_cast<double>(size) * scale;
  // The negated comparison also catches NaN, which would pass a plain `value <= 0.0` test.
  // Converting NaN or a value out of range to an integer is undefined, hence both guards. The rest
  // truncates: 1081 at 0.5 gives 540.
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace orsane_app
