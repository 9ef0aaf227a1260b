#pragma once
// Feature toggles of the hybrid frame renderer: which of its features a frame
// draws, the cache behind global illumination, the opacity micromap debug view
// and the sizes of its sun shadow maps. The toggles are process-wide (see
// tavik_feature_toggles); any thread may read them. Those read per frame take
// effect at the renderer's next frame, those read at construction (marked
// below) only when a renderer is created again.

#include <array>
#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_hybrid_renderer/settings_types.hpp"

namespace tavik_hybrid_renderer {

using tavik_feature_toggles::FeatureToggle;

extern constinit const FeatureToggle<bool> kSkinRendering;          // 8015393c36bae9af, true
extern constinit const FeatureToggle<bool> kRestir;                 // 62c054676d7058bc, false; construction
extern constinit const FeatureToggle<bool> kTaa;                    // b8d5031b78c1433c, true
extern constinit const FeatureToggle<bool> kBloom;                  // 411d93ce44f482a2, true
extern constinit const FeatureToggle<bool> kRayTracedTransmission;  // 58b2bef9e39e017a, true
extern constinit const FeatureToggle<bool> kRayTracedShadows;       // 4947c2592a2648f5, true
extern constinit const FeatureToggle<bool> kRayTracedReflections;   // f83c18379afdb2b1, true
extern constinit const FeatureToggle<bool> kGtao;                   // 3be58d4985018d34, false
extern constinit const FeatureToggle<bool> kGlobalIllumination;     // fac26b12b3723019, true
extern constinit const FeatureToggle<GlobalIlluminationBackingCache> kBackingCache;  // fe784dae667f1ce1, clipmap
extern constinit const FeatureToggle<OmmVisualizationSettings> kOmmVisualization;    // d813d458ee177c77, all off
// Fog also switches the sun shadow maps on when a renderer is made.
extern constinit const FeatureToggle<bool> kVolumetricFog;                // 4bc32fcc919ad70b, false; construction
extern constinit const FeatureToggle<bool> kRenderSunShadowMaps;          // 5cdcc501f4180d1a, false
extern constinit const FeatureToggle<bool> kSunShadowPermutationSplit;    // 50d7b86e8bab5ec0, false
extern constinit const FeatureToggle<bool> kHalfResolutionShadowResolve;  // 64be6591a54ff642, false
extern constinit const FeatureToggle<float> kMeshletLodErrorScale;        // a379b166eafdb9e2, 1.0
// Read at construction: the sides of shadow maps 0 to 2 (0e1e09048f3ce80c,
// 2048) and of the last (e1ce16e3d80c6903, 512); see below.
extern constinit const FeatureToggle<std::uint32_t> kSunShadowCascadeResolution;
extern constinit const FeatureToggle<std::uint32_t> kSunShadowLastCascadeResolution;

// The sides of the four square sun shadow maps, read when a renderer is made:
// cascades 0 to 2, then the last. A side of 0 is taken as 1, for every cascade.
std::array<std::uint32_t, 4> sun_shadow_cascade_resolutions();

// The micromap view a frame draws. On a device without the view's two
// capabilities an enabled view is switched off in the toggle itself (which
// marks it changed and shows in the settings window), the other fields kept.
OmmVisualizationSettings omm_visualization_for_frame(bool device_shows_micromaps);

}  // namespace tavik_hybrid_renderer
