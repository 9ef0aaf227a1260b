#pragma once
// Builds the overlay state of one frame from what the application knows at
// that moment: which of idle, running and complete applies, and where each
// member comes from. The render thread calls it once per frame while the
// overlay server runs and hands the result to `OverlayServer::update_state`.
// Keeps nothing between calls; copies every text it uses.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <orsane_highscore_api/challenge.hpp>
#include <orsane_highscore_api/gpu_metrics.hpp>
#include <orsane_highscore_api/score_kind.hpp>

#include "orsane_overlay/overlay_state.hpp"

namespace orsane_overlay {

// What the running benchmark shows of itself. Present only while the running
// benchmark is the current screen.
struct BenchmarkProgress {
  static constexpr std::uint8_t kRunning = 1;
  static constexpr std::uint8_t kComplete = 2;

  std::uint8_t phase = 0;                             // 1 running, 2 complete, anything else: not yet running
  std::span<const std::uint64_t> frame_durations_ns;  // every recorded frame, in order
  std::uint32_t frame_counter = 0;
  orsane_highscore_api::Scores scores;  // once complete
};

// The challenge the current run answers.
struct AnsweredChallenge {
  std::string challenger_name;
  std::string challenger_gpu;
  orsane_highscore_api::Scores challenger_scores;
  orsane_highscore_api::WinCondition win_condition;
};

// The challenge the user created for viewers to answer.
struct CreatedChallenge {
  std::string challenge_id;
  std::string challenge_url;
  std::string gpu_name;
  orsane_highscore_api::Scores scores;
  orsane_highscore_api::WinCondition win_condition;
};

struct OverlayInputs {
  const BenchmarkProgress* benchmark = nullptr;  // null off the running-benchmark screen
  std::string_view gpu_name;
  std::string_view version;                                           // "16.1"
  std::span<const orsane_highscore_api::GpuMetrics> metrics_history;  // empty without a collector
  const AnsweredChallenge* answered_challenge = nullptr;
  const CreatedChallenge* created_challenge = nullptr;
  const StreamerChallenge* streamer_tally = nullptr;  // the overlay server's poll result
};

// `result_url` is taken only by the complete state.
OverlayState build_overlay_state(const OverlayInputs& inputs, std::optional<std::string> result_url);

// The frame duration as the overlay shows it: milliseconds in 32-bit floating
// point, from whole seconds plus the remaining nanoseconds.
float frame_time_ms(std::uint64_t duration_ns);

}  // namespace orsane_overlay
