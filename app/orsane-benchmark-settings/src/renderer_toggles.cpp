#include "orsane_benchmark_settings/renderer_toggles.hpp"

namespace orsane_benchmark_settings::renderer_toggles {

TAVIK_FEATURE_TOGGLE(kWavefrontPathTracer, "d70d22b776f78269", false);
TAVIK_FEATURE_TOGGLE(kWavefrontPathTracerValue, "811b0f81eb3bb2ba", 0.1f);
TAVIK_FEATURE_TOGGLE(kProceduralMeshes, "2f05fa4997c6e87c", false);

}  // namespace orsane_benchmark_settings::renderer_toggles
