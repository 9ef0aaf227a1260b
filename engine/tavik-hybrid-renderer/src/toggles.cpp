/*
 * Defines the renderer's feature toggles with their initial values, and two helpers that turn raw
 * toggle values into ones a frame can use. The settings window writes some of these same toggles,
 * so a helper that stores a value back also changes what the window shows.
 */
#include "tavik_hybrid_renderer/toggles.hpp"

#include <algorithm>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_hybrid_renderer {

TAVIK_FEATURE_TOGGLE(kSkinRendering, "8015393c36bae9af", true);
TAVIK_FEATURE_TOGGLE(kRestir, "62c054676d7058bc", false);
TAVIK_FEATURE_TOGGLE(kTaa, "b8d5031b78c1433c", true);
TAVIK_FEATURE_TOGGLE(kBloom, "411d93ce44f482a2", true);
TAVIK_FEATURE_TOGGLE(kRayTracedTransmission, "58b2bef9e39e017a", true);
TAVIK_FEATURE_TOGGLE(kRayTracedShadows, "4947c2592a2648f5", true);
TAVIK_FEATURE_TOGGLE(kRayTracedReflections, "f83c18379afdb2b1", true);
TAVIK_FEATURE_TOGGLE(kGtao, "3be58d4985018d34", false);
TAVIK_FEATURE_TOGGLE(kGlobalIllumination, "fac26b12b3723019", true);
// With Clipmap chosen, StandaloneCaches::prepare builds neither of its caches and releases what it
// held.
TAVIK_FEATURE_TOGGLE(kBackingCache, "fe784dae667f1ce1", GlobalIlluminationBackingCache::Clipmap);
TAVIK_FEATURE_TOGGLE(kOmmVisualization, "d813d458ee177c77", OmmVisualizationSettings{});
TAVIK_FEATURE_TOGGLE(kVolumetricFog, "4bc32fcc919ad70b", false);
TAVIK_FEATURE_TOGGLE(kRenderSunShadowMaps, "5cdcc501f4180d1a", false);
TAVIK_FEATURE_TOGGLE(kSunShadowPermutationSplit, "50d7b86e8bab5ec0", false);
TAVIK_FEATURE_TOGGLE(kHalfResolutionShadowResolve, "64be6591a54ff642", false);
TAVIK_FEATURE_TOGGLE(kMeshletLodErrorScale, "a379b166eafdb9e2", 1.0F);
TAVIK_FEATURE_TOGGLE(kSunShadowCascadeResolution, "0e1e09048f3ce80c", 2048U);
TAVIK_FEATURE_TOGGLE(kSunShadowLastCascadeResolution, "e1ce16e3d80c6903", 512U);

// The first three cascades share one side and the last has its own: the initial values give 2048,
// 2048, 2048 and 512.
std::array<std::uint32_t, 4> sun_shadow_cascade_resolutions() {
  // A shadow map of side 0 cannot be made.
  const std::uint32_t side = std::max(kSunShadowCascadeResolution.get(), 1U);
  return {side, side, side, std::max(kSunShadowLastCascadeResolution.get(), 1U)};
}

// On a device that cannot show micromaps an enabled view is switched off in the toggle too, so its
// check box clears. The other two fields keep their values.
OmmVisualizationSettings omm_visualization_for_frame(bool device_shows_micromaps) {
  OmmVisualizationSettings settings = kOmmVisualization.get();
  if (settings.enabled && !device_shows_micromaps) {
    settings.enabled = false;
    kOmmVisualization.set(settings);
  }
  return settings;
}

}  // namespace tavik_hybrid_renderer
