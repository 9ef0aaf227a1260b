/*
 * Defines three feature toggles at namespace scope through one macro: two with unsigned values and
 * one with a bool.
 */
#include "tavik_nrc/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_nrc {

TAVIK_FEATURE_TOGGLE(kStandaloneNrcMaxTrainingBounces, "31dbfd497cac2ad5", 5u);
TAVIK_FEATURE_TOGGLE(kStandaloneNrcWavefront, "675cc34108b63fec", true);
TAVIK_FEATURE_TOGGLE(kStandaloneNrcDebugOutput, "c75048f71f990273", 0u);

}  // namespace tavik_nrc
