#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_feature_toggles {

TAVIK_FEATURE_TOGGLE(kLibraryToggleOn, "a8bebe7eb9316e71", true);
TAVIK_FEATURE_TOGGLE(kLibraryToggleOff, "70435da6412701f9", false);

}  // namespace tavik_feature_toggles
