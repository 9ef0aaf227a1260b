/*
 * Defines the module's feature toggles, each from a constant, a key string and a default, and
 * gathers some of the matching ones into the settings of the motion matcher. Registration follows
 * the order of the definitions, so moving a line or a namespace block changes it.
 */
#include "tavik_animation/settings.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

// Registered in this order: the inverse-kinematics group, matching, animation.
namespace tavik_animation::ik {
TAVIK_FEATURE_TOGGLE(kSetting0, "07555b9dabff644b", true);
// The F suffix keeps a default a float; without it the literal would be a double.
TAVIK_FEATURE_TOGGLE(kSetting1, "e0f4e98f026b073a", 1.0F);
TAVIK_FEATURE_TOGGLE(kSetting2, "b589dc8e273821e3", 0.02F);
TAVIK_FEATURE_TOGGLE(kSetting3, "4e988b5b87625d8e", 0.2F);
TAVIK_FEATURE_TOGGLE(kSetting4, "ea048d223ce2423c", 0.1F);
TAVIK_FEATURE_TOGGLE(kSetting5, "897d6933a0dcc29b", 0.015F);
TAVIK_FEATURE_TOGGLE(kSetting6, "6c0ad8eb6d272b2f", 0.05F);
TAVIK_FEATURE_TOGGLE(kSetting7, "3ed9b988b21edfd7", 10.0F);
TAVIK_FEATURE_TOGGLE(kSetting8, "87f84326f5a69c5d", true);
TAVIK_FEATURE_TOGGLE(kSetting9, "a9690e29f9b4130a", true);
TAVIK_FEATURE_TOGGLE(kSetting10, "696a6503ddca138c", true);
TAVIK_FEATURE_TOGGLE(kSetting11, "b590e00eae0f9dd1", 0.5F);
TAVIK_FEATURE_TOGGLE(kSetting12, "63f210a64fcfcf47", true);
TAVIK_FEATURE_TOGGLE(kSetting13, "bc2b5554d6f4775e", true);
TAVIK_FEATURE_TOGGLE(kSetting14, "133d53ad3185621b", true);
TAVIK_FEATURE_TOGGLE(kSetting15, "5c84a78fe0f5aa89", 0.25F);
TAVIK_FEATURE_TOGGLE(kSetting16, "6e9b887bfb2c5097", 10.0F);
TAVIK_FEATURE_TOGGLE(kSetting17, "d39443576cda32ff", false);
TAVIK_FEATURE_TOGGLE(kSetting18, "d6f5b5d3f1bc83dd", false);
}  // namespace tavik_animation::ik

namespace tavik_animation::matching {
TAVIK_FEATURE_TOGGLE(kBias, "03afd953943a46aa", 0.0F);
TAVIK_FEATURE_TOGGLE(kQueryFlag, "1736346baa4ba6b0", true);
TAVIK_FEATURE_TOGGLE(kReserved, "1474625a57a84b5c", 4294967295U);
TAVIK_FEATURE_TOGGLE(kScale, "1bcfd9936940857e", 10.0F);

// Reads the toggles on each call, so a caller that keeps the result does not see later changes.
// Whether matching is enabled comes from the caller and not from a toggle here.
MotionMatcherSettings current_settings(bool matching_enabled) {
  return {.matching_enabled = matching_enabled, .flag = kQueryFlag.get(), .scale = kScale.get(), .bias = kBias.get()};
}
}  // namespace tavik_animation::matching

namespace tavik_animation::animation {
TAVIK_FEATURE_TOGGLE(kInertializationModeBit, "3ffea507fe9ff353", true);
}  // namespace tavik_animation::animation
