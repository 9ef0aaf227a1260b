#pragma once
// The development toggle of the debug composer: when true, listed textures
// whose format the composer's passes cannot show directly are selectable too.
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_debug_composer {

// ff35c3d28576ea0b, retail false
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kSelectUnreadableFormats;

}  // namespace tavik_debug_composer
