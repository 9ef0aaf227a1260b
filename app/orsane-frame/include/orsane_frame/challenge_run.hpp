#pragma once
// The run that answers a challenge: the challenge's settings mapped onto the
// settings a run asks for, then resolved against this device like any other
// run. The caller keeps the challenge as the answered one when a run results,
// and logs "Challenge validation failed: {}" with the error otherwise. Pure;
// any thread.

#include <expected>

#include <orsane_core/benchmark_config_error.hpp>
#include <orsane_core/run_settings.hpp>
#include <orsane_highscore_api/challenge.hpp>

namespace orsane_frame {

// The kind is the challenge's variant when it names one, else the one its
// renderer and mode name (ray tracing has no work-graph form: an error), with
// the challenge's run type. An official run asks for nothing more; a custom
// one asks for the render resolution and scale, benchmark speed and graphics
// qualities where the kind lets them be set on `platform` (the preset then
// becomes custom). The window mode, looping and upscaler stay this machine's
// defaults.
std::expected<orsane_core::RequestedSettings, orsane_core::BenchmarkConfigError> challenge_request(
    const orsane_highscore_api::ChallengeSettings& challenge, orsane_core::PlatformKind platform);

// `challenge_request` for the device's platform, resolved against the device.
std::expected<orsane_core::RunSettings, orsane_core::BenchmarkConfigError> challenge_run_settings(
    const orsane_highscore_api::ChallengeSettings& challenge, const orsane_core::DeviceContext& device);

}  // namespace orsane_frame
