#pragma once
// The program's links to the desktop and to streaming software, held in one
// place: the `orsane://` link registration, the overlay server, the chat
// presence and the login pages' web view. `ProgramIntegrations::start` runs
// once on the main thread before the window opens; the window side of the web
// view goes to the window handler (`take_web_view`); `frame` runs once per
// frame on the render thread, which owns the object from then on.
//
// What a frame knows of the running benchmark comes in through
// `IntegrationInputs`; the runner fills the screen and the GPU, and the
// benchmark's frame hooks add the rest through the runner's integration feed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orsane_app/app_flow.hpp"
#include "orsane_benchmark_run/run_flow.hpp"
#include "orsane_highscore_api/gpu_metrics.hpp"
#include "orsane_integrations/presence.hpp"
#include "orsane_integrations/web_view.hpp"
#include "orsane_overlay/overlay_server.hpp"
#include "orsane_overlay/state_assembly.hpp"

namespace orsane_app {

// One frame's view of the application for the overlay and the presence.
// Pointers and spans are only read during `ProgramIntegrations::frame`.
struct IntegrationInputs {
  ScreenKind screen = ScreenKind::Loading;
  std::string gpu_name;
  // The running benchmark's phase, frame durations, frame counter and (once
  // complete) scores; null off the running-benchmark screen.
  const orsane_overlay::BenchmarkProgress* benchmark = nullptr;
  std::span<const orsane_highscore_api::GpuMetrics> metrics_history;  // empty without a collector
  const orsane_overlay::AnsweredChallenge* answered_challenge = nullptr;
  const orsane_overlay::CreatedChallenge* created_challenge = nullptr;
  std::optional<std::string> result_url;  // the submitted run's page
};

// Called by the runner every frame after it filled the screen and the GPU.
using IntegrationFeed = std::function<void(IntegrationInputs&)>;

// What the chat client shows for these inputs: the benchmark screen, whether
// the run is complete, and its scores.
orsane_integrations::PresenceInput presence_input(const IntegrationInputs& inputs);

// The overlay state for these inputs with the server's latest streamer tally.
orsane_overlay::OverlayState overlay_state(const IntegrationInputs& inputs,
                                           const std::optional<orsane_overlay::StreamerChallenge>& streamer_tally);

// The results export's save dialog: the desktop's file dialog, its error as text.
orsane_benchmark_run::SaveDialog results_save_dialog();

class ProgramIntegrations {
 public:
  // Registers the link handler for `executable`, starts the overlay server
  // and the presence when their toggles are on (a server that cannot start is
  // a warning) and makes the web view whose login host the login uses.
  // `interactive`: a start without a run subcommand, the only one that
  // registers the link handler (deep_link.hpp).
  static ProgramIntegrations start(const std::filesystem::path& executable, bool interactive);

  ProgramIntegrations(ProgramIntegrations&&) noexcept;
  ProgramIntegrations& operator=(ProgramIntegrations&&) noexcept;
  ~ProgramIntegrations();

  // The host the start-up login shows its pages through.
  std::shared_ptr<tavik_oauth::web_flow::LoginHost> login_host() const;
  // The window thread's end of the web view; once.
  std::optional<orsane_integrations::WebView> take_web_view();

  // Render thread, once per frame.
  void frame(const IntegrationInputs& inputs);

  bool overlay_running() const { return overlay_ != nullptr; }
  bool presence_running() const { return discord_.has_value(); }

 private:
  ProgramIntegrations() = default;

  std::unique_ptr<orsane_overlay::OverlayServer> overlay_;
  std::optional<orsane_integrations::Discord> discord_;
  orsane_integrations::PresenceSchedule schedule_;
  std::optional<orsane_integrations::WebViewController> web_controller_;
  std::optional<orsane_integrations::WebView> web_view_;
  std::shared_ptr<orsane_integrations::WebViewLoginHost> login_host_;
};

}  // namespace orsane_app
