/*
 * Defines the runtime toggles of the ray-traced world with their defaults; the code reads them
 * through get(), and a test can change them through set().
 */
#include "tavik_meshlet_rt_world/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_meshlet_rt_world {

TAVIK_FEATURE_TOGGLE(kSkinnedTierSelection, "4c55e0904bb0eeb2", true);
TAVIK_FEATURE_TOGGLE(kTierScale, "0e1625b00b78b39e", 1.0f);
TAVIK_FEATURE_TOGGLE(kOffscreenFactor, "82a1f5d9a782910d", 2.0f);
// Counts instances per update: with this default, a first update with 3,000,001 static instances
// shows 3,000,000 and the next one shows all.
TAVIK_FEATURE_TOGGLE(kMaxInstanceGrowth, "f33834899b14c9d5", std::uint32_t{3000000});
// The largest u32, so by default this toggle sets no practical limit.
TAVIK_FEATURE_TOGGLE(kMaxTlasInstances, "04a4ee53f26f64d3", std::uint32_t{0xFFFFFFFF});
TAVIK_FEATURE_TOGGLE(kPtlasPartitions, "c975d60aa2c0a972", std::uint32_t{1024});
TAVIK_FEATURE_TOGGLE(kPtlasPerPartitionFactor, "95e4b7313d4bb227", std::uint32_t{0xFFFFFFFF});
TAVIK_FEATURE_TOGGLE(kPtlasWriteOps, "a5c97cd9cf02c149", std::uint32_t{0xFFFFFFFF});
TAVIK_FEATURE_TOGGLE(kPtlasUpdateOps, "1d77a696e7902e4c", std::uint32_t{0xFFFFFFFF});
TAVIK_FEATURE_TOGGLE(kPtlasMaxDirty, "4a2659b03ab1c735", std::uint32_t{1000000});
// Fewer instances than this build with FAST_TRACE; this many or more build with FAST_BUILD.
TAVIK_FEATURE_TOGGLE(kFastBuildInstanceCount, "aeef8417f5a4dcc0", std::uint32_t{4000000});
TAVIK_FEATURE_TOGGLE(kTlasRefit, "5310db0ab9a46581", true);
TAVIK_FEATURE_TOGGLE(kTierStateReadback, "46146902cd74c279", false);
TAVIK_FEATURE_TOGGLE(kPtlasGridExtent, "28a38a33bf9eea11", 2048.0f);
TAVIK_FEATURE_TOGGLE(kPtlasGridCentre, "99482c5a7058c6b6", std::array<float, 2>{0.0f, 0.0f});
TAVIK_FEATURE_TOGGLE(kPtlasDebugBits, "a4eff06b264bea3f", std::uint32_t{0});
TAVIK_FEATURE_TOGGLE(kPtlasEmitWord15, "bd47cca837fb454f", 32.0f);

}  // namespace tavik_meshlet_rt_world
