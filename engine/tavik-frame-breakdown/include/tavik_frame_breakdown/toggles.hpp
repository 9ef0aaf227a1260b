#pragma once
// The development toggle of the frame breakdown: the name of the one
// profiling scope the text report and the breakdown window focus on, or absent
// to show every scope.
//
// Thread safety: each toggle guards its value with its own lock.

#include <optional>
#include <string>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_frame_breakdown {

// 1507cfddd9e6c4f3, retail absent
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::string>> kFocusedScope;

}  // namespace tavik_frame_breakdown
