#pragma once
// The development toggles of depth of field that exist without the
// depth-of-field chain itself: one switch that is registered but read by
// nothing. The near-mask blur and the four tuning values are declared with the
// chain that reads them, so that every declared toggle changes what the
// program does.
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_depth_of_field {

// 5dd9190956a3675f, retail false; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDofExperimental;

}  // namespace tavik_depth_of_field
