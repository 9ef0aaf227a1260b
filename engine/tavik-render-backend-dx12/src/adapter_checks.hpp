#pragma once
// The checks an adapter's driver must pass before a device is made on it, and
// the filter the validation messages go through. The driver's version is read
// from the registry's 64-bit "DriverVersion" where there is one (vkd3d's
// adapters are Vulkan physical devices and have none, and an adapter without a
// version passes). Plain functions; any thread.

#include <tavik_foundation/log.hpp>
#include <tavik_render_backend_api/driver_info.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native.hpp"

#include <directx/d3d12sdklayers.h>

namespace tavik_render_backend_dx12 {

// Whether a device may be made on the adapter: NVIDIA drivers from 472 on;
// AMD drivers from 31.22011.1008 on or exactly 31.21001.14018, older ones only
// with `allow_old_amd_driver` (after a warning). A refusal logs its reason.
bool driver_accepted(const api::Vendor& vendor, const std::optional<api::Version>& version, bool allow_old_amd_driver);

// The feature answers device creation judges a device by.
struct AdapterFeatures {
  std::uint32_t highest_shader_model = 0;  // a D3D_SHADER_MODEL value: 0x66 is 6.6
  bool enhanced_barriers = false;
  bool min_precision_16_bit = false;
  std::uint32_t resource_binding_tier = 0;  // a D3D12_RESOURCE_BINDING_TIER value
};

// Whether a made device is kept. Below resource binding tier 3 the bindless
// heaps do not fit and the device is skipped ("Skipping GPU because it doesn't
// support D3D12_RESOURCE_BINDING_TIER_3"). Without shader model 6.6,
// enhanced barriers or 16-bit minimum precision it is kept as a limited
// device: this back end runs DXBC shaders with resource-state barriers, and
// what needs those features (DXIL pipelines) answers "not supported by this
// device"; each missing feature is logged.
bool device_features_accepted(const AdapterFeatures& features);

// What becomes of one validation message.
struct ValidationVerdict {
  bool dropped = false;  // not logged, nothing else done
  tavik_foundation::log::Level level = tavik_foundation::log::Level::Error;
  std::string text;             // "[ID: D3D12_MESSAGE_ID(<id>)] - [<category> <severity>] <description>"
  bool device_removed = false;  // the device's removal handler is told
};

// Sorts one message: resource-manipulation 1158 and execution 923 about
// acceleration-structure builds are dropped first, then id 820; ids 232, 233,
// 234, 547 and every CORRUPTION message mean the device is lost. A severity
// above MESSAGE or a category above SHADER ends the program.
ValidationVerdict classify_validation_message(D3D12_MESSAGE_CATEGORY category, D3D12_MESSAGE_SEVERITY severity,
                                              D3D12_MESSAGE_ID id, std::string_view description);

// Logs a message as sorted (target "tavik_render_backend_dx12::helpers") and
// tells `device_removal_handler` when the device is lost.
void validation_message_callback(D3D12_MESSAGE_CATEGORY category, D3D12_MESSAGE_SEVERITY severity, D3D12_MESSAGE_ID id,
                                 const char* description, DeviceRemovalHandler* device_removal_handler);

}  // namespace tavik_render_backend_dx12
