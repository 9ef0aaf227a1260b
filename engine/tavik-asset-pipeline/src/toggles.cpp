/*
 * Defines the pipeline's three boolean toggles, each with its identifier and the default it has
 * until something sets it.
 */
#include "tavik_asset_pipeline/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_asset_pipeline {

TAVIK_FEATURE_TOGGLE(kPipelineToggleB9072b1c, "b9072b1cd83defbd", true);
TAVIK_FEATURE_TOGGLE(kPipelineToggle03fe525b, "03fe525be63ce5f0", false);
TAVIK_FEATURE_TOGGLE(kPipelineToggleB4420c21, "b4420c21dca3d48d", false);

}  // namespace tavik_asset_pipeline
