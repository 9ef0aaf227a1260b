#pragma once
// The ray-tracing form a frame records, fitted to the device: a component's
// inline-tracing toggle that is on without ray queries is set off, one that
// is off without ray-tracing pipelines is set on, each with a warning under
// the component's log target, and the value read afterwards is returned. A
// device with neither form gets nothing and the toggle is left alone, so it
// does not flip on every frame.

#include <optional>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_gpu_shared {

std::optional<bool> fit_inline_tracing_to_device(const tavik_feature_toggles::FeatureToggle<bool>& inline_tracing,
                                                 const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                                 std::string_view log_target);

}  // namespace tavik_gpu_shared
