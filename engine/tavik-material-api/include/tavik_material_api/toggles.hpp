#pragma once
// The material API's development toggle. While the roughness override holds a
// value, the layered materials built from assets take that constant roughness
// in place of their metallic-roughness input (texture dropped, overrides of
// that input ignored); empty leaves the assets' own inputs alone.
//
// Thread safety: the toggle guards its value with its own lock.

#include <optional>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_material_api {

// 984828f4784dc1fd, retail empty
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<float>> kRoughnessOverride;

}  // namespace tavik_material_api
