#pragma once
// Device entry points of acceleration structures, opacity micromaps and ray-tracing pipelines, appended to the device
// function table of vulkan_functions.hpp. Kept apart so each family of extensions lists its own.

// The creation entry point of VK_KHR_device_address_commands, which this
// platform's headers predate. The create information is the layout of
// `ext::AccelerationStructureCreateInfo2KHR` (extension_structs.hpp).
using PFN_vkCreateAccelerationStructure2KHR = VkResult(VKAPI_PTR*)(VkDevice device, const void* pCreateInfo,
                                                                   const VkAllocationCallbacks* pAllocator,
                                                                   VkAccelerationStructureKHR* pAccelerationStructure);

#define TAVIK_VK_RAY_TRACING_DEVICE_FUNCTIONS(X)   \
  X(vkCreateAccelerationStructureKHR)              \
  X(vkCreateAccelerationStructure2KHR)             \
  X(vkDestroyAccelerationStructureKHR)             \
  X(vkGetAccelerationStructureBuildSizesKHR)       \
  X(vkGetAccelerationStructureDeviceAddressKHR)    \
  X(vkBuildAccelerationStructuresKHR)              \
  X(vkCmdBuildAccelerationStructuresKHR)           \
  X(vkCmdCopyAccelerationStructureKHR)             \
  X(vkCmdWriteAccelerationStructuresPropertiesKHR) \
  X(vkGetRayTracingShaderGroupHandlesKHR)          \
  X(vkCmdTraceRaysKHR)                             \
  X(vkCmdTraceRaysIndirectKHR)
