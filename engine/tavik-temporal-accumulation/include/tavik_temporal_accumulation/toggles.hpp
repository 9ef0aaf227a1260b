#pragma once
// The development toggles of the temporal accumulation: whether the
// accumulation resets every frame, and a one-shot request to restart the
// sub-pixel offset sequence (`take_jitter_sequence_restart()`).
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_temporal_accumulation {

// 3a15a88d622919d8, retail true
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kAlwaysResetAccumulation;
// a6599c37b2f77865, retail false
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kRestartJitterSequence;

// True once per request: when `kRestartJitterSequence` reads true it is set
// back to false (through `set`, so its changed flag stays set) and the caller
// restarts the sub-pixel offset sequence at the current frame. Called once per
// frame by the accumulation.
bool take_jitter_sequence_restart();

}  // namespace tavik_temporal_accumulation
