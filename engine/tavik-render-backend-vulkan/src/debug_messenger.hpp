#pragma once
// The validation-message subscription of an instance created with debug
// utilities: warnings and errors of the validation layer become log records
// under the target "VK VALIDATION" (one for the message, one per object it
// names), and the one message that signals a lost device triggers the
// device-removal report. Owned by `VulkanInstance`; the callback may run on any
// thread that calls Vulkan and keeps no state of its own.

#include <memory>
#include <string>
#include <string_view>

#include "tavik_render_backend_vulkan/instance.hpp"

#include "vk_result.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

// The validation message that means the GPU stopped answering.
inline constexpr std::string_view kDeviceLostVuid = "VUID-vkQueuePresentKHR-pWaitSemaphores-03268";

// `user_data` is the `DeviceRemovalHandler` the messenger holds.
VKAPI_ATTR VkBool32 VKAPI_CALL debug_utils_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                              VkDebugUtilsMessageTypeFlagsEXT types,
                                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                              void* user_data);

class DebugUtilsMessenger {
 public:
  // Stops the program when the messenger cannot be created.
  DebugUtilsMessenger(std::shared_ptr<const DebugUtilsInstanceFunctions> functions,
                      std::shared_ptr<DeviceRemovalHandler> device_removal_handler);
  // Requires the last reference to the handler.
  ~DebugUtilsMessenger();
  DebugUtilsMessenger(const DebugUtilsMessenger&) = delete;
  DebugUtilsMessenger& operator=(const DebugUtilsMessenger&) = delete;

  std::string debug_text() const;

 private:
  std::shared_ptr<const DebugUtilsInstanceFunctions> functions_;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
};

}  // namespace tavik_render_backend_vulkan
