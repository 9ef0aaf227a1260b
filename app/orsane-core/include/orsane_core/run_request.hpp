#pragma once
// Turns the `run-custom` / `run-official` subcommand into the requested
// settings of one benchmark run: the kind (with the deprecated
// `--renderer`/`--mode` pair), the window mode, the requested values and the
// upscaler with its quality; then has them resolved against the kind's
// definition. Pure apart from one deprecation warning (target
// `orsane::commandline`); safe from any thread.

#include <expected>

#include "orsane_commandline/commandline.hpp"
#include "orsane_core/benchmark_config_error.hpp"
#include "orsane_core/run_settings.hpp"

namespace orsane_core {

// The request the subcommand makes. `window_fixed`: the command line fixed the
// window (`WindowArgs::fixed`).
std::expected<RequestedSettings, BenchmarkConfigError> requested_settings(const orsane_commandline::RunCommand& command,
                                                                          WindowMode current_window_mode,
                                                                          bool window_fixed, PlatformKind platform);

// `requested_settings`, then `resolve_settings` with `device`.
std::expected<RunSettings, BenchmarkConfigError> resolve_run_command(const orsane_commandline::RunCommand& command,
                                                                     WindowMode current_window_mode, bool window_fixed,
                                                                     const DeviceContext& device);

}  // namespace orsane_core
