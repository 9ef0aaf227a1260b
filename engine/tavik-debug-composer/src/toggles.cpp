/*
 * Defines one boolean feature toggle, kSelectUnreadableFormats, passing false as its value.
 */
#include "tavik_debug_composer/toggles.hpp"

namespace tavik_debug_composer {

TAVIK_FEATURE_TOGGLE(kSelectUnreadableFormats, "ff35c3d28576ea0b", false);

}  // namespace tavik_debug_composer
