#pragma once
// The standalone neural radiance cache's toggles (the cache with a path
// tracer of its own that radiance GI and reflections read). The bounce limit
// is read at its creation and every update; the debug-output selector only
// while its debug render runs. Thread safety: that of every toggle.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_nrc {

// The standalone cache's longest training path; below 2 its creation is refused.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t>
    kStandaloneNrcMaxTrainingBounces;  // 31dbfd497cac2ad5, 5
// Which tracer traces the standalone cache's paths: the wavefront one, else the pipeline one.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kStandaloneNrcWavefront;  // 675cc34108b63fec, true
// What the standalone cache's debug render shows, handed to its inference unchanged.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t>
    kStandaloneNrcDebugOutput;  // c75048f71f990273, 0

}  // namespace tavik_nrc
