/*
 * Holds the single definition of the scale override that the header declares.
 */
#include "tavik_imgui_integration/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_imgui_integration {

TAVIK_FEATURE_TOGGLE(kInterfaceScaleOverride, "40aaf111a3ad5e80");

}  // namespace tavik_imgui_integration
