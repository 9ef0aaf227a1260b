#include "tavik_frame_breakdown/toggles.hpp"

namespace tavik_frame_breakdown {

TAVIK_FEATURE_TOGGLE(kFocusedScope, "1507cfddd9e6c4f3");

}  // namespace tavik_frame_breakdown
