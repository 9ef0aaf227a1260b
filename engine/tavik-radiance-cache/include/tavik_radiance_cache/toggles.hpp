#pragma once
// The development toggles of the radiance cache. The first five hash-grid
// values are the settings of the GPU hash grid the cache creates, in the order
// the grid takes them; the path count sizes the cache's path buffers.
//
// Thread safety: each toggle guards its value with its own lock.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_radiance_cache {

// c604325b68207823, retail true
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPathTracersUseRadianceCache;
// f7d12b0a4055f365, retail false
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPathTracerRadianceCacheOption;
// c3ef3dde37a74d15, retail 0.016
extern constinit const tavik_feature_toggles::FeatureToggle<float> kHashGridCellSize;
// 8bb1adf49d10cda6, retail 524288
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kHashGridCellCount;
// 0e9eccd77bc0926d, retail 16
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kHashGridEntriesPerCell;
// ab03c5b76b6a3e19, retail 0.064
extern constinit const tavik_feature_toggles::FeatureToggle<float> kHashGridCellSizeScale;
// fa378662cb2aeab5, retail 8
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kHashGridLevels;
// 46e6c19092494159, retail 460800
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPathCount;
// 3109a0cdccfc6256, retail 2.0
extern constinit const tavik_feature_toggles::FeatureToggle<float> kHashGridDecay;
// dfe531d63cbc37b6, retail 4
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kPropagationSteps;
// 62fce3e3d37ae412, retail 0.0; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<float> kUnusedWeight;

}  // namespace tavik_radiance_cache
