#pragma once
// The application's life on the render thread: the render loop calls `run`
// once, and that call holds start-up, the loading phase, the frame loop with
// event dispatch and pacing, and the teardown. All state of the frame loop
// lives inside the call.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_app/app_flow.hpp"
#include "orsane_app/determinism.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/integrations.hpp"
#include "orsane_app/offline_mode.hpp"
#include "orsane_app/screens.hpp"
#include "orsane_commandline/commandline.hpp"
#include "orsane_core/app_error.hpp"
#include "tavik_oauth/web_flow.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_loop/render_loop.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace tavik_tolmar_server {
class RenderGraphBridge;
}

namespace orsane_app {

// Rust-style duration text, as the start-up log writes it: "1.5s", "12.25ms", "850µs", "12ns".
std::string duration_debug_text(std::chrono::nanoseconds duration);

// The render size of this launch's graphics settings before scaling: from the
// run subcommand when there is one, else the default 2560 × 1440 or the kiosk
// installation's render resolution; with the resolution scale.
struct StartupResolution {
  std::uint32_t width = 2560;
  std::uint32_t height = 1440;
  double scale = 1.0;
};
std::expected<StartupResolution, orsane_core::InitError> startup_resolution(
    const orsane_commandline::CommandlineOpts& options,
    const tavik_render_backend_api::DeviceCapabilities& capabilities, const orsane_core::UpscalerSupport& upscalers);

// Every result file the command line asks for must be creatable before the
// first frame: a path that is not empty, names no directory and no file of
// another option (after its writer's extension is applied), in a writable
// folder, which is created with its missing parents.
std::expected<void, orsane_core::InitError> check_result_files(const orsane_commandline::AppOpts& options);

// One export the command line asked for: its option, the path given and the
// file its writer makes (absolute, with the writer's extension).
struct ExportTarget {
  std::string_view option;
  std::string given;
  std::filesystem::path file;
};
// The exports of `--export-scores` and its siblings, in option order (not
// `--result`, whose file the program names as where the run was stored).
std::vector<ExportTarget> export_targets(const orsane_commandline::AppOpts& options);
// "Wrote /abs/scores.csv (--export-scores)", and where the writer's extension
// replaced the given one "Wrote /abs/scores.csv (--export-scores scores.txt,
// written as .csv)".
std::string export_line(const ExportTarget& target);

// The window of this launch as the command line asks for it: `--fullscreen`,
// and `--size` when it gives a width and a height.
tavik_render_loop::WindowArgs launch_window_args(const orsane_commandline::WindowArgs& window);
// Whether the window starts fullscreen: the command line's `--fullscreen`,
// else the platform's choice (handheld devices run fullscreen). This is the
// user's window mode, the one "Return to start screen" and the end of a
// stopped run put the window back into; `--size` alone starts a window.
bool starts_fullscreen(const orsane_commandline::WindowArgs& window, bool handheld);

// The screens' sign-in: opens the login page of `flow` and waits for its
// answer in the background. None when `flow` cannot log in (none, offline,
// or no login configured): the screens then offer no sign-in.
std::function<void()> sign_in_start(tavik_oauth::web_flow::WebFlow* flow);

// The start of every frame: while the developer's locale toggle
// ("eeae8173e9469dd0") holds a code, that code is the current locale, over
// the start-up's choice; without one the locale stays as it is.
void follow_locale_override();

// What a frame acts on when the window snapshots `earlier` went unread (they
// were taken while the run's first frame was drawn under the loading screen):
// `next`, with the key presses, mouse motion and wheel, interface events and
// lifecycle notes of `earlier` ahead of its own, and a close asked for in
// either. A key pressed in `earlier` is down as a tap is; states (held buttons,
// pointer position, axes, window state) are `next`'s.
tavik_render_loop::WindowSnapshot with_unread_input(tavik_render_loop::WindowSnapshot earlier,
                                                    tavik_render_loop::WindowSnapshot next);

class RenderThreadRunner {
 public:
  // `streaming` is the engine's streaming system: the shader database and the
  // scene stream through it, and the frame loop updates it.
  RenderThreadRunner(std::shared_ptr<tavik_render_backend_api::Device> device,
                     std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming,
                     orsane_commandline::CommandlineOpts options, DeterminismSettings determinism,
                     tavik_tolmar_server::RenderGraphBridge* bridge);

  // The run events (benchmark runs, photo mode, upscaler, quitting) are handed
  // to `runs`; without one, only quitting is handled.
  void set_run_events(RunEvents* runs) { runs_ = runs; }
  // The run's part of each frame (camera sequence, benchmark and photo-mode
  // updates, recording); without one nothing runs.
  void set_run_frame_hooks(RunFrameHooks* hooks) { hooks_ = hooks; }
  // The vendor upscalers the program probed for the device, which the
  // start-up settings and the frame's upscaler use; without them the run
  // probes the installed vendor folder itself.
  void set_vendor_upscalers(tavik_upscaling::VendorUpscalers probed) { vendor_upscalers_ = std::move(probed); }
  // Called once at start-up to register the scene renderers.
  void set_scene_renderers(std::function<void(SceneRenderers&)> setup) { renderers_setup_ = std::move(setup); }
  // Where the "app_state" tag goes; by default the crash reporter's scope.
  void set_tag_sink(TrackedState::TagSink sink) { tag_sink_ = std::move(sink); }
  // The start-up login, polled once per frame.
  void set_web_flow(tavik_oauth::web_flow::WebFlow flow) { login_.sign_in.emplace(std::move(flow)); }
  // Where the screens' offline switch keeps the choice and how it renews the
  // sign-in (`set_offline_mode`); `follower` hears each switch. Without it the
  // screens cannot switch.
  void set_offline_switch(orsane_client_settings::ClientSettings settings, std::filesystem::path settings_file,
                          SignInRefresh refresh, std::function<void(bool offline)> follower) {
    login_.settings = settings;
    login_.settings_file = std::move(settings_file);
    login_.refresh = std::move(refresh);
    offline_follower_ = std::move(follower);
  }
  // Told once per frame, after the poll, about the login flow (null: none was set).
  void set_login_follower(std::function<void(const tavik_oauth::web_flow::WebFlow*)> follower) {
    login_follower_ = std::move(follower);
  }
  // The main screens; `feed` adds what the rest of the program knows to each frame's view of the application.
  void set_screens(std::unique_ptr<ProgramScreens> screens, std::function<void(ScreenFrame&)> feed) {
    screens_ = std::move(screens);
    screen_feed_ = std::move(feed);
  }
  void set_loading_screen(bool shown) { loading_screen_flag_ = shown; }
  // Where the interface tells the window thread whether a widget has the keyboard.
  void set_interface_focus(std::shared_ptr<tavik_ui_platform::UiSharedState> focus) {
    interface_focus_ = std::move(focus);
  }
  // The overlay and the chat presence, told about every frame after the
  // loading phase; `feed` adds what the running benchmark knows.
  void set_integrations(ProgramIntegrations* integrations, IntegrationFeed feed) {
    integrations_ = integrations;
    integration_feed_ = std::move(feed);
  }

  std::expected<void, orsane_core::RunError> run(tavik_render_loop::EventReceiver receiver,
                                                 tavik_render_loop::WindowCommandSender commands) &&;

 private:
  void switch_offline(bool offline);

  std::shared_ptr<tavik_render_backend_api::Device> device_;
  std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming_;
  std::shared_ptr<tavik_ui_platform::UiSharedState> interface_focus_;
  orsane_commandline::CommandlineOpts options_;
  DeterminismSettings determinism_;
  tavik_tolmar_server::RenderGraphBridge* bridge_ = nullptr;
  RunEvents* runs_ = nullptr;
  RunFrameHooks* hooks_ = nullptr;
  std::optional<tavik_upscaling::VendorUpscalers> vendor_upscalers_;
  std::function<void(SceneRenderers&)> renderers_setup_;
  TrackedState::TagSink tag_sink_;
  // The sign-in, and the offline choice as the screens switch it.
  LoginRecord login_;
  std::function<void(bool offline)> offline_follower_;
  std::function<void(const tavik_oauth::web_flow::WebFlow*)> login_follower_;
  bool loading_screen_flag_ = true;
  std::unique_ptr<ProgramScreens> screens_;
  std::function<void(ScreenFrame&)> screen_feed_;
  ProgramIntegrations* integrations_ = nullptr;
  IntegrationFeed integration_feed_;
};

}  // namespace orsane_app
