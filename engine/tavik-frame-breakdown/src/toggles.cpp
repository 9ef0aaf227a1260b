#include "tavik_frame_breakdown/toggles.hpp"

namespace tavik_frame_breakdown {

TAVIK_FEATURE_TOGGLE(kBreakdownMarker, "1507cfddd9e6c4f3", std::nullopt);

}  // namespace tavik_frame_breakdown
