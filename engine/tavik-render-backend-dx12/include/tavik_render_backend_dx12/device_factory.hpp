#pragma once
// The entry of the Direct3D 12 back end: the engine root calls `create_devices`
// once at start-up when the Direct3D 12 back end is chosen. Here Direct3D 12
// is vkd3d over Vulkan: one vkd3d instance, one device per Vulkan physical
// device, each at the highest feature level the implementation gives (logged
// from 12_2 down to 11_0). Features the implementation lacks answer the
// interface's empty value and log "not supported by this device: <feature>"
// once. With `dx12-aftermath` on, GPU crash dumps are enabled before the
// first device and a missing Aftermath library stops the start-up. Runs on
// the thread that creates the engine; the devices are shared and may be used
// from any thread.

#include <tavik_render_backend_api/device.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik_render_backend_dx12 {

struct CreateDesc {
  std::string application_name;
  // The Vulkan validation layer under the implementation, its messages logged
  // under the target "tavik_render_backend_dx12::helpers".
  bool enable_validation = false;
  bool enable_stable_power_state = false;
  // The Aftermath library loaded when `dx12-aftermath` is on (an absolute
  // path); the one in the program's own folder when empty.
  std::optional<std::filesystem::path> aftermath_library;
};

// Every device that could be made, in the order of the physical devices; empty
// (after an error log) when none could.
std::vector<std::shared_ptr<tavik_render_backend_api::Device>> create_devices(const CreateDesc& desc);

}  // namespace tavik_render_backend_dx12
