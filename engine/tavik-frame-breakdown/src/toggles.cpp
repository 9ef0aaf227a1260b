/*
 * Defines the optional text toggle kBreakdownMarker, which has no value by default.
 */
#include "tavik_frame_breakdown/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_frame_breakdown {

TAVIK_FEATURE_TOGGLE(kBreakdownMarker, "1507cfddd9e6c4f3", std::nullopt);

}  // namespace tavik_frame_breakdown
