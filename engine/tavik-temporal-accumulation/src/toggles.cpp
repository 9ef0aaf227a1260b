#include "tavik_temporal_accumulation/toggles.hpp"

namespace tavik_temporal_accumulation {

TAVIK_FEATURE_TOGGLE(kAlwaysResetAccumulation, "3a15a88d622919d8", true);
TAVIK_FEATURE_TOGGLE(kRestartJitterSequence, "a6599c37b2f77865", false);

bool take_jitter_sequence_restart() {
  if (!kRestartJitterSequence.get()) return false;
  kRestartJitterSequence.set(false);
  return true;
}

}  // namespace tavik_temporal_accumulation
