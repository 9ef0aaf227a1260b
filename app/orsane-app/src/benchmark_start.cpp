/*
 * Turns app state and command-line choices into what a benchmark run starts with. The free
 * functions are plain mappings: login status to a sign-in state, a speed choice to a factor, and
 * timing requests to a fixed frame time or a frame sampling. The hook methods keep the run's
 * storage in step with login and offline changes, and turn an accepted challenge into run settings
 * before posting the start event.
 */
#include "orsane_app/benchmark_start.hpp"

#include <chrono>
#include <variant>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_frame/challenge_run.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_app {

// The id must stay equal to kAnimationSpeedToggle below, because set_animation_speed finds this
// toggle in the registry by that string.
TAVIK_FEATURE_TOGGLE(kAnimationSpeed, "b88f11ef5e1703b4", 1.0F);

namespace run = orsane_benchmark_run;
namespace web_flow = tavik_oauth::web_flow;

namespace {

constexpr std::string_view kBenchmarkStartLogTarget = "orsane";
constexpr std::string_view kAnimationSpeedToggle = "b88f11ef5e1703b4";

// Merges the call operators of several lambdas so that std::visit picks one by the alternative's
// type. A status alternative that no lambda accepts stops the build.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

run::SignIn sign_in_state(const web_flow::WebFlow* flow) {
  if (flow == nullptr) return run::SignIn::NoLoginFlow;
  return std::visit(Overloaded{
                        [](const web_flow::LoggedIn&) { return run::SignIn::SignedIn; },
                        [](const web_flow::Refreshing&) { return run::SignIn::Pending; },
                        [](const web_flow::LoggingIn&) { return run::SignIn::Pending; },
                        [](const web_flow::LoginFailed&) { return run::SignIn::Failed; },
                        [](const web_flow::Offline&) { return run::SignIn::NoLoginFlow; },
                        [](const web_flow::LoggedOut&) { return run::SignIn::NoLoginFlow; },
                    },
                    flow->status());
}

// An image quality benchmark gets a fixed frame time even when none was requested; nullopt means
// the frame time is not fixed.
std::optional<tavik_global_time::Duration> run_fixed_frame_time(bool fixed_timing_request, run::BenchmarkKind kind) {
  if (!fixed_timing_request && !run::kind_facts(kind).image_quality) return std::nullopt;
  return std::chrono::duration_cast<tavik_global_time::Duration>(
      std::chrono::duration<double, std::milli>(orsane_core::toggles::kFixedFrameTimeMs.get()));
}

std::expected<orsane_core::FrameSampling, std::string> frame_sampling(
    const std::optional<orsane_commandline::FrameSamplingRequest>& request,
    const orsane_benchmark_camera::BenchmarkSequencing* sequencing, orsane_commandline::BenchmarkSpeed speed) {
  // Stays empty without sequencing. With sequencing whose length is not given in seconds, it is
  // present but has none of its fields filled in.
  std::optional<orsane_core::SequenceTiming> timing;
  if (sequencing != nullptr) {
    timing.emplace();
    const orsane_core::BenchmarkDuration length = sequencing->benchmark_duration();
    if (const auto* timed = std::get_if<orsane_core::BenchmarkDuration::TimeSeconds>(&length.value)) {
      timing->duration_seconds = timed->seconds;
      const auto step_of = [](double seconds) {
        return std::chrono::duration_cast<tavik_global_time::Duration>(std::chrono::duration<double>(seconds));
      };
      // The callbacks hold the raw sequencing pointer, so it must outlive their use. A step with
      // no known frame count reports 0 frames.
      timing->frames_at_step = [sequencing, step_of](double step) {
        return sequencing->frames_in_sequence(step_of(step)).value_or(0);
      };
      timing->speed_for_frames = [sequencing, step_of](std::uint32_t count, double step) -> std::optional<double> {
        return sequencing->timeline_speed_for_frames(count, step_of(step));
      };
    }
  }
  return orsane_core::resolve_frame_sampling(
      request, timing, speed,
      std::chrono::duration_cast<std::chrono::nanoseconds>(orsane_core::simulation_time_step()));
}

float speed_factor(orsane_commandline::BenchmarkSpeed speed) {
  switch (speed) {
    case orsane_commandline::BenchmarkSpeed::One: return 1.0F;
    case orsane_commandline::BenchmarkSpeed::Two: return 2.0F;
    case orsane_commandline::BenchmarkSpeed::Four: return 4.0F;
  }
  // Reached only by a value outside the enumerators, which then runs at normal speed.
  return 1.0F;
}

// Returns false when the toggle is not registered or does not take the value.
bool set_animation_speed(float speed) {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      kAnimationSpeedToggle, [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
        return toggle != nullptr && toggle->set_from_json(speed).has_value();
      });
}

void BenchmarkHooks::follow_login(const web_flow::WebFlow* flow) {
  login_state_ = sign_in_state(flow);
  // Without a flow the token is set to nullopt, so storage does not keep the one from an earlier
  // login.
  if (desc_.storage) desc_.storage->set_token(flow != nullptr ? flow->access_token() : std::nullopt);
}

void BenchmarkHooks::follow_offline(bool offline) {
  // Must come before the storage update, since submission_plan reads these options.
  desc_.options.offline = offline;
  if (desc_.storage) desc_.storage->set_offline(!submission_plan(desc_.options).sends);
}

void BenchmarkHooks::accept_challenge(ChallengeRecord challenge, AppFlow& flow) {
  TAVIK_INFO(kBenchmarkStartLogTarget, "AcceptChallenge: challenge_id={}", challenge.id);
  auto settings = orsane_frame::challenge_run_settings(challenge.settings, desc_.device);
  // Rejected settings return before any member changes, so the earlier settings and challenge stay
  // and no start event is posted.
  if (!settings) {
    TAVIK_ERROR(kBenchmarkStartLogTarget, "Challenge validation failed: {}", settings.error().to_string());
    return;
  }
  settings_ = std::move(*settings);
  active_challenge_ = std::move(challenge);
  flow.post(AppEvent::of(AppEventKind::StartBenchmark));
}

}  // namespace orsane_app
