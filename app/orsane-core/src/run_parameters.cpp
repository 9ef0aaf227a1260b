/*
 * Turns toggles, command-line requests and setting indexes into the numbers a run works with:
 * frame step and count, upscaler parameters, window size, and render and target resolutions. Most
 * functions are plain calculations on their arguments. The overloads with fewer parameters read a
 * toggle first and pass its value to the fuller one, which can be used without a registry.
 */
#include "orsane_core/run_parameters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "orsane_core/toggles.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_core {
namespace {

// The negated comparison also catches NaN, which compares false with everything. Both bounds are
// tested before the cast because converting an out-of-range double to an integer is undefined. In
// range the fraction is cut off, so 964.8 gives 964.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

double speed_factor(BenchmarkSpeed speed) {
  switch (speed) {
    case BenchmarkSpeed::One: return 1.0;
    case BenchmarkSpeed::Two: return 2.0;
    case BenchmarkSpeed::Four: return 4.0;
  }
  return 1.0;
}

// Indexed by the target-resolution setting, so the order must match the kTargets labels in
// run_settings.cpp.
constexpr std::array<Resolution, 5> kTargetPresets{{{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {1170, 540}}};

}  // namespace

std::expected<FrameSampling, std::string> resolve_frame_sampling(
    const std::optional<orsane_commandline::FrameSamplingRequest>& request,
    const std::optional<SequenceTiming>& sequence, BenchmarkSpeed speed, std::chrono::nanoseconds time_step) {
  using Mode = orsane_commandline::FrameSamplingRequest::Mode;
  if (!request) return FrameSampling{};
  const std::uint32_t frames = request->frames;
  if (request->mode == Mode::WholeSequence) {
    // The benchmark speed is left out of this branch: the frame count is given, and the sequence
    // works out the playback speed that covers its whole length at the plain time step.
    const double step = std::chrono::duration<double>(time_step).count();
    const std::optional<double> playback_speed = sequence && sequence->duration_seconds && sequence->speed_for_frames
                                                     ? sequence->speed_for_frames(frames, step)
                                                     : std::nullopt;
    if (!playback_speed) {
      return std::unexpected(fmt::format(
          "`--frame-sampling whole-sequence` needs a sequence with a time-based duration to spread {} frames across, "
          "but this scene has none.",
          frames));
    }
    TAVIK_INFO("orsane", "Spreading {} frames across the whole sequence (animation timeline at {:.1f}x).", frames,
               *playback_speed);
    return FrameSampling{true, frames, true, *playback_speed, step};
  }
  // A higher benchmark speed moves the scene further per frame: 16 ms at Four gives a step of 64
  // ms, so the same sequence yields fewer frames.
  const double step = std::chrono::duration<double>(time_step).count() * speed_factor(speed);
  // Without a sequence or a frame counter the requested count is accepted unchecked.
  if (sequence && sequence->frames_at_step) {
    const std::uint32_t available = sequence->frames_at_step(step);
    if (available < frames) {
      return std::unexpected(fmt::format(
          "The sequence only has {} frames at this time step, but {} were requested. Ask for at most {}, or use "
          "`--frame-sampling whole-sequence` to spread {} frames across the whole sequence instead.",
          available, frames, available, frames));
    }
  }
  return FrameSampling{true, frames, false, 1.0, step};
}

// Each engine numbers its quality levels in its own way. Where the setting counts up towards
// quality, the subtraction reverses it: 3 becomes 1 for a FidelityFX configuration, 2 becomes 0
// for NSS. The quality must lie on the upscaler's own scale, as given by upscaler_quality_text. A
// choice outside the enumeration gives monostate.
UpscalerConfig upscaler_config(std::uint8_t choice, std::uint8_t quality) {
  constexpr std::array<std::uint8_t, 4> kDlssQuality{3, 0, 1, 2};
  const auto q = quality;
  switch (static_cast<UpscalerKind>(choice)) {
    case UpscalerKind::Fsr4: return FidelityFxConfig{4, static_cast<std::uint8_t>(4 - q)};
    case UpscalerKind::Fsr3: return FidelityFxConfig{3, static_cast<std::uint8_t>(4 - q)};
    case UpscalerKind::Fsr2: return FidelityFxConfig{2, static_cast<std::uint8_t>(4 - q)};
    case UpscalerKind::Fsr1: return Fsr1Config{q};
    case UpscalerKind::Xess: return XessConfig{static_cast<std::uint8_t>(q + 100)};
    case UpscalerKind::Nss: return NssConfig{static_cast<std::uint8_t>(2 - q)};
    // The table maps 0 to 3, and 1, 2, 3 to 0, 1, 2; the min keeps a larger index inside it.
    case UpscalerKind::DlssF: return DlssConfig{1, kDlssQuality[std::min<std::size_t>(q, 3)]};
    case UpscalerKind::DlssK: return DlssConfig{2, kDlssQuality[std::min<std::size_t>(q, 3)]};
    case UpscalerKind::DlssM: return DlssConfig{4, kDlssQuality[std::min<std::size_t>(q, 3)]};
    case UpscalerKind::DlssL: return DlssConfig{3, kDlssQuality[std::min<std::size_t>(q, 3)]};
  }
  return std::monostate{};
}

std::chrono::duration<double> simulation_time_step() {
  const double milliseconds = toggles::kFixedFrameTimeMs.get();
  TAVIK_ASSERT(std::isfinite(milliseconds) && milliseconds >= 0.0, "the fixed frame time {} ms is not a duration",
               milliseconds);
  return std::chrono::duration<double>(milliseconds / 1000.0);
}

std::optional<Resolution> fit_window_size(Resolution available) {
  // The render loop's requested window size, read by identifier so that this
  // library does not pull in the window system; its retail value when the
  // render loop is not part of the program.
  Resolution requested{2560, 1440};
  tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      "fce218bbc3bd1838", [&](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        if (toggle == nullptr) return;
        const auto size = toggle->current_json();
        // A toggle value that is not exactly two non-negative integers leaves the 2560x1440 above
        // in place.
        if (size.is_array() && size.size() == 2 && size[0].is_number_unsigned() && size[1].is_number_unsigned())
          requested = {size[0].get<std::uint32_t>(), size[1].get<std::uint32_t>()};
      });
  return fit_window_size(requested, available);
}

std::optional<Resolution> fit_window_size(Resolution requested, Resolution available) {
  if (requested.width <= available.width && requested.height <= available.height) return std::nullopt;
  // One factor for both sides keeps the shape, and the tighter side decides it: 2560x1440 on a
  // 1920x1080 screen gives 0.675 and so 1728x972.
  const double f = std::min(0.9 * available.width / requested.width, 0.9 * available.height / requested.height);
  return Resolution{saturate_u32(requested.width * f), saturate_u32(requested.height * f)};
}

Resolution reduce_resolution(Resolution size) {
  return reduce_resolution(size, toggles::kIqReferenceCropDivisor.get());
}

// Divides both sides by their smallest common divisor that is not below smallest_divisor, which
// keeps the shape exact: 2560x1440 with 7 is divided by 8 and gives 320x180. If there is no such
// divisor, the size comes back unchanged.
Resolution reduce_resolution(Resolution size, std::uint32_t smallest_divisor) {
  // At least 1, because the loop takes remainders by this number.
  const std::uint32_t d = std::max<std::uint32_t>(smallest_divisor, 1);
  const std::uint32_t m = std::max<std::uint32_t>(std::min(size.width, size.height), 1);
  std::uint32_t divisor = 1;
  for (std::uint32_t i = d; i <= m; ++i) {
    if (size.width % i == 0 && size.height % i == 0) {
      divisor = i;
      break;
    }
  }
  return {size.width / divisor, size.height / divisor};
}

Resolution scaled_resolution(Resolution base, float scale) {
  return {saturate_u32(static_cast<double>(static_cast<float>(base.width) * scale)),
          saturate_u32(static_cast<double>(static_cast<float>(base.height) * scale))};
}

// Shortens one side and never lengthens the other: 1920x1080 at 23.6 / 15.6 becomes 1634x1080.
Resolution fit_to_aspect(Resolution output, double aspect) {
  const double current = static_cast<double>(output.width) / output.height;
  if (current > aspect) return {saturate_u32(std::round(output.height * aspect)), output.height};
  if (current < aspect) return {output.width, saturate_u32(std::round(output.width / aspect))};
  return output;
}

// An index past the table takes its last entry, 1170x540. Sensor modes other than 0, 2 and 3 keep
// the preset's own shape.
Resolution upscaling_target(std::uint8_t preset_index, std::uint8_t sensor_mode, double camera_aspect) {
  const Resolution preset = kTargetPresets[std::min<std::size_t>(preset_index, kTargetPresets.size() - 1)];
  switch (sensor_mode) {
    case 0: return fit_to_aspect(preset, camera_aspect);
    case 2: return fit_to_aspect(preset, 23.6 / 15.6);
    case 3: return fit_to_aspect(preset, 35.9 / 23.9);
    default: return preset;
  }
}

void log_benchmark_start(BenchmarkKind kind) {
  TAVIK_INFO("orsane::app", "Starting {}.", orsane_commandline::run_name(kind));
}

}  // namespace orsane_core
