#pragma once
// The entry point of the Vulkan back end: `create_instance` loads the system
// Vulkan loader, creates one instance with the layers and extensions the
// creation description, the development toggles and the presentation platform
// ask for, and creates a device on every usable GPU. The instance is not
// handed out: every device holds it, and it is torn down when the last device
// is gone. Everything else of the back end is reached through the devices'
// `tavik_render_backend_api` interfaces.

#include <tavik_build_info/build_info.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tavik_render_backend_vulkan {

using tavik_build_info::Version;

// The log target of the validation layer's warnings and errors.
inline constexpr std::string_view kValidationLogTarget = "VK VALIDATION";

enum class PresentPlatform : std::uint8_t { Windows = 0, None = 1, VulkanKhrDisplay = 2, VulkanExtHeadlessSurface = 3 };

// What the engine's creation description asks of the Vulkan back end.
struct InstanceCreateDesc {
  bool enable_validation = false;  // request "VK_LAYER_KHRONOS_validation"
  bool enable_debug_util = false;  // "VK_EXT_debug_utils" and the validation-message messenger
  bool enable_stable_power_state = false;
  // Where the driver compiles a pipeline's code at its first dispatch
  // (llvmpipe), each device compiles its compute pipelines ahead on a second
  // device of the same GPU (`Device::compile_pipelines_ahead`).
  bool warm_up_pipelines = false;
};

// One device per usable GPU, in enumeration order; empty (after an error log)
// when none is usable.
std::vector<std::shared_ptr<tavik_render_backend_api::Device>> create_instance(std::string_view app_name,
                                                                               const Version& version,
                                                                               const InstanceCreateDesc& desc,
                                                                               PresentPlatform present_platform);

}  // namespace tavik_render_backend_vulkan
