#pragma once
// Settings the asset pipeline reads when it runs beside the engine. The engine
// itself never interprets them; they are registered so that the toggle list,
// "dev.yaml" and the asset server can show and set them.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_asset_pipeline {

// b9072b1cd83defbd, retail true.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPipelineToggleB9072b1c;
// 03fe525be63ce5f0, retail false.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPipelineToggle03fe525b;
// b4420c21dca3d48d, retail false.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPipelineToggleB4420c21;

}  // namespace tavik_asset_pipeline
