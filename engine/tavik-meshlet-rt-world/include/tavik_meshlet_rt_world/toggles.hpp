#pragma once
// Settings of the meshlet ray-traced world, read each time they are used.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_meshlet_rt_world {

// Skinned instances are traced at a tier chosen from the view (otherwise whole).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kSkinnedTierSelection;
// Raises every instance's tier number (distance factor of the tier choice).
extern constinit const tavik_feature_toggles::FeatureToggle<float> kTierScale;
// Factor (at least 1) on the tier measure of instances outside the frustum.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kOffscreenFactor;
// Largest growth of the TLAS instance count from one update to the next (classic TLAS).
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kMaxInstanceGrowth;
// `meshlet-rt-max-tlas-instances`: cap on TLAS instances.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kMaxTlasInstances;
// `meshlet-rt-ptlas-partitions`.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPtlasPartitions;
// Per-partition instance factor (0xFFFFFFFF: one partition may hold every instance).
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPtlasPerPartitionFactor;
// Caps on the partitioned TLAS write and update operations per frame.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPtlasWriteOps;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPtlasUpdateOps;
// Dirty-slot count above which the partitioned TLAS is rewritten in full.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPtlasMaxDirty;

}  // namespace tavik_meshlet_rt_world
