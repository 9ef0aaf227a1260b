#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

#include <cmath>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_temporal_accumulation {

TAVIK_FEATURE_TOGGLE(kAlwaysResetAccumulation, "3a15a88d622919d8", true);
TAVIK_FEATURE_TOGGLE(kTemporalHistoryReset, "a6599c37b2f77865", false);

float halton(std::uint32_t index, std::uint32_t base) {
  // The digit weights and the next value come from the single-precision
  // reciprocal, so the offsets repeat bit for bit wherever they are computed.
  const float inverse_base = 1.0F / static_cast<float>(base);
  float weight = inverse_base;
  float result = 0.0F;
  float value = static_cast<float>(index);
  while (value > 0.0F) {
    const float digit = std::fmod(value, static_cast<float>(base));
    result += digit * weight;
    weight *= inverse_base;
    value = std::trunc(value * inverse_base);
  }
  return result;
}

std::array<float, 2> TemporalJitter::next(std::uint32_t phase_count, std::uint32_t frame_index) {
  TAVIK_ASSERT(phase_count >= 1, "a jitter cycle needs at least one phase");
  phase_count_ = phase_count;
  const bool restart = restart_pending_ || kTemporalHistoryReset.get();
  restart_pending_ = false;
  if (kTemporalHistoryReset.get()) kTemporalHistoryReset.set(false);
  if (restart) start_frame_ = frame_index;
  // Unsigned subtraction wraps, so a counter that wrapped past the cycle's
  // start still gives an index within the cycle.
  const std::uint32_t index = (frame_index - start_frame_) % phase_count + 1;
  return {halton(index, 2) - 0.5F, halton(index, 3) - 0.5F};
}

std::uint32_t default_jitter_phase_count(std::array<std::uint32_t, 2> render, std::array<std::uint32_t, 2> display) {
  const float ratio = static_cast<float>(display[0]) / static_cast<float>(render[0]);
  const float count = std::ceil(8.0F * ratio * ratio);
  // Saturating: not a number and negatives give 0, beyond 32 bits the maximum.
  std::uint32_t phases = 0;
  if (count >= 4294967295.0F) {
    phases = 4294967295U;
  } else if (count > 0.0F) {
    phases = static_cast<std::uint32_t>(count);
  }
  return phases >= 9 ? phases : 8;
}

}  // namespace tavik_temporal_accumulation
