#include "tavik_depth_of_field/toggles.hpp"

namespace tavik_depth_of_field {

TAVIK_FEATURE_TOGGLE(kDofExperimental, "5dd9190956a3675f", false);

}  // namespace tavik_depth_of_field
