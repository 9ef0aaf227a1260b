#pragma once
// The instance `create_instance` makes: every device holds it
// (`std::shared_ptr<const VulkanInstance>`), and it is torn down when the last
// device is gone. Immutable after creation, shared across threads.

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_render_backend_vulkan/instance.hpp"

#include "debug_messenger.hpp"
#include "driver_info.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

inline constexpr std::string_view kLogTarget = "tavik_render_backend_vulkan";

// The loader to open instead of the system's; honoured only when the local
// dev.yaml sets it (an outside library loaded as code).
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::filesystem::path>> kLoaderLibraryPath;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kRayTracingEmulationLayer;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kRayQueryEmulationLayer;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kGpuAssistedValidation;

inline constexpr Version kApiVersionCap{1, 3, 0};
inline constexpr Version kMinimumValidationLayerVersion{1, 4, 304};
inline constexpr Version kRecommendedValidationLayerVersion{1, 4, 357};

class VulkanInstance {
 public:
  VulkanInstance(std::shared_ptr<LoaderLibrary> loader, GlobalFunctions global_functions,
                 std::shared_ptr<const InstanceFunctions> functions,
                 std::shared_ptr<DeviceRemovalHandler> device_removal_handler, SurfaceFunctions surface_functions,
                 DisplayFunctions display_functions, HeadlessSurfaceFunctions headless_surface_functions,
                 std::shared_ptr<DebugUtilsMessenger> debug_utils_messenger, Version api_version);
  // Releases the handler, destroys the messenger (which must be the last
  // reference), the instance, then closes the loader.
  ~VulkanInstance();
  VulkanInstance(const VulkanInstance&) = delete;
  VulkanInstance& operator=(const VulkanInstance&) = delete;

  const InstanceFunctions& functions() const { return *functions_; }
  PFN_vkGetInstanceProcAddr get_instance_proc_addr() const { return loader_->get_instance_proc_addr(); }
  const std::shared_ptr<DeviceRemovalHandler>& device_removal_handler() const { return device_removal_handler_; }
  const SurfaceFunctions& surface_functions() const { return surface_functions_; }
  const DisplayFunctions& display_functions() const { return display_functions_; }
  const HeadlessSurfaceFunctions& headless_surface_functions() const { return headless_surface_functions_; }
  bool has_debug_utils() const { return debug_utils_messenger_ != nullptr; }
  // The selected instance API version (at most `kApiVersionCap`).
  Version api_version() const { return api_version_; }

 private:
  std::shared_ptr<const InstanceFunctions> functions_;
  std::shared_ptr<LoaderLibrary> loader_;
  GlobalFunctions global_functions_;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  SurfaceFunctions surface_functions_;
  DisplayFunctions display_functions_;
  HeadlessSurfaceFunctions headless_surface_functions_;
  std::shared_ptr<DebugUtilsMessenger> debug_utils_messenger_;
  Version api_version_;
};

// The smaller of the loader's instance version and `kApiVersionCap`, compared packed.
Version select_api_version(std::uint32_t instance_version);

// What the start-up log says of the validation layer: enabled by the
// program, loaded all the same because the loader's environment names it
// (`VK_INSTANCE_LAYERS` or `VK_LOADER_LAYERS_ENABLE`, either may be null),
// or off.
std::string validation_layer_line(bool enabled, const char* instance_layers, const char* loader_layers_enable);

// Checks the version of an enabled validation layer: stops below the minimum,
// warns below the recommended version.
void check_validation_layer_version(const Version& version);

}  // namespace tavik_render_backend_vulkan
