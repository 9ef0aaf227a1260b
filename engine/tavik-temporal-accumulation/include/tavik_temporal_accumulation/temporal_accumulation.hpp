#pragma once
// When renderers that accumulate over frames must drop their history, and the
// camera's sub-pixel jitter. Both are owned by the application's frame state
// and used on the render thread only; the toggles are process-wide.
//
// Per frame: the application asks `TemporalJitter::next`, builds the frame
// (requests and queries in any order), then calls `end_frame` once.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_temporal_accumulation {

using tavik_feature_toggles::FeatureToggle;

// While on, every frame starts its accumulation over.
extern constinit const FeatureToggle<bool> kAlwaysResetAccumulation;  // 3a15a88d622919d8, true
// One-shot: the next jitter starts a new cycle and switches this off again.
extern constinit const FeatureToggle<bool> kTemporalHistoryReset;  // a6599c37b2f77865, false

// Two slots, so that every renderer of a frame gets the same answer however
// late a request of that frame comes: requests of frame N are answered during
// frame N + 1 only.
//
// Two kinds of request: a reset starts over what accumulates a still image
// (the path tracers' samples), which any camera movement spoils; a cut (a new
// camera or sequence, a changed sun) also drops the histories that reproject
// from frame to frame (TAA), which a moving camera keeps using. A cut is a
// reset too; "Always reset accumulation" answers for resets only.
class TemporalAccumulation {
 public:
  void request_reset() { reset_[index_] = true; }
  void request_cut() {
    reset_[index_] = true;
    cut_[index_] = true;
  }
  bool reset_requested() const { return reset_[1 - index_] || kAlwaysResetAccumulation.get(); }
  bool cut_requested() const { return cut_[1 - index_]; }
  // After every consumer of the frame has asked.
  void end_frame() {
    index_ = 1 - index_;
    reset_[index_] = false;
    cut_[index_] = false;
  }

 private:
  std::size_t index_ = 0;
  std::array<bool, 2> reset_{};
  std::array<bool, 2> cut_{};
};

// The camera's sub-pixel offset per frame, from the Halton (2, 3) sequence
// cycling over a phase count; index 0 of the sequence is never used.
class TemporalJitter {
 public:
  // Each component in [-0.5, 0.5). `phase_count` at least 1; changing it does
  // not restart the cycle.
  std::array<float, 2> next(std::uint32_t phase_count, std::uint32_t frame_index);
  // The next call starts a new cycle at its frame.
  void restart() { restart_pending_ = true; }

  std::uint32_t phase_count() const { return phase_count_; }

 private:
  std::uint32_t phase_count_ = 128;
  std::uint32_t start_frame_ = 0;
  bool restart_pending_ = false;
};

// Radical inverse of `index` in `base` (2 or 3), in single precision as the
// jitter computes it.
float halton(std::uint32_t index, std::uint32_t base);

// Phase count for an upscaler that has none of its own:
// max(8, ceil(8 × (display width / render width)²)). Heights are not used.
std::uint32_t default_jitter_phase_count(std::array<std::uint32_t, 2> render, std::array<std::uint32_t, 2> display);

}  // namespace tavik_temporal_accumulation
