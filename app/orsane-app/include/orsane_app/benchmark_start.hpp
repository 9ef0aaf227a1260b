#pragma once
// What a benchmark run's start takes from the rest of the application: the
// sign-in state of the login flow, the fixed frame time the run steps the
// frame clock by, and the animation speed of `--speed`. Render thread only.

#include <optional>

#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_benchmark_run/run_session.hpp"
#include "orsane_commandline/commandline.hpp"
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

// The factor of a `--speed` value.
float speed_factor(orsane_commandline::BenchmarkSpeed speed);

// Sets the animation speed toggle b88f11ef5e1703b4 (its component is reached
// by identifier); false when this program has no such toggle.
bool set_animation_speed(float speed);

}  // namespace orsane_app
