#pragma once
// The development toggles shared by both back ends. Their readers live in the
// back ends (device creation); here they are declared and registered.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_render_backend_api_types {

// Whether device creation enables ray tracing where the device supports it.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kRayTracingEnabled;  // d7beee992e68aa18
// The most top-level acceleration structures the bindless pool keeps descriptors for.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kMaxTlasDescriptors;  // 87be8b5c88468281

}  // namespace tavik_render_backend_api_types
