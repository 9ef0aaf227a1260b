#pragma once
// The concrete parameters a frame needs, decided from options, toggles and the
// benchmark kind in effect: frame sampling of a command-line run, the upscaler
// configuration of a choice and quality, the simulation time step, a window
// size that fits the screen, a reduced resolution, and the render and target
// sizes of a frame. Pure functions of their arguments and the toggles they
// name; safe from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "orsane_commandline/commandline.hpp"
#include "orsane_core/run_settings.hpp"

namespace orsane_core {

// The camera sequence of a scene, as far as frame sampling asks it.
struct SequenceTiming {
  // Length in seconds when the sequence is time based.
  std::optional<double> duration_seconds;
  // Frames the sequence offers at a time step in seconds.
  std::function<std::uint32_t(double step_seconds)> frames_at_step;
  // The timeline speed at which `count` frames of a time step in seconds cover
  // the whole sequence; none when they cannot.
  std::function<std::optional<double>(std::uint32_t count, double step_seconds)> speed_for_frames;
};

// The frames a sampled run records: `count` frames at a fixed time step; over
// the whole sequence the animation timeline plays at `playback_speed`, so that
// they cover it.
struct FrameSampling {
  bool sampled = false;
  std::uint32_t count = 0;
  bool whole_sequence = false;
  double playback_speed = 1.0;  // whole sequence: speed of the animation timeline
  double time_step = 0.0;       // at the time step: seconds per frame
  friend bool operator==(const FrameSampling&, const FrameSampling&) = default;
};

// Errors carry the message the frame function reports.
std::expected<FrameSampling, std::string> resolve_frame_sampling(
    const std::optional<orsane_commandline::FrameSamplingRequest>& request,
    const std::optional<SequenceTiming>& sequence, BenchmarkSpeed speed, std::chrono::nanoseconds time_step);

// The upscaler front end's configuration for a choice and a quality index.
struct FidelityFxConfig {
  std::uint8_t version = 4;  // 2, 3 or 4
  std::uint8_t quality = 0;
  friend bool operator==(const FidelityFxConfig&, const FidelityFxConfig&) = default;
};
struct Fsr1Config {
  std::uint8_t quality = 0;
  friend bool operator==(const Fsr1Config&, const Fsr1Config&) = default;
};
struct XessConfig {
  std::uint8_t quality = 0;
  friend bool operator==(const XessConfig&, const XessConfig&) = default;
};
struct NssConfig {
  std::uint8_t quality = 0;
  friend bool operator==(const NssConfig&, const NssConfig&) = default;
};
struct DlssConfig {
  std::uint8_t preset = 0;
  std::uint8_t quality = 0;
  friend bool operator==(const DlssConfig&, const DlssConfig&) = default;
};
using UpscalerConfig = std::variant<std::monostate, FidelityFxConfig, Fsr1Config, XessConfig, NssConfig, DlssConfig>;

// `choice` is the upscaler kind's byte; an unknown byte gives no upscaler.
UpscalerConfig upscaler_config(std::uint8_t choice, std::uint8_t quality);

// The fixed-frame-time toggle in seconds (1/60 s by default); a non-finite or
// negative toggle value panics.
std::chrono::duration<double> simulation_time_step();

// None when the requested window size fits `available`; else the requested
// size scaled uniformly to 90 % of the available size in the limiting direction.
std::optional<Resolution> fit_window_size(Resolution available);
std::optional<Resolution> fit_window_size(Resolution requested, Resolution available);

// Divides both sides by their smallest common divisor from the crop-divisor
// toggle upward (1920 x 1080 -> 480 x 270 with the default 4).
Resolution reduce_resolution(Resolution size);
Resolution reduce_resolution(Resolution size, std::uint32_t smallest_divisor);

// The scaled render size, each side truncated and saturated to u32.
Resolution scaled_resolution(Resolution base, float scale);

// `output` narrowed to the aspect ratio `aspect` (width / height), the new
// side rounded to the nearest integer.
Resolution fit_to_aspect(Resolution output, double aspect);

// The upscaling target of an upscaling run: the preset table entry (1280 x 720,
// 1600 x 900, 1920 x 1080, 2560 x 1440, 1170 x 540) adjusted to the camera's
// sensor (mode 0: the camera's own `camera_aspect`, 1: unchanged, 2: 23.6/15.6,
// 3: 35.9/23.9).
Resolution upscaling_target(std::uint8_t preset_index, std::uint8_t sensor_mode, double camera_aspect);

// Logs "Starting <run name>." (target `orsane::app`) for the kind in effect.
void log_benchmark_start(BenchmarkKind kind);

}  // namespace orsane_core
