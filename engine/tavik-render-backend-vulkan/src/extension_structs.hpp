#pragma once
// Extension structures the Vulkan headers of this platform (1.3.239) do not
// declare yet, written from the registry's layout. Only what the device probe
// reads is here; the sizes are checked against the registry's x86-64 layout.

#include "tavik_render_backend_vulkan/vulkan_functions.hpp"

#include <cstddef>

namespace tavik_render_backend_vulkan::ext {

inline constexpr const char* kClusterAccelerationStructureName = "VK_NV_cluster_acceleration_structure";
inline constexpr const char* kPartitionedAccelerationStructureName = "VK_NV_partitioned_acceleration_structure";

inline constexpr auto kStructureTypeClusterFeatures = static_cast<VkStructureType>(1000569000);
inline constexpr auto kStructureTypeClusterProperties = static_cast<VkStructureType>(1000569001);
inline constexpr auto kStructureTypePartitionedFeatures = static_cast<VkStructureType>(1000570000);
inline constexpr auto kStructureTypePartitionedProperties = static_cast<VkStructureType>(1000570001);

struct PhysicalDeviceClusterAccelerationStructureFeaturesNV {
  VkStructureType sType = kStructureTypeClusterFeatures;
  void* pNext = nullptr;
  VkBool32 clusterAccelerationStructure = VK_FALSE;
};
static_assert(sizeof(PhysicalDeviceClusterAccelerationStructureFeaturesNV) == 24);

struct PhysicalDeviceClusterAccelerationStructurePropertiesNV {
  VkStructureType sType = kStructureTypeClusterProperties;
  void* pNext = nullptr;
  std::uint32_t maxVerticesPerCluster = 0;
  std::uint32_t maxTrianglesPerCluster = 0;
  std::uint32_t clusterScratchByteAlignment = 0;
  std::uint32_t clusterByteAlignment = 0;
  std::uint32_t clusterTemplateByteAlignment = 0;
  std::uint32_t clusterBottomLevelByteAlignment = 0;
  std::uint32_t clusterTemplateBoundsByteAlignment = 0;
  std::uint32_t maxClusterGeometryIndex = 0;
};
static_assert(sizeof(PhysicalDeviceClusterAccelerationStructurePropertiesNV) == 48);
static_assert(offsetof(PhysicalDeviceClusterAccelerationStructurePropertiesNV, maxVerticesPerCluster) == 16);

struct PhysicalDevicePartitionedAccelerationStructureFeaturesNV {
  VkStructureType sType = kStructureTypePartitionedFeatures;
  void* pNext = nullptr;
  VkBool32 partitionedAccelerationStructure = VK_FALSE;
};
static_assert(sizeof(PhysicalDevicePartitionedAccelerationStructureFeaturesNV) == 24);

struct PhysicalDevicePartitionedAccelerationStructurePropertiesNV {
  VkStructureType sType = kStructureTypePartitionedProperties;
  void* pNext = nullptr;
  std::uint32_t maxPartitionCount = 0;
};
static_assert(sizeof(PhysicalDevicePartitionedAccelerationStructurePropertiesNV) == 24);

// Lets a ray-tracing pipeline trace against cluster acceleration structures.
inline constexpr auto kStructureTypeRayTracingPipelineClusterCreateInfo = static_cast<VkStructureType>(1000569007);
struct RayTracingPipelineClusterAccelerationStructureCreateInfoNV {
  VkStructureType sType = kStructureTypeRayTracingPipelineClusterCreateInfo;
  void* pNext = nullptr;
  VkBool32 allowClusterAccelerationStructure = VK_FALSE;
};
static_assert(sizeof(RayTracingPipelineClusterAccelerationStructureCreateInfoNV) == 24);

// The descriptor write of a partitioned top level: its device address.
inline constexpr auto kStructureTypeWritePartitionedAccelerationStructure = static_cast<VkStructureType>(1000570002);
struct WriteDescriptorSetPartitionedAccelerationStructureNV {
  VkStructureType sType = kStructureTypeWritePartitionedAccelerationStructure;
  void* pNext = nullptr;
  std::uint32_t accelerationStructureCount = 0;
  const VkDeviceAddress* pAccelerationStructures = nullptr;
};
static_assert(sizeof(WriteDescriptorSetPartitionedAccelerationStructureNV) == 32);

}  // namespace tavik_render_backend_vulkan::ext
