#include "tavik_imgui_integration/toggles.hpp"

namespace tavik_imgui_integration {

TAVIK_FEATURE_TOGGLE(kInterfaceScaleOverride, "40aaf111a3ad5e80");

}  // namespace tavik_imgui_integration
