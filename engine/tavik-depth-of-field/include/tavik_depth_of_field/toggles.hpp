#pragma once
// The development toggles of depth of field: the switch the renderer reads,
// the four bokeh values of the parameter block and the near-mask blur.
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_depth_of_field {

// 5dd9190956a3675f, retail false: the renderer runs depth of field only when set
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDofExperimental;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kBokehSize;         // 6f0ca9a7595f4dbb, 31
extern constinit const tavik_feature_toggles::FeatureToggle<float> kApertureBlades;    // 62e0482e33c8a208, 7
extern constinit const tavik_feature_toggles::FeatureToggle<float> kBokehShape;        // 69fa61b1a884a3d9, 0
extern constinit const tavik_feature_toggles::FeatureToggle<float> kBokehShapeAmount;  // c00dd0fa87cccc41, 1
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kBlurNearMask;       // 442d3f371057de46, true

}  // namespace tavik_depth_of_field
