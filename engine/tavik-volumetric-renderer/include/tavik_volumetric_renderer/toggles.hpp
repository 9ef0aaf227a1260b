#pragma once
// The feature toggles of the volumetric renderer: its resolution and the five
// settings of its volume caches. They are listed, loaded from "dev.yaml" and
// editable like every other toggle, but no part of the program reads them, so
// changing them changes no frame (the volumetric fog is a library of its own).
// The toggles are process-wide; any thread may read them.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gpu_shared/resolutions.hpp"

namespace tavik_volumetric_renderer {

using tavik_feature_toggles::FeatureToggle;
using tavik_gpu_shared::resolutions::ResolutionScale;

extern constinit const FeatureToggle<ResolutionScale> kResolution;  // aa24ae7a4c489b50, FullRes

namespace volume_caches {

extern constinit const FeatureToggle<float> kCacheScale;          // 8e410f31b304e58d, 0.5
extern constinit const FeatureToggle<std::uint32_t> kCacheCount;  // c7e636d6f0674243, 1
extern constinit const FeatureToggle<bool> kCacheEnabled;         // ede3666000825a6e, true
extern constinit const FeatureToggle<bool> kCacheFreeze;          // 40cbc6a51e9a06a8, false
extern constinit const FeatureToggle<bool> kCacheDebugView;       // 3f81e35d2505d98b, false

}  // namespace volume_caches

}  // namespace tavik_volumetric_renderer
