/*
 * Registers one feature toggle under a fixed hexadecimal identifier, with false as its default.
 */
#include "orsane_benchmark_settings/renderer_toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_benchmark_settings::renderer_toggles {

TAVIK_FEATURE_TOGGLE(kProceduralMeshes, "2f05fa4997c6e87c", false);

}  // namespace orsane_benchmark_settings::renderer_toggles
