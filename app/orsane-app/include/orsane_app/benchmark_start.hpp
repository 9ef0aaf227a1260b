#pragma once
// What a benchmark run's start takes from the rest of the application: the
// sign-in state of the login flow, the fixed frame time the run steps the
// frame clock by, the animation speed of `--speed` and the frames `--frames`
// asks for. Render thread only.

#include <expected>
#include <optional>
#include <string>

#include "orsane_benchmark_camera/benchmark_sequencing.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_benchmark_run/run_session.hpp"
#include "orsane_commandline/commandline.hpp"
#include "orsane_core/run_parameters.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_global_time/global_time.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace orsane_app {

// The sign-in state of the login flow (none: the program started no flow):
// signed in with a token; no login flow while offline or logged out (nobody
// is logging in); pending while the stored token is renewed or a browser login
// runs; failed after a failed browser login.
orsane_benchmark_run::SignIn sign_in_state(const tavik_oauth::web_flow::WebFlow* flow);

// The fixed frame time of a run: the toggle's 4a6daf3548078402 when the
// program asks for fixed timing or the kind measures image quality; none (the
// wall clock) otherwise.
std::optional<tavik_global_time::Duration> run_fixed_frame_time(bool fixed_timing_request,
                                                                orsane_benchmark_run::BenchmarkKind kind);

// The frames `--frames N [--frame-sampling ...]` asks a run to record, from
// the scene's camera sequence (none: the scene has none): not sampled without
// a request; an error names what the sequence cannot give.
std::expected<orsane_core::FrameSampling, std::string> frame_sampling(
    const std::optional<orsane_commandline::FrameSamplingRequest>& request,
    const orsane_benchmark_camera::BenchmarkSequencing* sequencing, orsane_commandline::BenchmarkSpeed speed);

// The factor of a `--speed` value.
float speed_factor(orsane_commandline::BenchmarkSpeed speed);

// b88f11ef5e1703b4: the speed of the animation timeline, which the camera
// sequence plays at (`--speed`, the benchmark speed setting). The program
// declares it: no library of this build owns the timeline, and a setting
// written to an undeclared toggle is lost with a warning.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kAnimationSpeed;

// Sets the animation speed toggle (reached by identifier, as the settings and
// the photo mode reach it); false when it refuses the value.
bool set_animation_speed(float speed);

}  // namespace orsane_app
