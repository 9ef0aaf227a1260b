#pragma once
// The composer's settings.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_clas_composer {

// CLAS memory budget in bytes, compared with the bytes of all live slabs.
extern constinit const tavik_feature_toggles::FeatureToggle<tavik_feature_toggles::Usize> kClasMemoryBudget;
// Attach opacity micromaps to CLAS builds.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kAllowClusterOpacityMicromaps;

}  // namespace tavik_clas_composer
