#pragma once
// Device entry points of NVIDIA cluster and partitioned acceleration structures, appended to the device function table
// of vulkan_functions.hpp. Kept apart so each family of extensions lists its own.
//
// The platform's Vulkan headers predate these extensions, so their entry-point
// types are declared here over the structures of src/extension_structs.hpp;
// with newer headers the headers' own declarations are used.

#ifndef VK_NV_cluster_acceleration_structure
typedef struct VkClusterAccelerationStructureInputInfoNV VkClusterAccelerationStructureInputInfoNV;
typedef struct VkClusterAccelerationStructureCommandsInfoNV VkClusterAccelerationStructureCommandsInfoNV;
typedef void(VKAPI_PTR* PFN_vkGetClusterAccelerationStructureBuildSizesNV)(
    VkDevice device, const VkClusterAccelerationStructureInputInfoNV* pInfo,
    VkAccelerationStructureBuildSizesInfoKHR* pSizeInfo);
typedef void(VKAPI_PTR* PFN_vkCmdBuildClusterAccelerationStructureIndirectNV)(
    VkCommandBuffer commandBuffer, const VkClusterAccelerationStructureCommandsInfoNV* pCommandInfos);
#endif

#ifndef VK_NV_partitioned_acceleration_structure
typedef struct VkPartitionedAccelerationStructureInstancesInputNV VkPartitionedAccelerationStructureInstancesInputNV;
typedef struct VkBuildPartitionedAccelerationStructureInfoNV VkBuildPartitionedAccelerationStructureInfoNV;
typedef void(VKAPI_PTR* PFN_vkGetPartitionedAccelerationStructuresBuildSizesNV)(
    VkDevice device, const VkPartitionedAccelerationStructureInstancesInputNV* pInfo,
    VkAccelerationStructureBuildSizesInfoKHR* pSizeInfo);
typedef void(VKAPI_PTR* PFN_vkCmdBuildPartitionedAccelerationStructuresNV)(
    VkCommandBuffer commandBuffer, const VkBuildPartitionedAccelerationStructureInfoNV* pBuildInfo);
#endif

#define TAVIK_VK_CLUSTER_DEVICE_FUNCTIONS(X)            \
  X(vkGetClusterAccelerationStructureBuildSizesNV)      \
  X(vkCmdBuildClusterAccelerationStructureIndirectNV)   \
  X(vkGetPartitionedAccelerationStructuresBuildSizesNV) \
  X(vkCmdBuildPartitionedAccelerationStructuresNV)
