/*
 * Connects the running program to the desktop and to outside services: the URL protocol, the
 * stream overlay, Discord presence, the web view and the file dialog. Starting gathers these into
 * one movable object, leaving out what is disabled or fails to start. After that, one call per
 * frame translates the program's state into a presence and an overlay state and hands them to
 * whichever integrations exist.
 */
#include "orsane_app/integrations.hpp"

#include <fmt/format.h>

#include <utility>

#include "orsane_app/build.hpp"
#include "orsane_app/startup.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_integrations/browser.hpp"
#include "orsane_integrations/deep_link.hpp"
#include "orsane_result_files/profiling_scopes.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_app {

namespace oi = orsane_integrations;
namespace oo = orsane_overlay;

oi::PresenceInput presence_input(const IntegrationInputs& inputs) {
  oi::PresenceInput presence;
  // Outside the benchmark screen the default presence is returned, even if a benchmark pointer is
  // still set.
  if (inputs.screen != ScreenKind::RunBenchmark) return presence;
  presence.screen = oi::PresenceInput::Screen::RunBenchmark;
  // Scores are filled in only once the run is complete, so partial results do not reach the
  // presence.
  if (inputs.benchmark != nullptr && inputs.benchmark->phase == oo::BenchmarkProgress::kComplete) {
    presence.run_finished = true;
    presence.scores = inputs.benchmark->scores.values;
  }
  return presence;
}

oo::OverlayState overlay_state(const IntegrationInputs& inputs,
                               const std::optional<oo::StreamerChallenge>& streamer_tally) {
  const auto& version = program_build_info().version;
  // Kept in a named local so the text outlives the call that builds the state.
  const std::string version_text = fmt::format("{}.{}", version.major, version.minor);
  const oo::OverlayInputs overlay{
      .benchmark = inputs.screen == ScreenKind::RunBenchmark ? inputs.benchmark : nullptr,
      .gpu_name = inputs.gpu_name,
      .version = version_text,
      .metrics_history = inputs.metrics_history,
      .answered_challenge = inputs.answered_challenge,
      .created_challenge = inputs.created_challenge,
      .streamer_tally = streamer_tally ? &*streamer_tally : nullptr,
  };
  return oo::build_overlay_state(overlay, inputs.result_url);
}

orsane_benchmark_run::SaveDialog results_save_dialog() {
  return [](std::string_view title, std::string_view file_name, std::string_view type_name,
            std::string_view extension) -> std::expected<std::optional<std::filesystem::path>, std::string> {
    auto chosen =
        oi::file_dialog(std::string(title), std::string(file_name), {std::string(type_name), std::string(extension)});
    // A dialog failure is turned into its report text; other outcomes pass through as they are.
    if (!chosen) return std::unexpected(chosen.error().report());
    return std::move(*chosen);
  };
}

ProgramIntegrations ProgramIntegrations::start(const std::filesystem::path& executable, bool interactive) {
  ProgramIntegrations integrations;
  if (oi::registers_url_protocol(executable, interactive)) oi::register_url_protocol_or_warn(executable);
  if (orsane_core::toggles::kOverlayServer.get()) {
    auto server = oo::OverlayServer::start();
    if (server) {
      integrations.overlay_ = std::move(*server);
    } else {
      // A server that cannot start costs only the overlay: overlay_ stays empty, frame() skips it,
      // and the program goes on.
      TAVIK_WARN(kAppLogTarget, "Failed to start overlay server: {}", server.error());
    }
  }
  integrations.discord_ = oi::Discord::create_if_enabled();
  oi::WebViewParts web = oi::create_web_view();
  integrations.web_controller_.emplace(std::move(web.controller));
  integrations.web_view_.emplace(std::move(web.view));
  integrations.login_host_ = std::move(web.login_host);
  return integrations;
}

ProgramIntegrations::ProgramIntegrations(ProgramIntegrations&&) noexcept = default;
ProgramIntegrations& ProgramIntegrations::operator=(ProgramIntegrations&&) noexcept = default;
ProgramIntegrations::~ProgramIntegrations() = default;

std::shared_ptr<tavik_oauth::web_flow::LoginHost> ProgramIntegrations::login_host() const { return login_host_; }

// Hands the view over once. The exchange leaves an empty optional behind, so a second call returns
// nothing.
std::optional<oi::WebView> ProgramIntegrations::take_web_view() { return std::exchange(web_view_, std::nullopt); }

void ProgramIntegrations::frame(const IntegrationInputs& inputs) {
  if (discord_) {
    ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[2]);
    // The connection is asked for again on each frame, so presence updates begin as soon as a
    // client is there and stop while there is none.
    if (auto client = discord_->connected()) discord_->update_presence(schedule_, presence_input(inputs), client);
  }
  if (overlay_) {
    ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[3]);
    // The id is set before the overlay's challenge is read for the state below. Without a created
    // challenge the id is cleared.
    overlay_->set_streamer_challenge_id(
        inputs.created_challenge != nullptr ? std::optional(inputs.created_challenge->challenge_id) : std::nullopt);
    overlay_->update_state(overlay_state(inputs, overlay_->streamer_challenge()));
  }
}

}  // namespace orsane_app
