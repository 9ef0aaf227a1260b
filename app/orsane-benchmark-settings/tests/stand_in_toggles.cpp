// For the tests: toggles of components this library reaches only by
// identifier, declared here as those components declare them. The tests reach
// them through the registry, as the library does.

#include <cstdint>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

// Stand-ins for toggles whose components this test program does not link:
// the two animation toggles. The neural radiance cache's configuration and the
// path tracer's bounces and samples are the real ones, which the library links.
namespace stand_in {
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPauseAnimations;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kTimelineSpeed;
TAVIK_FEATURE_TOGGLE(kPauseAnimations, "43e57067fd006f6a", false);
TAVIK_FEATURE_TOGGLE(kTimelineSpeed, "b88f11ef5e1703b4", 1.0f);
}  // namespace stand_in
