/*
 * Defines the switches that the header declares, each from a name, an identifier string and a
 * default value; the header's trailing notes repeat the strings and defaults, so a change here
 * must be made there too.
 */
#include "tavik_visibility_buffer/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_visibility_buffer {

TAVIK_FEATURE_TOGGLE(kIndirectRasterization, "cc93533d472a49ac", false);
TAVIK_FEATURE_TOGGLE(kRayTracePrimaries, "f2fec7f2a885f287", false);
TAVIK_FEATURE_TOGGLE(kSeparateWaterTargets, "ca46682e701a5353", false);
TAVIK_FEATURE_TOGGLE(kWboit, "02f20dbf82dc1369", true);
TAVIK_FEATURE_TOGGLE(kNodeVisibilityFlags, "96d29eb6e136d781", false);
TAVIK_FEATURE_TOGGLE(kNearFirstDistance, "53e1ffafde06fc11", 400.0F);
TAVIK_FEATURE_TOGGLE(kOcclusionBoxSplits, "d6cc8b80257299bc", 2u);
TAVIK_FEATURE_TOGGLE(kSkipBetweenTexelCentres, "8ab2803491092b28", false);

}  // namespace tavik_visibility_buffer
