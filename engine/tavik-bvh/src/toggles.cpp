/*
 * Defines the library's one toggle with its id and default.
 */
#include "tavik_bvh/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_bvh {

TAVIK_FEATURE_TOGGLE(kBvhExperimental, "dbe2d0bb3cb9ec18", false);

}  // namespace tavik_bvh
