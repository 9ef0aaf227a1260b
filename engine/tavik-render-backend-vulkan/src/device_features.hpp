#pragma once
// The steps of device creation that decide what a physical device is asked
// for: the extension selection, the property probe, the optional groups, the
// feature query and the enable chain. They only call the instance-level entry
// points they are given, so each can run on a recorded function table.

#include <tavik_render_backend_api/device_capabilities.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities.hpp"
#include "extension_structs.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

// The device's supported extensions and the growing list of those enabled.
// A group is taken whole or not at all; the list keeps repeats.
class ExtensionSelection {
 public:
  explicit ExtensionSelection(std::vector<std::string> supported) : supported_(std::move(supported)) {}

  bool supports(std::string_view name) const { return std::ranges::find(supported_, name) != supported_.end(); }

  std::expected<void, std::string> require(std::initializer_list<std::string_view> group) {
    for (std::string_view name : group) {
      if (!supports(name)) {
        return std::unexpected(
            fmt::format("Unsupported extension {:?}, this device supports the following extensions: {}", name,
                        fmt::format("{}", supported_)));
      }
    }
    enabled_.insert(enabled_.end(), group.begin(), group.end());
    return {};
  }

  bool try_group(std::initializer_list<std::string_view> group) {
    if (!std::ranges::all_of(group, [&](std::string_view name) { return supports(name); })) return false;
    enabled_.insert(enabled_.end(), group.begin(), group.end());
    return true;
  }

  const std::vector<std::string>& enabled() const { return enabled_; }

 private:
  std::vector<std::string> supported_;
  std::vector<std::string> enabled_;
};

// A zeroed Vulkan structure of the given type.
template <typename T>
T vk_struct(VkStructureType type) {
  T structure{};
  structure.sType = type;
  return structure;
}

// pNext chain building: each structure is linked in front of the chain head.
template <typename T>
void chain(void*& head, T& structure) {
  structure.pNext = head;
  head = &structure;
}

struct Probe {
  VkPhysicalDeviceProperties2 properties =
      vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  VkPhysicalDeviceSubgroupSizeControlProperties subgroup = vk_struct<VkPhysicalDeviceSubgroupSizeControlProperties>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES);
  VkPhysicalDeviceIDProperties id =
      vk_struct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
  VkPhysicalDeviceDriverProperties driver =
      vk_struct<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
  VkPhysicalDeviceDrmPropertiesEXT drm =
      vk_struct<VkPhysicalDeviceDrmPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT);
  VkPhysicalDeviceRayTracingPipelinePropertiesKHR ray_tracing =
      vk_struct<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
  VkPhysicalDeviceAccelerationStructurePropertiesKHR acceleration_structure =
      vk_struct<VkPhysicalDeviceAccelerationStructurePropertiesKHR>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR);
  ext::PhysicalDeviceClusterAccelerationStructurePropertiesNV cluster;
  ext::PhysicalDevicePartitionedAccelerationStructurePropertiesNV partitioned;
  ext::PhysicalDeviceOpacityMicromapPropertiesKHR opacity_micromap;
  ext::PhysicalDeviceCooperativeMatrixPropertiesKHR cooperative_matrix;
  VkPhysicalDevicePCIBusInfoPropertiesEXT pci =
      vk_struct<VkPhysicalDevicePCIBusInfoPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT);
  bool has_pci = false;
  bool has_drm = false;
};

// The optional groups of device creation that decide features later.
struct AcceptedGroups {
  bool conservative_rasterization = false;
  bool mesh_shader = false;
  bool synchronization2 = false;
  bool get_memory_requirements2 = false;
  bool push_descriptor = false;
  bool invocation_reorder = false;
  bool calibrated_timestamps = false;
  bool image_atomic_int64 = false;
  bool ray_tracing_pipeline = false;
  bool ray_query = false;
  bool cluster = false;
  bool partitioned = false;
  bool integer_dot_product = false;
  bool mutable_descriptor_type = false;
  bool device_address_commands = false;
  bool opacity_micromap = false;
  bool cooperative_matrix = false;
  bool tensors = false;
  bool data_graph = false;
  bool data_graph_optical_flow = false;
};

// Every feature structure the query and the enable chain use; the query
// fills one set, the enable chain is built from a second, zeroed set.
struct FeatureStructs {
  VkPhysicalDeviceFeatures2 core = vk_struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  VkPhysicalDevice16BitStorageFeatures storage16 =
      vk_struct<VkPhysicalDevice16BitStorageFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES);
  VkPhysicalDevice8BitStorageFeatures storage8 =
      vk_struct<VkPhysicalDevice8BitStorageFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES);
  VkPhysicalDeviceScalarBlockLayoutFeatures scalar = vk_struct<VkPhysicalDeviceScalarBlockLayoutFeatures>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES);
  VkPhysicalDeviceTimelineSemaphoreFeatures timeline = vk_struct<VkPhysicalDeviceTimelineSemaphoreFeatures>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES);
  VkPhysicalDeviceSeparateDepthStencilLayoutsFeatures depth_stencil =
      vk_struct<VkPhysicalDeviceSeparateDepthStencilLayoutsFeatures>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SEPARATE_DEPTH_STENCIL_LAYOUTS_FEATURES);
  VkPhysicalDeviceDescriptorIndexingFeatures indexing = vk_struct<VkPhysicalDeviceDescriptorIndexingFeatures>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
  VkPhysicalDeviceVulkanMemoryModelFeatures memory_model = vk_struct<VkPhysicalDeviceVulkanMemoryModelFeatures>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES);
  VkPhysicalDeviceBufferDeviceAddressFeatures address = vk_struct<VkPhysicalDeviceBufferDeviceAddressFeatures>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
  VkPhysicalDeviceShaderFloat16Int8Features float16_int8 = vk_struct<VkPhysicalDeviceShaderFloat16Int8Features>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES);
  VkPhysicalDeviceShaderSubgroupExtendedTypesFeatures subgroup_types =
      vk_struct<VkPhysicalDeviceShaderSubgroupExtendedTypesFeatures>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_EXTENDED_TYPES_FEATURES);
  VkPhysicalDeviceShaderImageAtomicInt64FeaturesEXT image_atomic64 =
      vk_struct<VkPhysicalDeviceShaderImageAtomicInt64FeaturesEXT>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_IMAGE_ATOMIC_INT64_FEATURES_EXT);
  VkPhysicalDeviceAccelerationStructureFeaturesKHR acceleration_structure =
      vk_struct<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
  VkPhysicalDeviceRayTracingPipelineFeaturesKHR ray_tracing = vk_struct<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
  VkPhysicalDeviceRayQueryFeaturesKHR ray_query =
      vk_struct<VkPhysicalDeviceRayQueryFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR);
  VkPhysicalDeviceMeshShaderFeaturesEXT mesh =
      vk_struct<VkPhysicalDeviceMeshShaderFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT);
  VkPhysicalDeviceSynchronization2Features sync2 =
      vk_struct<VkPhysicalDeviceSynchronization2Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES);
  VkPhysicalDeviceShaderIntegerDotProductFeatures dot_product =
      vk_struct<VkPhysicalDeviceShaderIntegerDotProductFeatures>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES);
  VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT mutable_descriptor =
      vk_struct<VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT);
  ext::PhysicalDeviceClusterAccelerationStructureFeaturesNV cluster;
  ext::PhysicalDevicePartitionedAccelerationStructureFeaturesNV partitioned;
  ext::PhysicalDeviceDeviceAddressCommandsFeaturesKHR address_commands;
  ext::PhysicalDeviceOpacityMicromapFeaturesKHR opacity_micromap;
  ext::PhysicalDeviceCooperativeMatrixFeaturesKHR cooperative_matrix;
  ext::PhysicalDeviceTensorFeaturesARM tensors;
  ext::PhysicalDeviceDataGraphFeaturesARM data_graph;
  ext::PhysicalDeviceMaintenance5FeaturesKHR maintenance5;
  ext::PhysicalDeviceDataGraphOpticalFlowFeaturesARM optical_flow;
};

struct EnabledFeatures {
  FeatureStructs s;
  bool buffer_device_address = false;
  bool storage_buffer_8bit_access = false;
};

void read_properties(const InstanceFunctions& functions, VkPhysicalDevice physical_device,
                     const ExtensionSelection& extensions, Probe& probe);

// What a device below Vulkan 1.2 has only through extensions; from 1.2 on all
// of it is core and counts as available.
struct VersionCompletion {
  bool below_1_2 = false;
  bool buffer_device_address = true;
  bool float16_int8 = true;
  bool subgroup_extended_types = true;
  bool image_format_list = true;
};

// Below 1.2, appends the extensions that bring a 1.1 device up to what the
// engine needs; fails with the unsupported-extension error when one of the
// required ones is missing.
std::expected<VersionCompletion, std::string> complete_vulkan_version(ExtensionSelection& selection,
                                                                      const Version& version);

// Tries the optional groups in their order; the probe decides the groups
// that depend on device limits (micromap subdivision levels, the stages
// cooperative matrices run in).
AcceptedGroups select_optional_extensions(ExtensionSelection& selection, const Probe& probe,
                                          bool ray_tracing_validation_toggle, bool partitioned_toggle);

void query_features(const InstanceFunctions& functions, VkPhysicalDevice physical_device, const AcceptedGroups& groups,
                    const VersionCompletion& completion, FeatureStructs& f);

// What the query found, for the usable predicates and the capabilities.
SupportedFeatures supported_features(const FeatureStructs& supported, const AcceptedGroups& groups, const Probe& probe);

// Tensors need shader access and the tensor objects; data graphs need graphs
// from shader modules and maintenance5.
bool tensors_usable(const FeatureStructs& supported);
bool data_graph_usable(const FeatureStructs& supported);

void build_enabled_features(const FeatureStructs& supported, const AcceptedGroups& groups, const UsableFeatures& usable,
                            EnabledFeatures& enabled);

// Everything device creation decides before `vkCreateDevice`. The query and
// enable chains point into it, so it is filled in place and never copied.
struct DeviceChoice {
  VersionCompletion completion;
  AcceptedGroups groups;
  FeatureStructs supported;
  SupportedFeatures found;
  UsableFeatures usable;
  EnabledFeatures enabled;

  DeviceChoice() = default;
  DeviceChoice(const DeviceChoice&) = delete;
  DeviceChoice& operator=(const DeviceChoice&) = delete;
};

struct ChoiceToggles {
  bool ray_tracing = false;
  bool ray_tracing_validation = false;
  bool partitioned = false;
};

// The required extensions, the version completion, the optional groups, the
// feature query and the enable chain, for a device of the given effective
// version. Fails with the text device creation reports.
std::expected<void, std::string> choose_device_features(const InstanceFunctions& functions,
                                                        VkPhysicalDevice physical_device, const Version& version,
                                                        const std::vector<std::string>& required_extensions,
                                                        const ChoiceToggles& toggles, ExtensionSelection& selection,
                                                        const Probe& probe, DeviceChoice& choice);

// The device's cooperative-matrix shapes the engine can describe (8- to
// 32-bit components, subgroup or workgroup scope), in the device's order.
// Fails with the result of a failed count query.
std::expected<std::vector<tavik_render_backend_api::CooperativeMatrixConfig>, VkResult> cooperative_matrix_configs(
    ext::PFN_vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR query, VkPhysicalDevice physical_device);

}  // namespace tavik_render_backend_vulkan
