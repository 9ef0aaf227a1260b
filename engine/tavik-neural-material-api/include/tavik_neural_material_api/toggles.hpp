#pragma once
// The switch of neural (NeuBTF) materials. The material system and the model
// streamer read it before any neural-material work, so turning it off skips
// that work as a whole without touching assets.
//
// Thread safety: the toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_neural_material_api {

// `neubtf`: 05c18306065e79eb, retail true
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kNeubtf;

}  // namespace tavik_neural_material_api
