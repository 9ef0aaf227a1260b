/*
 * Builds the state the overlay shows from a set of borrowed inputs. The benchmark's phase selects
 * a running, complete or idle record, and helpers fill in the parts these share, such as the two
 * kinds of challenge. Inputs passed as pointers may be null, which leaves the matching part of the
 * record empty.
 */
#include "orsane_overlay/state_assembly.hpp"

#include <fmt/format.h>

namespace orsane_overlay {

namespace hs = orsane_highscore_api;

namespace {

// Absence is carried through, so a missing reading does not turn into 0.
std::optional<float> narrow(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

std::optional<std::string> fan_speed_text(const std::optional<hs::FanSpeed>& speed) {
  if (!speed) return std::nullopt;
  // Any unit other than Rpm is written as a percentage.
  return speed->unit == hs::FanSpeed::Unit::Rpm ? fmt::format("{} RPM", speed->value)
                                                : fmt::format("{}%", speed->value);
}

std::optional<StreamerChallenge> streamer_challenge(const OverlayInputs& inputs) {
  // A tally wins over the locally created challenge. Until one exists, the created challenge
  // stands in with zero counts and an empty list of challengers.
  if (inputs.streamer_tally != nullptr) return *inputs.streamer_tally;
  const CreatedChallenge* created = inputs.created_challenge;
  if (created == nullptr) return std::nullopt;
  return StreamerChallenge{
      .challenge_id = created->challenge_id,
      .challenge_url = created->challenge_url,
      .your_gpu = created->gpu_name,
      .your_scores = OverlayScores::from(created->scores),
      .win_condition = win_condition_text(created->win_condition),
      .total_responses = 0,
      .viewer_wins = 0,
      .viewer_losses = 0,
      .ties = 0,
      .recent_challengers = {},
  };
}

std::optional<ChallengeInfo> challenge_info(const OverlayInputs& inputs) {
  const AnsweredChallenge* answered = inputs.answered_challenge;
  if (answered == nullptr) return std::nullopt;
  return ChallengeInfo{
      .challenger_name = answered->challenger_name,
      .challenger_gpu = answered->challenger_gpu,
      .challenger_scores = OverlayScores::from(answered->challenger_scores),
      .win_condition = win_condition_text(answered->win_condition),
  };
}

RunningState running_state(const OverlayInputs& inputs, const BenchmarkProgress& benchmark) {
  RunningState state;
  state.gpu_name = std::string(inputs.gpu_name);
  // The newest frame is the last in the list. With no frames yet, the record keeps its default
  // frame time.
  if (!benchmark.frame_durations_ns.empty()) state.frame_time_ms = frame_time_ms(benchmark.frame_durations_ns.back());
  // The guard avoids a division by zero. A frame of 8,000,000 ns gives 8 ms and so 125 fps.
  state.fps = state.frame_time_ms > 0.0F ? 1000.0F / state.frame_time_ms : 0.0F;
  // No total frame count of the run reaches the overlay, so progress stays 0.
  state.elapsed_frames = benchmark.frame_counter;
  state.total_frames = benchmark.frame_counter;
  state.progress_percent = 0.0F;
  // Just the latest sample is shown. With an empty history the readings stay as a fresh
  // RunningState has them.
  if (!inputs.metrics_history.empty()) {
    const hs::GpuMetrics& sample = inputs.metrics_history.back();
    state.gpu_usage_percent = narrow(sample.usage_percentage);
    state.gpu_clock_mhz = sample.clock_speed_in_mhz;
    state.vram_clock_mhz = sample.vram_clock_speed_in_mhz;
    state.gpu_power_watts = narrow(sample.power_usage_in_w);
    state.board_power_watts = narrow(sample.board_power_usage_in_w);
    state.voltage_mv = sample.voltage_in_mv;
    state.vram_used_mb = sample.vram_usage_in_mb;
    state.fan_speed = fan_speed_text(sample.fan_speed);
    state.edge_temp_celsius = narrow(sample.edge_temperature_in_c);
    state.hotspot_temp_celsius = narrow(sample.hotspot_temperature_in_c);
  }
  state.challenge = challenge_info(inputs);
  state.streamer_challenge = streamer_challenge(inputs);
  return state;
}

}  // namespace

float frame_time_ms(std::uint64_t duration_ns) {
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  // Whole seconds and the remainder are converted separately, so the integer split happens before
  // any rounding to float. For example, 2,500,000,000 ns becomes 2 + 0.5 seconds and then 2500 ms.
  const auto seconds =
      static_cast<float>(duration_ns / kNanosPerSecond) + static_cast<float>(duration_ns % kNanosPerSecond) / 1e9F;
  return seconds * 1e3F;
}

// The result address is used by the complete state alone; in the other two cases it is dropped.
OverlayState build_overlay_state(const OverlayInputs& inputs, std::optional<std::string> result_url) {
  const BenchmarkProgress* benchmark = inputs.benchmark;
  // The phase is read only after the null check, and a missing benchmark falls through to the idle
  // state, as does any phase other than running or complete.
  if (benchmark != nullptr && benchmark->phase == BenchmarkProgress::kRunning) {
    return running_state(inputs, *benchmark);
  }
  if (benchmark != nullptr && benchmark->phase == BenchmarkProgress::kComplete) {
    return CompleteState{
        .gpu_name = std::string(inputs.gpu_name),
        .scores = OverlayScores::from(benchmark->scores),
        .result_url = std::move(result_url),
        .challenge = challenge_info(inputs),
        .streamer_challenge = streamer_challenge(inputs),
    };
  }
  return IdleState{
      .gpu_name = std::string(inputs.gpu_name),
      .orsane_version = std::string(inputs.version),
      .streamer_challenge = streamer_challenge(inputs),
  };
}

}  // namespace orsane_overlay
