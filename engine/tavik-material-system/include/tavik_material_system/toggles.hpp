#pragma once
// The material system's development toggles: the texture mip bias every
// material texture lookup adds (the Materials editor's "Global Mip Bias"),
// and the names of the neural materials the database creates when it is
// made. Each toggle guards its value with its own lock.

#include <string>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_material_system {

// ac02892e17b18346, retail 0.0
extern constinit const tavik_feature_toggles::FeatureToggle<float> kGlobalMipBias;
// 63fe1a59f72fe6ad, retail empty
extern constinit const tavik_feature_toggles::FeatureToggle<std::vector<std::string>> kNeuralMaterialNames;

}  // namespace tavik_material_system
