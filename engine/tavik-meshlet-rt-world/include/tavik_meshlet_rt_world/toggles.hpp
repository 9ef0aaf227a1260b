#pragma once
// Settings of the meshlet ray-traced world, read each time they are used.

#include <array>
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
// TLAS build preference: trace speed below this instance count, build speed at or above it.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kFastBuildInstanceCount;
// Unchanged instance sets refit the TLAS instead of rebuilding it.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kTlasRefit;
// Copies the LOD tier state into its read-back ring every frame.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kTierStateReadback;

// Extent and centre (x, z) of the grid that places instances in the partitioned TLAS's partitions.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kPtlasGridExtent;
extern constinit const tavik_feature_toggles::FeatureToggle<std::array<float, 2>> kPtlasGridCentre;
// Debug flags of the partitioned TLAS: 0x20 reads its operations back, 0x40 holds its publication.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPtlasDebugBits;
// Word 15 of the partitioned TLAS emit constants.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kPtlasEmitWord15;

}  // namespace tavik_meshlet_rt_world
