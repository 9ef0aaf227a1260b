#pragma once
// The development toggle of the frame breakdown.

#include <tavik_feature_toggles/development_feature_toggle.hpp>

#include <optional>
#include <string>

namespace tavik_frame_breakdown {

// A marker name: the window plots that marker's durations without a click, and
// the console breakdown prints only its first occurrence. Retail: none.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::string>> kBreakdownMarker;

}  // namespace tavik_frame_breakdown
