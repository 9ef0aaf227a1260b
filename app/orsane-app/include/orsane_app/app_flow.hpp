#pragma once
// The application's course on the render thread: the screen or run it is in
// (`UiScreen`), the events that change it (`AppEvent`), their once-per-frame
// dispatch, the first screen after loading, and the small per-frame values the
// frame loop derives (interface scale, frame-rate cap, random values, labels).
// Everything here lives on the render thread only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_app/handler_window.hpp"
#include "orsane_highscore_api/challenge.hpp"
#include "tavik_foundation/random.hpp"

namespace orsane_app {

enum class ScreenKind : std::uint8_t {
  Loading,
  StartScreen,
  BenchmarkOptionsScreen,
  BenchmarkSettingsScreen,
  PhotoModeSettingsScreen,
  AboutScreen,
  ClientSettingsScreen,
  BenchmarkHistoryScreen,
  LogInScreen,
  ChallengeScreen,
  RunBenchmark,
  RunPhotoMode,
  Free,
};

// The state's display text, also the value of the crash-report tag "app_state".
std::string_view display_text(ScreenKind kind);

// A running benchmark or photo mode, owned by the state that runs it.
class RunObject {
 public:
  virtual ~RunObject() = default;
};

struct UiScreen {
  ScreenKind kind = ScreenKind::Loading;
  std::uint8_t flag = 0;           // the three settings screens' byte
  std::string challenge;           // ChallengeScreen
  std::shared_ptr<RunObject> run;  // RunBenchmark, RunPhotoMode; may be empty

  static UiScreen of(ScreenKind kind) { return UiScreen{kind, 0, {}, nullptr}; }
};

// A screen value kept under a crash-report tag: creating the holder and every
// change of its value hand the tag the new display text.
class TrackedState {
 public:
  using TagSink = std::function<void(std::string_view key, std::string_view value)>;

  TrackedState(std::string key, UiScreen initial, TagSink sink);

  const UiScreen& get() const { return value_; }
  void set(UiScreen value);

 private:
  std::string key_;
  UiScreen value_;
  TagSink sink_;
};

// The default tag sink: the tag goes into the crash reporter's scope, so every report carries it.
TrackedState::TagSink crash_report_tag_sink();

struct ChallengeRecord {
  std::string id;
  orsane_highscore_api::ChallengeSettings settings;  // as the challenge service sent them
};

enum class AppEventKind : std::uint8_t {
  ShowStartScreen,
  ShowBenchmarkOptions,
  ShowBenchmarkSettings,
  ShowPhotoModeSettings,
  ShowAbout,
  ShowClientSettings,
  ShowBenchmarkHistory,
  ShowLogIn,
  ShowScreen,
  AcceptChallenge,
  StartBenchmark,
  InterruptBenchmark,
  StartPhotoMode,
  ReturnToStart,
  WindowRequest,
  BenchmarkFinished,
  SubmitResults,
  ExportResults,
  SetUpscaler,
  Quit,
};

// Why the program is asked to end: the byte of a `Quit` event. The signals
// carry their numbers.
enum class QuitCause : std::uint8_t { Requested = 0, WindowClosed = 1, Interrupt = 2, Terminate = 15 };

// "the window was closed", "SIGINT", "SIGTERM"; empty for `Requested`.
std::string_view quit_cause_text(QuitCause cause);

struct AppEvent {
  AppEventKind kind = AppEventKind::Quit;
  std::uint8_t byte = 0;              // screen byte, camera-sequence choice, interruption reason or upscaler kind
  std::uint8_t quality = 0;           // SetUpscaler
  UiScreen screen;                    // ShowScreen
  ChallengeRecord challenge;          // AcceptChallenge
  orsane_app::WindowRequest request;  // WindowRequest

  static AppEvent of(AppEventKind kind, std::uint8_t byte = 0) {
    AppEvent event;
    event.kind = kind;
    event.byte = byte;
    return event;
  }
  static AppEvent show(UiScreen screen) {
    AppEvent event = of(AppEventKind::ShowScreen);
    event.screen = std::move(screen);
    return event;
  }
};

// The flow's part of the application state: the app state and the queue.
struct AppFlow {
  explicit AppFlow(TrackedState::TagSink sink)
      : app_state("app_state", UiScreen::of(ScreenKind::Loading), std::move(sink)) {}

  TrackedState app_state;
  std::vector<AppEvent> queue;
  bool world_reset = false;  // raised by a run start in this frame's dispatch
  bool quit = false;         // set by the handling of Quit: the frame loop ends after this frame
  // Why the last run asked for from a screen did not start; the start screen shows it.
  std::optional<std::string> start_refusal;
  // Whether the window is fullscreen, as this frame's window snapshot says;
  // none before the first snapshot that carries the window's state.
  std::optional<bool> window_fullscreen;

  void post(AppEvent event) { queue.push_back(std::move(event)); }
};

// The run events (starting, interrupting, finishing, submitting and exporting
// benchmark runs, the photo mode, the upscaler choice, quitting) belong to the
// benchmark runner. Dispatch hands each of them over here; an error ends `run`.
// Handling Quit ends the frame loop by setting `AppFlow::quit`.
class RunEvents {
 public:
  virtual ~RunEvents() = default;
  virtual std::expected<void, std::string> handle(AppEvent event, AppFlow& flow) = 0;
};

struct DispatchContext {
  RunEvents* runs = nullptr;  // none: run events are dropped with a log line
  std::function<void(const orsane_app::WindowRequest&)> send_window_request;
  // The user's window mode (true: fullscreen), the value of ReturnToStart's fullscreen request.
  bool window_flag = false;
};

// Takes the whole queue and handles it in posting order; events posted while
// handling land in the new queue for the next frame. The first error stops the
// dispatch and drops the events left.
std::expected<void, std::string> dispatch_events(AppFlow& flow, DispatchContext& context);

struct FirstScreenInputs {
  std::optional<std::string> challenge;  // --challenge
  bool kiosk = false;                    // 2fa3eadc1d2306d9
  bool benchmark_mode = true;            // 0f9a300b98acd091
  bool run_subcommand = false;           // run-official / run-custom
};

// The first screen after the loading phase; may post the run that starts at once.
void choose_first_screen(const FirstScreenInputs& inputs, AppFlow& flow);

// What one loading frame does.
struct LoadingInputs {
  bool loading_screen_flag = true;   // the runner's loading-screen flag
  bool leave_loading_phase = true;   // 9b3fbd987b4f3ad2
  bool keep_loading_screen = false;  // 67273dba8cc3c2c4
  bool content_ready = false;
  bool animation_finished = false;  // the loading screen's finishing animation has ended
};
struct LoadingStep {
  bool start_finish_animation = false;
  bool draw_loading_screen = false;
  bool loading_ends = false;
};
LoadingStep loading_step(const LoadingInputs& inputs);

// Whether this frame shows the loading screen in place of dispatching: a run
// asked for on a screen draws its first frames for many seconds on a slow
// device, and the screen would show the pressed button all that time. The
// queue is then dispatched, and the run started, with the next frame, once
// the loading screen was presented (`shown_for_this_start`). Runs of the
// command line and the next loop of a running benchmark start at once.
bool loading_screen_before_run(const AppFlow& flow, bool command_line_run, bool shown_for_this_start);

// The interface scale for a window; a window of height 0 (minimised) keeps the
// previous scale. `points_per_pixel` applies with the fixed-height toggle only.
float interface_scale(std::uint32_t width, std::uint32_t height, float previous, bool fixed_height_toggle,
                      std::optional<float> points_per_pixel);

enum class PacingSituation : std::uint8_t {
  Free,        // the free scene
  Screen,      // every screen, a finished benchmark, a photo mode in its settings state
  IdleScreen,  // such a screen while no input has come for `kScreenIdleAfter`
  PowerDemo,   // a running benchmark of the equal-frame-rate power demo kind
  OtherRun,    // any other running benchmark or photo mode
};
// A screen nobody touches changes only with what it waits for (a sign-in, a
// download), which two frames a second show soon enough: a screen frame at
// 1920 x 1080 costs the CPU driver about 0.4 s of a core, so at the screens'
// 60 frames a second an untouched start screen kept three and a half cores
// busy.
inline constexpr double kIdleScreenRate = 2.0;
// The frame-rate cap of a frame; none switches the limiter off.
std::optional<double> frame_rate_cap(PacingSituation situation, std::optional<double> cap_toggle);

// An idle screen is drawn anew at most once every `kIdleScreenRedraw`, which
// shows what it waits for (a sign-in, a download, the hall of fame turning
// its board) soon enough; its other frames present the last drawing again,
// which costs the CPU driver one copy instead of the interface's passes, and
// still take the window's input at the idle rate.
inline constexpr std::chrono::milliseconds kIdleScreenRedraw{2000};
struct ScreenRedrawInputs {
  PacingSituation situation = PacingSituation::Screen;
  bool changed = false;        // input, an interface event, the screen or the window's size changed this frame
  bool events_queued = false;  // the flow holds events for dispatch
  std::chrono::nanoseconds since_last_drawing{0};
};
// Whether the frame draws the screens anew; false: it presents the last drawing again.
bool draws_screen_anew(const ScreenRedrawInputs& inputs);

// The per-frame random values, and the seed of every renderer's own frame
// generator: the foundation's 128-bit generator, started from one fixed state.
using FrameRandom = tavik_foundation::Pcg64Mcg;
inline constexpr FrameRandom kFrameRandomStart{0xcafef00dd15ea5e5ULL, 0};

// "frame 0", "frame 1" or "frame 2" by the presented-frame counter.
std::string_view frame_in_flight_label(std::uint64_t presented_frames);

// A render size scaled by the resolution scale, saturated into 32 bits
// (negative or not a number gives 0).
std::uint32_t scaled_dimension(std::uint32_t size, double scale);

}  // namespace orsane_app
