#pragma once
// The Vulkan entry points of the back end: the loader library opened at run
// time, and the global, instance and device function tables resolved through
// it. Every back-end module includes Vulkan through this header (prototypes
// off: nothing links against the loader). An entry point the loader or driver
// does not provide is bound to a stub that ends the program with "Unable to
// load <name>" when called, so a table is always complete.
//
// Tables are plain values, immutable after loading and shared read-only
// between threads.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <tavik_foundation/panic.hpp>
#include "device_functions_cluster.hpp"
#include "device_functions_presentation.hpp"
#include "device_functions_ray_tracing.hpp"
#include "device_functions_video.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavik_render_backend_vulkan {

#define TAVIK_VK_GLOBAL_FUNCTIONS(X)    \
  X(vkCreateInstance)                   \
  X(vkEnumerateInstanceVersion)         \
  X(vkEnumerateInstanceLayerProperties) \
  X(vkEnumerateInstanceExtensionProperties)

#define TAVIK_VK_INSTANCE_FUNCTIONS(X)        \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceProperties2)           \
  X(vkGetPhysicalDeviceFeatures)              \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkGetPhysicalDeviceFormatProperties)      \
  X(vkGetPhysicalDeviceImageFormatProperties) \
  X(vkEnumerateDeviceExtensionProperties)     \
  X(vkCreateDevice)                           \
  X(vkGetDeviceProcAddr)                      \
  X(vkGetPhysicalDeviceCalibrateableTimeDomainsEXT)

#define TAVIK_VK_SURFACE_FUNCTIONS(X)          \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)

#define TAVIK_VK_DISPLAY_FUNCTIONS(X)             \
  X(vkGetPhysicalDeviceDisplayPropertiesKHR)      \
  X(vkGetPhysicalDeviceDisplayPlanePropertiesKHR) \
  X(vkGetDisplayPlaneSupportedDisplaysKHR)        \
  X(vkGetDisplayModePropertiesKHR)                \
  X(vkCreateDisplayModeKHR)                       \
  X(vkGetDisplayPlaneCapabilitiesKHR)             \
  X(vkCreateDisplayPlaneSurfaceKHR)

#define TAVIK_VK_HEADLESS_SURFACE_FUNCTIONS(X) X(vkCreateHeadlessSurfaceEXT)

#define TAVIK_VK_DEBUG_UTILS_INSTANCE_FUNCTIONS(X) \
  X(vkCreateDebugUtilsMessengerEXT)                \
  X(vkDestroyDebugUtilsMessengerEXT)               \
  X(vkSubmitDebugUtilsMessageEXT)

// Core device entry points (up to Vulkan 1.3) and those of the extensions the
// device may enable; modules that need more add them here.
#define TAVIK_VK_DEVICE_FUNCTIONS(X)        \
  X(vkDestroyDevice)                        \
  X(vkGetDeviceQueue)                       \
  X(vkDeviceWaitIdle)                       \
  X(vkQueueSubmit)                          \
  X(vkQueueSubmit2)                         \
  X(vkQueueWaitIdle)                        \
  X(vkCreateSemaphore)                      \
  X(vkDestroySemaphore)                     \
  X(vkGetSemaphoreCounterValue)             \
  X(vkWaitSemaphores)                       \
  X(vkSignalSemaphore)                      \
  X(vkCreateCommandPool)                    \
  X(vkDestroyCommandPool)                   \
  X(vkResetCommandPool)                     \
  X(vkAllocateCommandBuffers)               \
  X(vkFreeCommandBuffers)                   \
  X(vkBeginCommandBuffer)                   \
  X(vkEndCommandBuffer)                     \
  X(vkResetCommandBuffer)                   \
  X(vkAllocateMemory)                       \
  X(vkFreeMemory)                           \
  X(vkMapMemory)                            \
  X(vkUnmapMemory)                          \
  X(vkCreateBuffer)                         \
  X(vkDestroyBuffer)                        \
  X(vkGetBufferMemoryRequirements2)         \
  X(vkBindBufferMemory)                     \
  X(vkGetBufferDeviceAddress)               \
  X(vkCreateImage)                          \
  X(vkDestroyImage)                         \
  X(vkGetImageMemoryRequirements2)          \
  X(vkBindImageMemory)                      \
  X(vkCreateImageView)                      \
  X(vkDestroyImageView)                     \
  X(vkCreateSampler)                        \
  X(vkDestroySampler)                       \
  X(vkCreateDescriptorSetLayout)            \
  X(vkDestroyDescriptorSetLayout)           \
  X(vkCreateDescriptorPool)                 \
  X(vkDestroyDescriptorPool)                \
  X(vkAllocateDescriptorSets)               \
  X(vkUpdateDescriptorSets)                 \
  X(vkCreatePipelineLayout)                 \
  X(vkDestroyPipelineLayout)                \
  X(vkCreateShaderModule)                   \
  X(vkDestroyShaderModule)                  \
  X(vkCreateComputePipelines)               \
  X(vkCreateGraphicsPipelines)              \
  X(vkDestroyPipeline)                      \
  X(vkCreateRayTracingPipelinesKHR)         \
  X(vkCreateQueryPool)                      \
  X(vkDestroyQueryPool)                     \
  X(vkGetCalibratedTimestampsEXT)           \
  X(vkSetDebugUtilsObjectNameEXT)           \
  X(vkCreateSwapchainKHR)                   \
  X(vkDestroySwapchainKHR)                  \
  X(vkGetSwapchainImagesKHR)                \
  X(vkAcquireNextImageKHR)                  \
  X(vkQueuePresentKHR)                      \
  X(vkCmdPipelineBarrier)                   \
  X(vkCmdPipelineBarrier2)                  \
  X(vkCmdBindPipeline)                      \
  X(vkCmdBindDescriptorSets)                \
  X(vkCmdPushConstants)                     \
  X(vkCmdDispatch)                          \
  X(vkCmdDispatchBase)                      \
  X(vkCmdDispatchIndirect)                  \
  X(vkCmdFillBuffer)                        \
  X(vkCmdUpdateBuffer)                      \
  X(vkCmdCopyBuffer)                        \
  X(vkCmdCopyBufferToImage)                 \
  X(vkCmdCopyImageToBuffer)                 \
  X(vkCmdClearColorImage)                   \
  X(vkCmdClearDepthStencilImage)            \
  X(vkCmdBlitImage)                         \
  X(vkCmdResolveImage)                      \
  X(vkCmdWriteTimestamp)                    \
  X(vkCmdResetQueryPool)                    \
  X(vkCmdCopyQueryPoolResults)              \
  X(vkCreateRenderPass)                     \
  X(vkDestroyRenderPass)                    \
  X(vkCreateFramebuffer)                    \
  X(vkDestroyFramebuffer)                   \
  X(vkCmdBeginRenderPass)                   \
  X(vkCmdEndRenderPass)                     \
  X(vkCmdSetViewport)                       \
  X(vkCmdSetScissor)                        \
  X(vkCmdSetStencilReference)               \
  X(vkCmdBindIndexBuffer)                   \
  X(vkCmdDraw)                              \
  X(vkCmdDrawIndexed)                       \
  X(vkCmdDrawIndexedIndirect)               \
  X(vkCmdDrawIndexedIndirectCount)          \
  X(vkCmdDrawMeshTasksEXT)                  \
  X(vkCmdDrawMeshTasksIndirectEXT)          \
  X(vkCmdDrawMeshTasksIndirectCountEXT)     \
  TAVIK_VK_PRESENTATION_DEVICE_FUNCTIONS(X) \
  TAVIK_VK_RAY_TRACING_DEVICE_FUNCTIONS(X)  \
  TAVIK_VK_CLUSTER_DEVICE_FUNCTIONS(X)      \
  TAVIK_VK_VIDEO_DEVICE_FUNCTIONS(X)

#define TAVIK_VK_DECLARE_MEMBER(name) PFN_##name name = nullptr;

struct GlobalFunctions {
  TAVIK_VK_GLOBAL_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};

struct InstanceFunctions {
  VkInstance instance = VK_NULL_HANDLE;
  TAVIK_VK_INSTANCE_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};

struct SurfaceFunctions {
  TAVIK_VK_SURFACE_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};
struct DisplayFunctions {
  TAVIK_VK_DISPLAY_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};
struct HeadlessSurfaceFunctions {
  TAVIK_VK_HEADLESS_SURFACE_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};
struct DebugUtilsInstanceFunctions {
  VkInstance instance = VK_NULL_HANDLE;
  TAVIK_VK_DEBUG_UTILS_INSTANCE_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};

// The device handle with its entry points; shared (std::shared_ptr) with every
// object the device makes, so objects may outlive the caller's handles.
struct DeviceFunctions {
  VkDevice device = VK_NULL_HANDLE;
  TAVIK_VK_DEVICE_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};

// The opened loader library; closed when the last holder releases it.
class LoaderLibrary {
 public:
  // The system's "libvulkan.so.1", or the file at `path`.
  static std::expected<std::shared_ptr<LoaderLibrary>, std::string> open(
      const std::optional<std::filesystem::path>& path);
  ~LoaderLibrary();
  LoaderLibrary(const LoaderLibrary&) = delete;
  LoaderLibrary& operator=(const LoaderLibrary&) = delete;

  PFN_vkGetInstanceProcAddr get_instance_proc_addr() const { return get_instance_proc_addr_; }

 private:
  LoaderLibrary(void* handle, PFN_vkGetInstanceProcAddr get_instance_proc_addr)
      : handle_(handle), get_instance_proc_addr_(get_instance_proc_addr) {}
  void* handle_;
  PFN_vkGetInstanceProcAddr get_instance_proc_addr_;
};

// "vkEnumerateInstanceVersion" stays null when the loader predates Vulkan 1.1;
// the other global entry points are stubbed when missing.
GlobalFunctions load_global_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr);
InstanceFunctions load_instance_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance);
SurfaceFunctions load_surface_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance);
DisplayFunctions load_display_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance);
HeadlessSurfaceFunctions load_headless_surface_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                         VkInstance instance);
DebugUtilsInstanceFunctions load_debug_utils_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                       VkInstance instance);
DeviceFunctions load_device_functions(const InstanceFunctions& instance, VkDevice device);
// Below Vulkan 1.2 the entry points that became core there exist only under
// their extensions' names: timeline semaphores and indirect count always (both
// extensions are required there), buffer device addresses when enabled.
void load_vulkan_1_1_aliases(const InstanceFunctions& instance, VkDevice device, bool buffer_device_address,
                             DeviceFunctions& table);

}  // namespace tavik_render_backend_vulkan
