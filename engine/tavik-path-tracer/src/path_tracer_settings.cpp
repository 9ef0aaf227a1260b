#include "tavik_path_tracer/path_tracer_settings.hpp"

#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace tavik_path_tracer {

TAVIK_FEATURE_TOGGLE(kBounces, "ff2db1ef96cbf27b", 3u);
TAVIK_FEATURE_TOGGLE(kSamplesPerPixel, "4f111ce5513d51ee", 1u);
TAVIK_FEATURE_TOGGLE(kAlphaTesting, "5a0c54762567fc71", true);
TAVIK_FEATURE_TOGGLE(kPrimaryAlphaTestingOnly, "a62a444e4d1a6bdb", false);
TAVIK_FEATURE_TOGGLE(kRussianRoulette, "dcddf2a1fa7a3bc1", true);
TAVIK_FEATURE_TOGGLE(kDepthBufferRequest, "6cea9c25a19a85c0", false);

PathTracerSettings PathTracerSettings::from_toggles() {
  std::uint32_t flags = 0;
  if (kAlphaTesting.get()) {
    flags |= kAlphaTestingFlag;
    if (kPrimaryAlphaTestingOnly.get()) flags |= kPrimaryAlphaTestingOnlyFlag;
  }
  if (!tavik_temporal_accumulation::kAlwaysResetAccumulation.get()) flags |= kAccumulateFlag;
  if (kRussianRoulette.get()) flags |= kRussianRouletteFlag;
  return {.bounces = kBounces.get(), .spp = kSamplesPerPixel.get(), .constant = 0.5f, .flags = flags};
}

}  // namespace tavik_path_tracer
