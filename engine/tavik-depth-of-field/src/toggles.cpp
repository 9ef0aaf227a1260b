/*
 * Defines the toggles with their identifiers and defaults; DepthOfField::parameters() reads the
 * four float ones and render() reads kBlurNearMask, while kDofExperimental is read by neither.
 */
#include "tavik_depth_of_field/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_depth_of_field {

TAVIK_FEATURE_TOGGLE(kDofExperimental, "5dd9190956a3675f", false);
TAVIK_FEATURE_TOGGLE(kBokehSize, "6f0ca9a7595f4dbb", 31.0f);
TAVIK_FEATURE_TOGGLE(kApertureBlades, "62e0482e33c8a208", 7.0f);
TAVIK_FEATURE_TOGGLE(kBokehShape, "69fa61b1a884a3d9", 0.0f);
TAVIK_FEATURE_TOGGLE(kBokehShapeAmount, "c00dd0fa87cccc41", 1.0f);
TAVIK_FEATURE_TOGGLE(kBlurNearMask, "442d3f371057de46", true);

}  // namespace tavik_depth_of_field
