#include "tavik_radiance_cache/toggles.hpp"

namespace tavik_radiance_cache {

TAVIK_FEATURE_TOGGLE(kPathTracersUseRadianceCache, "c604325b68207823", true);
TAVIK_FEATURE_TOGGLE(kPathTracerRadianceCacheOption, "f7d12b0a4055f365", false);
TAVIK_FEATURE_TOGGLE(kHashGridCellSize, "c3ef3dde37a74d15", 0.016f);
TAVIK_FEATURE_TOGGLE(kHashGridCellCount, "8bb1adf49d10cda6", 524288);
TAVIK_FEATURE_TOGGLE(kHashGridEntriesPerCell, "0e9eccd77bc0926d", 16);
TAVIK_FEATURE_TOGGLE(kHashGridCellSizeScale, "ab03c5b76b6a3e19", 0.064f);
TAVIK_FEATURE_TOGGLE(kHashGridLevels, "fa378662cb2aeab5", 8);
TAVIK_FEATURE_TOGGLE(kPathCount, "46e6c19092494159", 460800);
TAVIK_FEATURE_TOGGLE(kHashGridDecay, "3109a0cdccfc6256", 2.0f);
TAVIK_FEATURE_TOGGLE(kPropagationSteps, "dfe531d63cbc37b6", 4);
TAVIK_FEATURE_TOGGLE(kUnusedWeight, "62fce3e3d37ae412", 0.0f);

}  // namespace tavik_radiance_cache
