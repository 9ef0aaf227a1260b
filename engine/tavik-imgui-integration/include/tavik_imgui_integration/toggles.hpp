#pragma once
// The development toggle of the interface toolkit's window integration: an
// override of the interface scale, written into the interface context each time
// the integration gathers a frame's input; absent leaves the scale alone.
//
// Thread safety: each toggle guards its value with its own lock.

#include <optional>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_imgui_integration {

// 40aaf111a3ad5e80, retail absent
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<float>> kInterfaceScaleOverride;

}  // namespace tavik_imgui_integration
