// Device creation: probing a physical device, choosing its extensions,
// features and queue families, creating the `VkDevice` and the objects every
// later call shares, and tearing them down. The object factory is in
// device_factory.cpp.
#include "device.hpp"

#include <tavik_foundation/log.hpp>

#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "acceleration_structures.hpp"
#include "buffer.hpp"
#include "cluster_acceleration_structures.hpp"
#include "device_features.hpp"
#include "extension_structs.hpp"
#include "format_mapping.hpp"
#include "gpu_scopes.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_render_backend_vulkan {

// Device::create reads these three toggles while it builds a device, so a change takes effect with
// the next device and not on one that already exists.
TAVIK_FEATURE_TOGGLE(kNvidiaRayTracingValidation, "7a5603850bc76377", false);
TAVIK_FEATURE_TOGGLE(kPartitionedAccelerationStructures, "030edac3dd87e292", false);
TAVIK_FEATURE_TOGGLE(kSimpleAllocator, "7c25655b39eeef80", false);

namespace {

using api::not_implemented;
using api::not_yet_implemented;

// Follows the two-call pattern of Vulkan: a call with a null array yields the count, a second one
// fills the array.
std::vector<VkExtensionProperties> enumerate_device_extensions(const InstanceFunctions& functions,
                                                               VkPhysicalDevice physical_device) {
  std::vector<VkExtensionProperties> extensions;
  // The list can change between the two calls. If it grew, the second call reports VK_INCOMPLETE
  // and the loop starts over with a fresh count.
  for (;;) {
    std::uint32_t count = 0;
    VkResult result = functions.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count, nullptr);
    if (result != VK_SUCCESS) vulkan_call_failed("vkEnumerateDeviceExtensionProperties", result);
    extensions.resize(count);
    result = functions.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count, extensions.data());
    if (result == VK_INCOMPLETE) continue;
    if (result != VK_SUCCESS) vulkan_call_failed("vkEnumerateDeviceExtensionProperties", result);
    // If the list shrank, the second call lowers the count, and the surplus entries must go. With
    // 120 announced and 118 written, the last two would otherwise be blank names.
    extensions.resize(count);
    return extensions;
  }
}

}  // namespace

// Fills the probe with one vkGetPhysicalDeviceProperties2 call over a pNext chain. It asks what
// the device supports, not what is enabled, because nothing has been chosen yet and the choice
// itself reads these limits. The chain points into `probe`, so the probe must stay in place during
// the call.
void read_properties(const InstanceFunctions& functions, VkPhysicalDevice physical_device,
                     const ExtensionSelection& extensions, Probe& probe) {
  void* head = nullptr;
  chain(head, probe.subgroup);
  chain(head, probe.id);
  chain(head, probe.driver);
  // The flag is kept because the structure alone cannot tell "not asked" from "asked and absent".
  // Device::create tests it before it reads the node numbers, and does the same with `has_pci`
  // below.
  probe.has_drm = extensions.supports(VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME);
  if (probe.has_drm) chain(head, probe.drm);
  // An extension's structure may be chained only if the device knows the extension, hence a test
  // before each of these. A structure that is left out keeps the values it had on entry.
  if (extensions.supports(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME)) chain(head, probe.ray_tracing);
  if (extensions.supports(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME)) chain(head, probe.acceleration_structure);
  if (extensions.supports(ext::kClusterAccelerationStructureName)) chain(head, probe.cluster);
  if (extensions.supports(ext::kPartitionedAccelerationStructureName)) chain(head, probe.partitioned);
  if (extensions.supports(ext::kOpacityMicromapName)) chain(head, probe.opacity_micromap);
  if (extensions.supports(ext::kCooperativeMatrixName)) chain(head, probe.cooperative_matrix);
  probe.has_pci = extensions.supports(VK_EXT_PCI_BUS_INFO_EXTENSION_NAME);
  if (probe.has_pci) chain(head, probe.pci);
  // The chain is attached last, once its head is final. Anything chained after this line would not
  // be seen by the query.
  probe.properties.pNext = head;
  functions.vkGetPhysicalDeviceProperties2(physical_device, &probe.properties);
}

// Adds the extensions whose content became core in Vulkan 1.2. Those tried as optional are
// reported as flags that decide which structures `query_features` chains; a missing required one
// ends device creation with an error text.
std::expected<VersionCompletion, std::string> complete_vulkan_version(ExtensionSelection& selection,
                                                                      const Version& version) {
  // Version 1.2.0 is not less than itself, so it leaves here with a default completion and the
  // selection untouched, while any 1.1 version goes on.
  if (!(version < Version{1, 2, 0})) return VersionCompletion{};
  TAVIK_INFO(kDeviceLogTarget, "Enabling additional extensions for Vulkan 1.1 support");
  VersionCompletion completion{.below_1_2 = true};
  completion.buffer_device_address = selection.try_group({VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME});
  completion.float16_int8 = selection.try_group({VK_KHR_SHADER_FLOAT16_INT8_EXTENSION_NAME});
  completion.subgroup_extended_types = selection.try_group({VK_KHR_SHADER_SUBGROUP_EXTENDED_TYPES_EXTENSION_NAME});
  completion.image_format_list = selection.try_group({VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME});
  // The enable chain holds the descriptor indexing, timeline semaphore and memory model structures
  // unconditionally, so a device below 1.2 cannot do without their extensions. Float controls is
  // listed because the SPIR-V 1.4 extension depends on it.
  if (auto required =
          selection.require({VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME, VK_KHR_TIMELINE_SEMAPHORE_EXTENSION_NAME,
                             VK_KHR_SPIRV_1_4_EXTENSION_NAME, VK_KHR_SHADER_FLOAT_CONTROLS_EXTENSION_NAME,
                             VK_KHR_VULKAN_MEMORY_MODEL_EXTENSION_NAME});
      !required) {
    return std::unexpected(required.error());
  }
  // The enable chain always holds scalar block layout and separate
  // depth/stencil layouts; below 1.2 they are valid only with their extensions.
  if (auto required =
          selection.require({VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME, VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME,
                             VK_KHR_SEPARATE_DEPTH_STENCIL_LAYOUTS_EXTENSION_NAME});
      !required) {
    // Render pass 2 belongs to this group because the separate depth/stencil layouts extension
    // depends on it.
    return std::unexpected(required.error());
  }
  return completion;
}

// Tries the optional extensions and records which were accepted. The order matters: opacity
// micromaps look at the synchronization2 and device address results, and the ray tracing add-ons
// look at the pipeline and ray query results, so those must be settled first. An accepted group is
// not yet a usable feature; `query_features` and `usable_features` decide that later.
AcceptedGroups select_optional_extensions(ExtensionSelection& selection, const Probe& probe,
                                          bool ray_tracing_validation_toggle, bool partitioned_toggle) {
  AcceptedGroups groups;
  groups.conservative_rasterization = selection.try_group({VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME});
  groups.mesh_shader = selection.try_group({VK_EXT_MESH_SHADER_EXTENSION_NAME});
  groups.synchronization2 = selection.try_group({VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME});
  groups.get_memory_requirements2 = selection.try_group({VK_KHR_GET_MEMORY_REQUIREMENTS_2_EXTENSION_NAME});
  groups.device_address_commands = selection.try_group({ext::kDeviceAddressCommandsName});
  // The results of this group and the next are dropped, since neither has a feature structure to
  // query or enable. The same holds for the file descriptor and display timing groups further
  // down.
  selection.try_group({"VK_NVX_binary_import"});
  selection.try_group({VK_NVX_IMAGE_VIEW_HANDLE_EXTENSION_NAME});
  groups.push_descriptor = selection.try_group({VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME});
  constexpr std::uint32_t kMinMicromapSubdivisionLevel = 8;
  const auto& micromap = probe.opacity_micromap;
  // Both micromap formats must reach level 8, which splits a triangle into 4^8 = 65536 parts.
  // Limits of 12 and 12 pass, 12 and 6 do not. The limits come from `read_properties`, which
  // queries them only where the extension is supported, so the probe has to start out zeroed for
  // other devices to fail this test.
  if (micromap.maxOpacity2StateSubdivisionLevel >= kMinMicromapSubdivisionLevel &&
      micromap.maxOpacity4StateSubdivisionLevel >= kMinMicromapSubdivisionLevel && groups.synchronization2 &&
      groups.device_address_commands) {
    groups.opacity_micromap =
        selection.try_group({VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
                             VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME, ext::kOpacityMicromapName});
  }
  // The ray tracing pipeline extension is named as well because invocation reordering extends it.
  groups.invocation_reorder =
      selection.try_group({VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME, "VK_EXT_ray_tracing_invocation_reorder"});
  groups.calibrated_timestamps = selection.try_group({VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME});
  groups.image_atomic_int64 = selection.try_group({VK_EXT_SHADER_IMAGE_ATOMIC_INT64_EXTENSION_NAME});
  // The pipeline and ray query groups both name deferred host operations and acceleration
  // structures, as each depends on them. A device may offer one of the two without the other.
  groups.ray_tracing_pipeline =
      selection.try_group({VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
                           VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME});
  groups.ray_query =
      selection.try_group({VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
                           VK_KHR_RAY_QUERY_EXTENSION_NAME});
  // This rests on accepted extensions alone. The ray tracing toggle is not consulted here but in
  // `usable_features`, so these extensions can be enabled on a device whose ray tracing ends up
  // unused.
  const bool any_ray_tracing = groups.ray_tracing_pipeline || groups.ray_query;
  if (any_ray_tracing) groups.cluster = selection.try_group({ext::kClusterAccelerationStructureName});
  // The toggle comes first in the condition, so the validation extension is not even tried while
  // it is off or when no ray tracing group was accepted.
  if (ray_tracing_validation_toggle && any_ray_tracing && selection.try_group({"VK_NV_ray_tracing_validation"})) {
    TAVIK_INFO(kDeviceLogTarget, "NVIDIA ray tracing validation enabled");
  }
  if (partitioned_toggle && any_ray_tracing) {
    groups.partitioned = selection.try_group({ext::kPartitionedAccelerationStructureName});
  }
  // Cooperative matrices are wanted for compute shaders, so a device that supports them only in
  // other stages does not get the extension.
  if ((probe.cooperative_matrix.cooperativeMatrixSupportedStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0) {
    groups.cooperative_matrix = selection.try_group({ext::kCooperativeMatrixName});
  }
  groups.integer_dot_product = selection.try_group({VK_KHR_SHADER_INTEGER_DOT_PRODUCT_EXTENSION_NAME});
  groups.mutable_descriptor_type = selection.try_group({VK_EXT_MUTABLE_DESCRIPTOR_TYPE_EXTENSION_NAME});
  selection.try_group({VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME, VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME});
  groups.tensors = selection.try_group({ext::kTensorsName});
  // Maintenance5 is part of this group because `query_features` chains its structure along with
  // that of the data graph, and `data_graph_usable` demands its feature bit.
  groups.data_graph = selection.try_group(
      {ext::kDataGraphName, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME, ext::kMaintenance5Name});
  groups.data_graph_optical_flow = selection.try_group({ext::kDataGraphOpticalFlowName});
  // VK_EXT_shader_replicated_composites is not offered: lavapipe lists it, and the validation layer
  // of this platform (headers 1.3.239) refuses its feature structure in the device's chain.
  selection.try_group({VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME});
  return groups;
}

// Asks the device which features it has, chaining a structure only where its extension was
// accepted or its version allows it. Later code reads the skipped structures too, so `f` must
// arrive zeroed for an unasked feature to count as unsupported. The chain points into `f` itself,
// so `f` must not move during the call.
void query_features(const InstanceFunctions& functions, VkPhysicalDevice physical_device, const AcceptedGroups& groups,
                    const VersionCompletion& completion, FeatureStructs& f) {
  void* head = nullptr;
  if (groups.ray_query) chain(head, f.ray_query);
  if (groups.ray_tracing_pipeline) chain(head, f.ray_tracing);
  if (completion.buffer_device_address) chain(head, f.address);
  if (completion.float16_int8) chain(head, f.float16_int8);
  if (completion.subgroup_extended_types) chain(head, f.subgroup_types);
  // Pipelines and ray queries share this one structure. The joint condition keeps it from being
  // chained twice, which Vulkan forbids.
  if (groups.ray_tracing_pipeline || groups.ray_query) chain(head, f.acceleration_structure);
  if (groups.integer_dot_product) chain(head, f.dot_product);
  if (groups.mutable_descriptor_type) chain(head, f.mutable_descriptor);
  if (groups.cooperative_matrix) chain(head, f.cooperative_matrix);
  if (groups.device_address_commands) chain(head, f.address_commands);
  if (groups.opacity_micromap) chain(head, f.opacity_micromap);
  if (groups.cluster) chain(head, f.cluster);
  if (groups.partitioned) chain(head, f.partitioned);
  if (groups.tensors) chain(head, f.tensors);
  if (groups.data_graph) {
    chain(head, f.data_graph);
    chain(head, f.maintenance5);
  }
  if (groups.data_graph_optical_flow) chain(head, f.optical_flow);
  if (groups.image_atomic_int64) chain(head, f.image_atomic64);
  if (groups.mesh_shader) chain(head, f.mesh);
  // The 8-bit storage structure is core from 1.2 on, and no extension is requested for it below
  // that. An older device therefore reports it as unsupported, and `build_enabled_features` leaves
  // it out.
  if (!completion.below_1_2) chain(head, f.storage8);
  f.core.pNext = head;
  functions.vkGetPhysicalDeviceFeatures2(physical_device, &f.core);
}

// Runs the whole choice in a fixed order: required extensions, version completion, optional
// extensions, feature query, then the narrowing from found to usable to enabled. Each step reads
// what the earlier ones left in `selection` or `choice`. On an error `choice` may be half filled
// and must not be used.
std::expected<void, std::string> choose_device_features(const InstanceFunctions& functions,
                                                        VkPhysicalDevice physical_device, const Version& version,
                                                        const std::vector<std::string>& required_extensions,
                                                        const ChoiceToggles& toggles, ExtensionSelection& selection,
                                                        const Probe& probe, DeviceChoice& choice) {
  // The caller's own requirements go first, so a device that lacks one is refused before any
  // optional group is weighed.
  for (const std::string& name : required_extensions) {
    if (auto required = selection.require({name}); !required) return std::unexpected(required.error());
  }
  // These two are demanded at every version, whatever the completion for 1.1 adds.
  for (std::string_view name :
       {VK_KHR_DRAW_INDIRECT_COUNT_EXTENSION_NAME, VK_KHR_SHADER_DRAW_PARAMETERS_EXTENSION_NAME}) {
    if (auto required = selection.require({name}); !required) return std::unexpected(required.error());
  }
  auto completion = complete_vulkan_version(selection, version);
  if (!completion) return std::unexpected(completion.error());
  choice.completion = *completion;
  choice.groups = select_optional_extensions(selection, probe, toggles.ray_tracing_validation, toggles.partitioned);
  query_features(functions, physical_device, choice.groups, choice.completion, choice.supported);
  // `build_enabled_features` switches this feature on without looking at the query, so a device
  // without it is turned away here with a readable reason instead of failing inside
  // vkCreateDevice.
  if (!choice.supported.core.features.shaderStorageImageReadWithoutFormat) {
    return std::unexpected(std::string("shader_storage_image_read_without_format is not supported"));
  }
  // `found` is what the device reports, `usable` is what remains of it after the ray tracing
  // toggle is taken into account, and the enable chain is built from the latter together with the
  // raw query.
  choice.found = supported_features(choice.supported, choice.groups, probe);
  choice.usable = usable_features(choice.found, toggles.ray_tracing);
  build_enabled_features(choice.supported, choice.groups, choice.usable, choice.enabled);
  return {};
}

// Flattens the query into plain values for `usable_features` and `device_capabilities`. Some
// fields repeat the acceptance of an extension, others a feature bit, and the subgroup and
// partition limits come from the probe. The heap size stays 0 here because Device::create fills it
// in after the device exists.
SupportedFeatures supported_features(const FeatureStructs& supported, const AcceptedGroups& groups,
                                     const Probe& probe) {
  return {
      .ray_query_group_accepted = groups.ray_query,
      .ray_query = supported.ray_query.rayQuery == VK_TRUE,
      .acceleration_structure = supported.acceleration_structure.accelerationStructure == VK_TRUE,
      .acceleration_structure_host_commands =
          supported.acceleration_structure.accelerationStructureHostCommands == VK_TRUE,
      .ray_tracing_pipeline = supported.ray_tracing.rayTracingPipeline == VK_TRUE,
      .device_address_commands = supported.address_commands.deviceAddressCommands == VK_TRUE,
      .opacity_micromap = supported.opacity_micromap.micromap == VK_TRUE,
      .cluster_acceleration_structure = supported.cluster.clusterAccelerationStructure == VK_TRUE,
      .partitioned_acceleration_structure = supported.partitioned.partitionedAccelerationStructure == VK_TRUE,
      .invocation_reorder_group_accepted = groups.invocation_reorder,
      .mesh_shader_extension = groups.mesh_shader,
      .conservative_rasterization_extension = groups.conservative_rasterization,
      .image_atomic_int64_group_accepted = groups.image_atomic_int64,
      .buffer_device_address = supported.address.bufferDeviceAddress == VK_TRUE,
      .shader_float16 = supported.float16_int8.shaderFloat16 == VK_TRUE,
      .shader_int8 = supported.float16_int8.shaderInt8 == VK_TRUE,
      .shader_int16 = supported.core.features.shaderInt16 == VK_TRUE,
      .shader_int64 = supported.core.features.shaderInt64 == VK_TRUE,
      .shader_subgroup_extended_types = supported.subgroup_types.shaderSubgroupExtendedTypes == VK_TRUE,
      .shader_integer_dot_product = supported.dot_product.shaderIntegerDotProduct == VK_TRUE,
      .min_subgroup_size = probe.subgroup.minSubgroupSize,
      .max_subgroup_size = probe.subgroup.maxSubgroupSize,
      .max_partition_count = probe.partitioned.maxPartitionCount,
      .device_local_heap_bytes = 0,
  };
}

// Lists the matrix shapes the driver offers, translated to the API's own types. A failure of the
// count query goes back to the caller; a shape that has no counterpart in the API is left out
// without an error, so the list may be empty.
std::expected<std::vector<api::CooperativeMatrixConfig>, VkResult> cooperative_matrix_configs(
    ext::PFN_vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR query, VkPhysicalDevice physical_device) {
  std::uint32_t count = 0;
  if (const VkResult result = query(physical_device, &count, nullptr); result != VK_SUCCESS) {
    return std::unexpected(result);
  }
  std::vector<ext::CooperativeMatrixPropertiesKHR> entries(count);
  std::uint32_t written = count;
  query(physical_device, &written, entries.data());
  // The array was sized from the first call, so both calls have to agree on the count.
  TAVIK_ASSERT_EQ(written, count);
  using Type = api::CooperativeMatrixComponentType;
  // Maps the component types the API knows. Anything else, such as a 64-bit type, becomes nullopt
  // and rules out the whole entry below.
  const auto component = [](ext::ComponentTypeKHR type) -> std::optional<Type> {
    switch (type) {
      case ext::ComponentTypeKHR::Float16: return Type::Float16;
      case ext::ComponentTypeKHR::Float32: return Type::Float32;
      case ext::ComponentTypeKHR::Sint8: return Type::Sint8;
      case ext::ComponentTypeKHR::Sint16: return Type::Sint16;
      case ext::ComponentTypeKHR::Sint32: return Type::Sint32;
      case ext::ComponentTypeKHR::Uint8: return Type::Uint8;
      case ext::ComponentTypeKHR::Uint16: return Type::Uint16;
      case ext::ComponentTypeKHR::Uint32: return Type::Uint32;
      default: return std::nullopt;
    }
  };
  std::vector<api::CooperativeMatrixConfig> configs;
  for (const ext::CooperativeMatrixPropertiesKHR& entry : entries) {
    const auto a = component(entry.AType), b = component(entry.BType), c = component(entry.CType),
               result = component(entry.ResultType);
    // Only the subgroup and workgroup scopes exist in the API. For a wider scope the optional
    // stays empty and the entry is skipped.
    std::optional<api::CooperativeMatrixScope> scope;
    if (entry.scope == ext::ScopeKHR::Subgroup) scope = api::CooperativeMatrixScope::Subgroup;
    if (entry.scope == ext::ScopeKHR::Workgroup) scope = api::CooperativeMatrixScope::Workgroup;
    // One untranslatable part is enough to drop the entry: a shape with three known types and an
    // unknown result type could not be described to the user of the API.
    if (!a || !b || !c || !result || !scope) continue;
    // A is an m by k matrix, B is k by n, and C and the result are m by n. With m = 8, n = 8 and k
    // = 16, an 8x16 matrix times a 16x8 matrix gives an 8x8 one.
    configs.push_back({.m = entry.MSize,
                       .n = entry.NSize,
                       .k = entry.KSize,
                       .a_type = *a,
                       .b_type = *b,
                       .c_type = *c,
                       .result_type = *result,
                       .scope = *scope});
  }
  return configs;
}

// The enable chain and the `DeviceExtensions` record both ask this function, so what is switched
// on and what is reported cannot drift apart. Both bits are needed, as tensors must exist and be
// reachable from shaders.
bool tensors_usable(const FeatureStructs& supported) {
  return supported.tensors.shaderTensorAccess && supported.tensors.tensors;
}

// Shared by the enable chain and the `DeviceExtensions` record, like `tensors_usable`. It needs
// the maintenance5 bit as well, because the chain enables the two structures together.
bool data_graph_usable(const FeatureStructs& supported) {
  return supported.data_graph.dataGraph && supported.data_graph.dataGraphShaderModule &&
         supported.maintenance5.maintenance5;
}

// The enable chain of device creation (rules in order of the chain).
void build_enabled_features(const FeatureStructs& supported, const AcceptedGroups& groups, const UsableFeatures& usable,
                            EnabledFeatures& enabled) {
  // The chain links members of `enabled` to each other by address, so `enabled` must not be copied
  // or moved between this function and vkCreateDevice.
  FeatureStructs& e = enabled.s;
  const VkPhysicalDeviceFeatures& sc = supported.core.features;
  VkPhysicalDeviceFeatures& core = e.core.features;
  // These features are a baseline the backend does not do without. They are set whatever the query
  // said, and vkCreateDevice fails on a device that lacks one. The two integer widths after them
  // are optional and copy the device's answer.
  core.independentBlend = VK_TRUE;
  core.geometryShader = VK_TRUE;
  core.multiDrawIndirect = VK_TRUE;
  core.drawIndirectFirstInstance = VK_TRUE;
  core.depthClamp = VK_TRUE;
  core.samplerAnisotropy = VK_TRUE;
  core.fragmentStoresAndAtomics = VK_TRUE;
  core.shaderStorageImageReadWithoutFormat = VK_TRUE;
  core.shaderStorageImageWriteWithoutFormat = VK_TRUE;
  core.shaderInt64 = sc.shaderInt64;
  core.shaderInt16 = sc.shaderInt16;

  void* head = nullptr;
  // From here to the memory model the structures are chained for every device. Below 1.2 they are
  // valid because `complete_vulkan_version` made their extensions mandatory; 16-bit storage is
  // already core in 1.1.
  e.storage16.storageBuffer16BitAccess = VK_TRUE;
  chain(head, e.storage16);
  e.scalar.scalarBlockLayout = VK_TRUE;
  chain(head, e.scalar);
  e.timeline.timelineSemaphore = VK_TRUE;
  chain(head, e.timeline);
  e.depth_stencil.separateDepthStencilLayouts = VK_TRUE;
  chain(head, e.depth_stencil);
  VkPhysicalDeviceDescriptorIndexingFeatures& di = e.indexing;
  di.shaderUniformTexelBufferArrayDynamicIndexing = VK_TRUE;
  di.shaderStorageTexelBufferArrayDynamicIndexing = VK_TRUE;
  // Non-uniform indexing lets one draw or dispatch use different descriptors in different
  // invocations, which bindless handles read from data require.
  di.shaderUniformBufferArrayNonUniformIndexing = VK_TRUE;
  di.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
  di.shaderStorageBufferArrayNonUniformIndexing = VK_TRUE;
  di.shaderStorageImageArrayNonUniformIndexing = VK_TRUE;
  di.shaderUniformTexelBufferArrayNonUniformIndexing = VK_TRUE;
  di.shaderStorageTexelBufferArrayNonUniformIndexing = VK_TRUE;
  // Update-after-bind lets the bindless tables be written after they are bound to a command
  // buffer. Each descriptor kind needs its own bit; acceleration structures have theirs in another
  // structure, checked further down.
  di.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
  di.descriptorBindingStorageImageUpdateAfterBind = VK_TRUE;
  di.descriptorBindingStorageBufferUpdateAfterBind = VK_TRUE;
  di.descriptorBindingUniformTexelBufferUpdateAfterBind = VK_TRUE;
  di.descriptorBindingStorageTexelBufferUpdateAfterBind = VK_TRUE;
  // Together with partially bound descriptors this lets a table have empty slots and lets unused
  // slots be rewritten while the GPU still works with others. Without the pair every slot would
  // have to be valid and idle at each update.
  di.descriptorBindingUpdateUnusedWhilePending = VK_TRUE;
  di.descriptorBindingPartiallyBound = VK_TRUE;
  di.runtimeDescriptorArray = VK_TRUE;
  chain(head, e.indexing);
  e.memory_model.vulkanMemoryModel = VK_TRUE;
  e.memory_model.vulkanMemoryModelDeviceScope = VK_TRUE;
  chain(head, e.memory_model);

  // `enable_buffer_device_address` takes a whole `SupportedFeatures`, but only this one field is
  // filled in, so its answer may rest on nothing else. The outcome is stored because the
  // allocator, the function loading and the ray tracing check all have to follow it.
  SupportedFeatures probe;
  probe.buffer_device_address = supported.address.bufferDeviceAddress == VK_TRUE;
  enabled.buffer_device_address = enable_buffer_device_address(probe);
  if (enabled.buffer_device_address) {
    e.address.bufferDeviceAddress = VK_TRUE;
    chain(head, e.address);
  }
  // One supported width is enough to chain the structure, and each bit is copied by itself. A
  // device with 8-bit integers but no 16-bit floats gets just the former, since asking for an
  // unsupported bit would fail device creation.
  if (supported.float16_int8.shaderFloat16 || supported.float16_int8.shaderInt8) {
    e.float16_int8.shaderFloat16 = supported.float16_int8.shaderFloat16;
    e.float16_int8.shaderInt8 = supported.float16_int8.shaderInt8;
    chain(head, e.float16_int8);
  }
  if (supported.subgroup_types.shaderSubgroupExtendedTypes) {
    e.subgroup_types.shaderSubgroupExtendedTypes = VK_TRUE;
    chain(head, e.subgroup_types);
  }
  if (groups.image_atomic_int64) {
    e.image_atomic64.shaderImageInt64Atomics = VK_TRUE;
    chain(head, e.image_atomic64);
  }
  // Once ray tracing counts as usable, the features it rests on are no longer optional, so a gap
  // stops the program instead of returning an error. Switching ray tracing off by its toggle is
  // the way round these checks.
  if (usable.ray_tracing_pipeline || usable.ray_query) {
    const auto& as = supported.acceleration_structure;
    // Acceleration structure builds name their inputs, output and scratch memory by device
    // address, so they cannot work without this feature.
    if (!enabled.buffer_device_address) tavik_panic("Buffer device address must be supported for ray tracing");
    if (!as.accelerationStructure) tavik_panic("Acceleration structures must be supported for ray tracing.");
    // The bindless tables hold acceleration structures too, and they are updated after binding
    // like the other kinds.
    if (!as.descriptorBindingAccelerationStructureUpdateAfterBind) {
      tavik_panic("Descriptor binding acceleration structure update after bind must be supported for ray tracing.");
    }
    e.acceleration_structure.accelerationStructure = VK_TRUE;
    e.acceleration_structure.descriptorBindingAccelerationStructureUpdateAfterBind = VK_TRUE;
    // Host-side builds are an extra that many devices lack, so this bit follows the device instead
    // of being demanded.
    e.acceleration_structure.accelerationStructureHostCommands = as.accelerationStructureHostCommands;
    chain(head, e.acceleration_structure);
  }
  if (usable.ray_tracing_pipeline) {
    // Indirect tracing is demanded while primitive culling, a few lines down, only follows the
    // device. A device with pipelines but without the indirect form stops the program here.
    if (!supported.ray_tracing.rayTracingPipelineTraceRaysIndirect) {
      tavik_panic("Pipeline trace rays indirect must be supported for ray tracing.");
    }
    e.ray_tracing.rayTracingPipeline = VK_TRUE;
    e.ray_tracing.rayTracingPipelineTraceRaysIndirect = VK_TRUE;
    e.ray_tracing.rayTraversalPrimitiveCulling = supported.ray_tracing.rayTraversalPrimitiveCulling;
    chain(head, e.ray_tracing);
  }
  if (usable.ray_query) {
    e.ray_query.rayQuery = VK_TRUE;
    chain(head, e.ray_query);
  }
  if (groups.mesh_shader) {
    e.mesh.taskShader = VK_TRUE;
    e.mesh.meshShader = VK_TRUE;
    chain(head, e.mesh);
  }
  // `query_features` has no structure for this one, so the accepted extension alone decides;
  // Vulkan obliges a device that exposes the extension to support its feature.
  if (groups.synchronization2) {
    e.sync2.synchronization2 = VK_TRUE;
    chain(head, e.sync2);
  }
  // This and the next two conditions read `usable` and not the raw query, so a feature that
  // `usable_features` ruled out stays off even if the device has it.
  if (usable.opacity_micromaps) {
    e.opacity_micromap.micromap = VK_TRUE;
    chain(head, e.opacity_micromap);
  }
  if (usable.cluster_acceleration_structures) {
    e.cluster.clusterAccelerationStructure = VK_TRUE;
    chain(head, e.cluster);
  }
  if (usable.partitioned_acceleration_structures) {
    e.partitioned.partitionedAccelerationStructure = VK_TRUE;
    chain(head, e.partitioned);
  }
  // From here down most conditions read the query directly. That is enough because a structure
  // whose extension was not accepted was never chained and so still reads as false.
  if (supported.address_commands.deviceAddressCommands) {
    e.address_commands.deviceAddressCommands = VK_TRUE;
    chain(head, e.address_commands);
  }
  if (supported.dot_product.shaderIntegerDotProduct) {
    e.dot_product.shaderIntegerDotProduct = VK_TRUE;
    chain(head, e.dot_product);
  }
  if (supported.mutable_descriptor.mutableDescriptorType) {
    e.mutable_descriptor.mutableDescriptorType = VK_TRUE;
    chain(head, e.mutable_descriptor);
  }
  if (supported.optical_flow.dataGraphOpticalFlow) {
    e.optical_flow.dataGraphOpticalFlow = VK_TRUE;
    chain(head, e.optical_flow);
  }
  if (tensors_usable(supported)) {
    e.tensors.shaderTensorAccess = VK_TRUE;
    e.tensors.tensors = VK_TRUE;
    chain(head, e.tensors);
  }
  if (data_graph_usable(supported)) {
    e.data_graph.dataGraph = VK_TRUE;
    e.data_graph.dataGraphShaderModule = VK_TRUE;
    chain(head, e.data_graph);
    e.maintenance5.maintenance5 = VK_TRUE;
    chain(head, e.maintenance5);
  }
  // Device::create reads the list of shapes on the same feature bit, so shapes are published only
  // for a device that has this feature.
  if (groups.cooperative_matrix && supported.cooperative_matrix.cooperativeMatrix) {
    e.cooperative_matrix.cooperativeMatrix = VK_TRUE;
    chain(head, e.cooperative_matrix);
  }
  // The flag is set in both cases, as `DeviceExtensions` is filled from it later.
  enabled.storage_buffer_8bit_access = supported.storage8.storageBuffer8BitAccess == VK_TRUE;
  if (enabled.storage_buffer_8bit_access) {
    e.storage8.storageBuffer8BitAccess = VK_TRUE;
    chain(head, e.storage8);
  }
  // The core structure becomes the head of the chain, and vkCreateDevice receives its address. The
  // link is made last so that it takes in everything chained above.
  e.core.pNext = head;
}

namespace {

// Adds up the heaps marked device-local. With 8 GiB of local and 16 GiB of host memory the result
// is 8 GiB. Where CPU and GPU share one marked heap, all of it counts.
std::uint64_t device_local_bytes(const VkPhysicalDeviceMemoryProperties& memory) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
    if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) total += memory.memoryHeaps[i].size;
  }
  return total;
}

// Asks about the few formats whose support varies and has to be looked up. The query cannot fail:
// an unsupported format comes back with no flags and is still entered. Only optimal tiling is
// considered, so linear images are not covered by the table.
FormatSupportTable probe_format_support(const InstanceFunctions& functions, VkPhysicalDevice physical_device) {
  constexpr std::array<std::pair<api::MustQuerySupportFormat, VkFormat>, 3> kFormats{{
      {api::MustQuerySupportFormat::R32Sfloat, VK_FORMAT_R32_SFLOAT},
      {api::MustQuerySupportFormat::R32g32Sfloat, VK_FORMAT_R32G32_SFLOAT},
      {api::MustQuerySupportFormat::R32g32b32a32Sfloat, VK_FORMAT_R32G32B32A32_SFLOAT},
  }};
  FormatSupportTable table;
  for (const auto& [format, vk_format] : kFormats) {
    VkFormatProperties properties{};
    functions.vkGetPhysicalDeviceFormatProperties(physical_device, vk_format, &properties);
    table.insert(format, format_support_from_features(properties.optimalTilingFeatures));
  }
  return table;
}

// The families that exist beside the graphics one. An empty `compute` leaves the device without
// compute queues, and an empty `transfer` sends uploads to the graphics family.
struct QueueFamilies {
  std::optional<std::uint32_t> compute;
  std::uint32_t compute_queue_count = 0;
  std::optional<std::uint32_t> transfer;
};

// Picks the first family that does compute without graphics and the first that does nothing but
// transfer. Given family 0 with everything, family 1 with transfer, and family 2 with compute,
// transfer and 8 queues, it returns compute 2 with 2 queues and transfer 1.
QueueFamilies choose_queue_families(const std::vector<VkQueueFamilyProperties>& families) {
  QueueFamilies chosen;
  for (std::uint32_t i = 0; i < families.size(); ++i) {
    const VkQueueFlags flags = families[i].queueFlags;
    if (!chosen.compute && (flags & VK_QUEUE_COMPUTE_BIT) != 0 && (flags & VK_QUEUE_GRAPHICS_BIT) == 0) {
      chosen.compute = i;
      // At most two compute queues are taken. Device::create provides exactly two priorities, so a
      // higher cap needs a longer array there.
      chosen.compute_queue_count = std::min(families[i].queueCount, 2u);
    }
    // The mask ignores other bits such as sparse binding, which would otherwise disqualify a pure
    // transfer family in the equality test.
    const VkQueueFlags kinds = flags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    if (!chosen.transfer && kinds == VK_QUEUE_TRANSFER_BIT) chosen.transfer = i;
  }
  return chosen;
}

// Submissions of every queue object bound to one VkQueue must not overlap, so
// they share one lock per (family, index).
class VkQueueLocks {
 public:
  // Keeps a reference to the function table, which must outlive this object. The locks are shared
  // pointers and go on living in the queues after it is gone.
  VkQueueLocks(const DeviceFunctions& device) : device_(device) {}
  // The first request for a pair fetches the VkQueue and creates its lock; later ones return the
  // same lock. A linear search will do, since a device has only a handful of queues here.
  std::shared_ptr<VkQueueLock> get(std::uint32_t family, std::uint32_t index) {
    for (const auto& [key, lock] : locks_) {
      if (key == std::pair(family, index)) return lock;
    }
    auto lock = std::make_shared<VkQueueLock>();
    // Vulkan hands out only queues that were requested at device creation, so the pair must lie
    // within the counts Device::create asked for.
    device_.vkGetDeviceQueue(device_.device, family, index, &lock->queue);
    locks_.emplace_back(std::pair(family, index), lock);
    return lock;
  }

 private:
  const DeviceFunctions& device_;
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<VkQueueLock>>> locks_;
};

// Releases an object that should have no other owner left, so that it is destroyed at this point
// and not at some later one when the device is gone. A null pointer passes through. While a panic
// is already unwinding the check is skipped, as a second panic would hide the first.
template <typename T>
void release_as_final_owner(std::shared_ptr<T>& object, std::string_view type) {
  if (object != nullptr && object.use_count() != 1 && !tavik_foundation::is_panicking()) {
    TAVIK_PANIC("`{}` cannot be dropped as it has more than one strong reference", type);
  }
  object.reset();
}

}  // namespace

// Carries the results of Device::create to the constructor. Steps that can be refused with an
// error run before a Device object exists, so its destructor never meets a half-built device.
struct Device::Parts {
  std::shared_ptr<const VulkanInstance> instance;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory_properties{};
  DeviceCapabilities capabilities;
  api::DriverInfo driver_info;
  // Major number first, then minor.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> drm_node;
  DeviceExtensions extensions;
  std::vector<std::string> enabled_extension_names;
  FormatSupportTable format_support;
  std::uint32_t graphics_family_index = 0;
  std::shared_ptr<const DeviceFunctions> functions;
  std::vector<VkQueueFamilyProperties> families;
  QueueFamilies queue_families;
  std::shared_ptr<MemoryAllocator> allocator;
  // Empty unless ray tracing pipelines are usable. The scratch alignment below is also set when
  // only ray queries are.
  std::optional<std::uint32_t> shader_group_base_alignment;
  std::optional<std::uint64_t> acceleration_structure_scratch_alignment;
  std::uint32_t cluster_scratch_alignment = 0;  // clusterScratchByteAlignment; 0 when not read
  std::unique_ptr<ImmutableSamplers> immutable_samplers;
  std::shared_ptr<DescriptorPool> descriptor_pool;
};

// The immutable samplers, then the set layouts and the global pipeline layout,
// then the pool that hands out bindless handles.
void Device::create_bindless_objects(Parts& parts, const VkPhysicalDeviceAccelerationStructurePropertiesKHR& as,
                                     const UsableFeatures& usable) {
  // One reading of the logging settings serves both the push constant size and the descriptor
  // pool, which have to agree about validation.
  const auto log_info = api::shader_logging::kShaderLogging.get();
  parts.immutable_samplers = std::make_unique<ImmutableSamplers>(parts.functions);
  const bool any_ray_tracing = usable.ray_tracing_pipeline || usable.ray_query;
  // List 2 is for partitioned acceleration structures, 1 for other ray tracing and 0 for none. The
  // set layouts and the pool receive the same list, and so match in their kinds.
  const std::size_t kind_list = usable.partitioned_acceleration_structures ? 2 : any_ray_tracing ? 1 : 0;
  if (any_ray_tracing) {
    // The smaller of the two limits counts, because the table has to fit both a single shader
    // stage and a whole set. Limits of 1000 and 500 allow 500 descriptors. The check stands under
    // the ray tracing condition because the limits were queried only with the acceleration
    // structure extension.
    const std::uint32_t allowed = std::min(as.maxPerStageDescriptorUpdateAfterBindAccelerationStructures,
                                           as.maxDescriptorSetUpdateAfterBindAccelerationStructures);
    const std::uint32_t wanted = tavik_render_backend_api_types::kMaxTlasDescriptors.get();
    if (allowed < wanted) {
      TAVIK_PANIC("The device supports only {} TLAS descriptors, but MAX_TLAS_DESCRIPTORS is {}.", allowed, wanted);
    }
  }
  const std::span<const DescriptorKind> kinds = bindless_kinds(kind_list);
  // The samplers are built into the layouts, so they have to exist by now.
  std::vector<VkDescriptorSetLayout> set_layouts =
      create_bindless_set_layouts(*parts.functions, kinds, *parts.immutable_samplers);
  const VkPipelineLayout pipeline_layout =
      create_bindless_pipeline_layout(*parts.functions, set_layouts, bindless_push_constant_size(log_info));
  // The pool takes over the set layouts, which is why the pipeline layout, built from the same
  // handles, has to come first.
  parts.descriptor_pool = DescriptorPool::create(parts.functions, kinds, kImmutableSamplerCount, std::move(set_layouts),
                                                 pipeline_layout, log_info.gpu_resource_validation);
}

// Builds a device from a chosen physical device. Up to and including vkCreateDevice a problem is
// returned as text, and nothing needs undoing because no device handle exists yet. After that, a
// failure of the allocator or too few acceleration structure descriptors stops the program.
std::expected<std::shared_ptr<Device>, std::string> Device::create(std::shared_ptr<const VulkanInstance> instance,
                                                                   VkPhysicalDevice physical_device,
                                                                   std::uint32_t graphics_family_index,
                                                                   const VkQueueFamilyProperties&,
                                                                   const std::vector<std::string>& required_extensions,
                                                                   const InstanceCreateDesc&) {
  // The reference points into the instance and is used until late in this function. Moving the
  // shared pointer into `parts` near the end keeps the instance alive, so the reference stays
  // valid.
  const InstanceFunctions& functions = instance->functions();
  std::vector<std::string> supported_names;
  for (const VkExtensionProperties& e : enumerate_device_extensions(functions, physical_device)) {
    supported_names.emplace_back(e.extensionName);
  }
  ExtensionSelection selection(std::move(supported_names));

  Probe probe;
  read_properties(functions, physical_device, selection, probe);
  const VkPhysicalDeviceProperties& properties = probe.properties.properties;
  // The cluster limits were queried only under this same condition. They are logged for any device
  // that has the extension, even if it turns out not usable below.
  if (selection.supports(ext::kClusterAccelerationStructureName)) {
    const auto& c = probe.cluster;
    TAVIK_INFO(
        kDeviceLogTarget,
        "Cluster AS caps: max_vertices_per_cluster={} max_triangles_per_cluster={} max_cluster_geometry_index={} "
        "cluster_byte_alignment={} cluster_bottom_level_byte_alignment={} cluster_scratch_byte_alignment={} "
        "cluster_template_byte_alignment={} cluster_template_bounds_byte_alignment={}",
        c.maxVerticesPerCluster, c.maxTrianglesPerCluster, c.maxClusterGeometryIndex, c.clusterByteAlignment,
        c.clusterBottomLevelByteAlignment, c.clusterScratchByteAlignment, c.clusterTemplateByteAlignment,
        c.clusterTemplateBoundsByteAlignment);
  }
  Parts parts;
  // The primary node is preferred and the render node is the fallback. Without the DRM extension,
  // or with neither node, the field stays empty. The numbers are 64-bit in Vulkan and narrowed to
  // 32 bits here.
  if (probe.has_drm && probe.drm.hasPrimary) {
    parts.drm_node = std::pair(static_cast<std::uint32_t>(probe.drm.primaryMajor),
                               static_cast<std::uint32_t>(probe.drm.primaryMinor));
  } else if (probe.has_drm && probe.drm.hasRender) {
    parts.drm_node =
        std::pair(static_cast<std::uint32_t>(probe.drm.renderMajor), static_cast<std::uint32_t>(probe.drm.renderMinor));
  }
  parts.driver_info = driver_info_from_properties(properties, probe.driver, probe.id,
                                                  probe.has_pci ? std::optional(probe.pci) : std::nullopt);
  const api::DriverInfo& info = parts.driver_info;
  TAVIK_INFO(kDeviceLogTarget, "{} {}", info.vendor, info.device_name);
  TAVIK_INFO(kDeviceLogTarget, "Driver {} `{}` version {}", info.driver_name, info.driver_extra_info,
             info.version ? fmt::format("Some({})", *info.version) : std::string("None"));
  if (!info.driver_extra_info.empty())
    TAVIK_INFO(kDeviceLogTarget, "Additional driver info: {}", info.driver_extra_info);
  // The instance's version counts as well as the device's, so this value, and not the raw
  // apiVersion, decides whether the 1.1 completion runs.
  const Version version = effective_device_version(decode_api_version(properties.apiVersion), instance->api_version());
  // The driver is checked before any feature is chosen, so an outdated one is reported as such and
  // not through whatever feature it happens to miss.
  if (auto checked = check_driver_minimums(info); !checked) return std::unexpected(checked.error());
  parts.format_support = probe_format_support(functions, physical_device);
  // The stable power state is requested through Direct3D 12, which this
  // platform lacks; the request has no effect here.

  DeviceChoice choice;
  // The toggles are read here and passed down as plain values, which leaves
  // `choose_device_features` dependent on its arguments alone. `selection` collects the extension
  // names along the way.
  if (auto chosen = choose_device_features(functions, physical_device, version, required_extensions,
                                           {.ray_tracing = ray_tracing_enabled(),
                                            .ray_tracing_validation = kNvidiaRayTracingValidation.get(),
                                            .partitioned = kPartitionedAccelerationStructures.get()},
                                           selection, probe, choice);
      !chosen) {
    return std::unexpected(chosen.error());
  }
  const AcceptedGroups& groups = choice.groups;
  const FeatureStructs& supported = choice.supported;
  // This one reference is not const because the heap size is filled in once the memory properties
  // are known.
  SupportedFeatures& found = choice.found;
  const UsableFeatures& usable = choice.usable;
  const EnabledFeatures& enabled = choice.enabled;
  std::vector<api::CooperativeMatrixConfig> cooperative_matrix_shapes;
  // The bit can be set only if the extension was accepted, so the entry point exists. It is
  // fetched through the instance because it works on a physical device and no VkDevice exists yet.
  if (supported.cooperative_matrix.cooperativeMatrix) {
    const auto query = reinterpret_cast<ext::PFN_vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR>(
        instance->get_instance_proc_addr()(functions.instance, "vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR"));
    auto configs = cooperative_matrix_configs(query, physical_device);
    if (!configs) {
      return std::unexpected(fmt::format("vkGetPhysicalDeviceCooperativeMatrixPropertiesKHR failed with {}",
                                         result_name(configs.error())));
    }
    cooperative_matrix_shapes = std::move(*configs);
  }

  std::uint32_t family_count = 0;
  functions.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, nullptr);
  parts.families.resize(family_count);
  functions.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, parts.families.data());
  parts.queue_families = choose_queue_families(parts.families);
  // A queue create info reads as many priorities as it has queues, so a single queue gets 0.5 and
  // a second compute queue gets 1.0. The array must have at least as many entries as the largest
  // count passed to `add_queues`.
  static constexpr std::array<float, 2> kPriorities{0.5f, 1.0f};
  std::vector<VkDeviceQueueCreateInfo> queue_infos;
  const auto add_queues = [&](std::uint32_t family, std::uint32_t count) {
    queue_infos.push_back({.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                           .pNext = nullptr,
                           .flags = 0,
                           .queueFamilyIndex = family,
                           .queueCount = count,
                           .pQueuePriorities = kPriorities.data()});
  };
  // Vulkan accepts each family only once in this list. The three cannot collide as long as the
  // caller's family can do graphics, since the compute choice excludes graphics and the transfer
  // choice excludes both.
  add_queues(graphics_family_index, 1);
  if (parts.queue_families.transfer) add_queues(*parts.queue_families.transfer, 1);
  if (parts.queue_families.compute) add_queues(*parts.queue_families.compute, parts.queue_families.compute_queue_count);

  std::vector<const char*> extension_pointers;
  for (const std::string& name : selection.enabled()) extension_pointers.push_back(name.c_str());
  // The features travel in the pNext chain that starts with the core structure, and in that case
  // Vulkan requires pEnabledFeatures to be null.
  const VkDeviceCreateInfo create_info{
      .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
      .pNext = &enabled.s.core,
      .flags = 0,
      .queueCreateInfoCount = static_cast<std::uint32_t>(queue_infos.size()),
      .pQueueCreateInfos = queue_infos.data(),
      .enabledLayerCount = 0,
      .ppEnabledLayerNames = nullptr,
      .enabledExtensionCount = static_cast<std::uint32_t>(extension_pointers.size()),
      .ppEnabledExtensionNames = extension_pointers.data(),
      .pEnabledFeatures = nullptr,
  };
  VkDevice handle = VK_NULL_HANDLE;
  if (const VkResult result = functions.vkCreateDevice(physical_device, &create_info, nullptr, &handle);
      result != VK_SUCCESS) {
    return std::unexpected(fmt::format("vkCreateDevice failed with {}", result_name(result)));
  }
  DeviceFunctions loaded = load_device_functions(functions, handle);
  // Functions that became core in 1.2 are found on an older device only under their extension
  // names, so they are loaded again by those names. The address function depends on whether its
  // feature was enabled.
  if (choice.completion.below_1_2) load_vulkan_1_1_aliases(functions, handle, enabled.buffer_device_address, loaded);
  // The recorders of these extensions tell an absent extension by its unset entry points.
  if (!usable.cluster_acceleration_structures) {
    loaded.vkGetClusterAccelerationStructureBuildSizesNV = nullptr;
    loaded.vkCmdBuildClusterAccelerationStructureIndirectNV = nullptr;
  }
  if (!usable.partitioned_acceleration_structures) {
    // Cleared on the same rule as the cluster functions above, and before the table becomes const
    // and shared below.
    loaded.vkGetPartitionedAccelerationStructuresBuildSizesNV = nullptr;
    loaded.vkCmdBuildPartitionedAccelerationStructuresNV = nullptr;
  }
  parts.functions = std::make_shared<const DeviceFunctions>(loaded);
  functions.vkGetPhysicalDeviceMemoryProperties(physical_device, &parts.memory_properties);
  // Has to happen before `device_capabilities` reads `found`, where the size has been 0 so far.
  found.device_local_heap_bytes = device_local_bytes(parts.memory_properties);
  parts.capabilities = device_capabilities(found, usable);
  parts.capabilities.supported_cooperative_matrix_configs = std::move(cooperative_matrix_shapes);
  if (!usable.opacity_micromaps) TAVIK_INFO(kDeviceLogTarget, "Opacity micromaps are not supported by this device");
  parts.capabilities.max_storage_buffer_range = properties.limits.maxStorageBufferRange;

  // Both allocators learn whether device addresses are enabled, since memory that backs an
  // addressable buffer must be allocated with a special flag that is valid only with the feature.
  if (kSimpleAllocator.get()) {
    parts.allocator =
        std::make_shared<SimpleAllocator>(parts.functions, parts.memory_properties, enabled.buffer_device_address);
  } else if (auto general =
                 GeneralAllocator::create(parts.functions, parts.memory_properties, enabled.buffer_device_address)) {
    parts.allocator = std::move(*general);
  } else {
    TAVIK_PANIC("Failed to create GPU allocator: {}", general.error().debug_text());
  }
  // Needs the function table set above, and creates its objects on the new device.
  create_bindless_objects(parts, probe.acceleration_structure, usable);

  // From here on the parameter is null, so any use of `instance` has to stand above this line.
  parts.instance = std::move(instance);
  parts.physical_device = physical_device;
  parts.properties = properties;
  parts.graphics_family_index = graphics_family_index;
  parts.enabled_extension_names = selection.enabled();
  // Alignments are copied only for usable features. The probe filled these structures only where
  // the extension exists, and a consumer can tell the absent case by the empty value.
  if (usable.ray_tracing_pipeline) parts.shader_group_base_alignment = probe.ray_tracing.shaderGroupBaseAlignment;
  if (usable.ray_tracing_pipeline || usable.ray_query) {
    parts.acceleration_structure_scratch_alignment =
        probe.acceleration_structure.minAccelerationStructureScratchOffsetAlignment;
  }
  if (usable.cluster_acceleration_structures)
    parts.cluster_scratch_alignment = probe.cluster.clusterScratchByteAlignment;
  // Records what later code may rely on. Where ray tracing is concerned the values come from
  // `usable`, so an accepted extension whose feature was ruled out is reported as absent.
  parts.extensions = DeviceExtensions{
      .synchronization2 = groups.synchronization2,
      .calibrated_timestamps = groups.calibrated_timestamps,
      .mesh_shader = groups.mesh_shader,
      .conservative_rasterization = groups.conservative_rasterization,
      .acceleration_structure = usable.ray_tracing_pipeline || usable.ray_query,
      .ray_tracing_pipeline = usable.ray_tracing_pipeline,
      .cluster_acceleration_structure = usable.cluster_acceleration_structures,
      .partitioned_acceleration_structure = usable.partitioned_acceleration_structures,
      .device_address_commands = found.device_address_commands,
      .opacity_micromap = usable.opacity_micromaps,
      .buffer_device_address = enabled.buffer_device_address,
      .mutable_descriptor_type = supported.mutable_descriptor.mutableDescriptorType == VK_TRUE,
      .image_format_list = choice.completion.image_format_list,
      .get_memory_requirements2 = groups.get_memory_requirements2,
      .push_descriptor = groups.push_descriptor,
      .storage_buffer_8bit_access = enabled.storage_buffer_8bit_access,
      .video_decode = false,
      .tensors = tensors_usable(supported),
      .data_graph = data_graph_usable(supported),
      .data_graph_optical_flow = supported.optical_flow.dataGraphOpticalFlow == VK_TRUE,
  };
  return std::shared_ptr<Device>(new Device(std::move(parts)));
}

// The removal handler is fetched through `instance_`, and members are initialized in their order
// of declaration, so `instance_` must be declared before it.
Device::Device(Parts parts)
    : instance_(std::move(parts.instance)),
      physical_device_(parts.physical_device),
      properties_(parts.properties),
      memory_properties_(parts.memory_properties),
      capabilities_(std::move(parts.capabilities)),
      driver_info_(std::move(parts.driver_info)),
      drm_node_(parts.drm_node),
      extensions_(parts.extensions),
      enabled_extension_names_(std::move(parts.enabled_extension_names)),
      format_support_(std::move(parts.format_support)),
      graphics_family_index_(parts.graphics_family_index),
      functions_(std::move(parts.functions)),
      device_removal_handler_(instance_->device_removal_handler()),
      immutable_samplers_(std::move(parts.immutable_samplers)),
      descriptor_pool_(std::move(parts.descriptor_pool)),
      cluster_scratch_alignment_(parts.cluster_scratch_alignment) {
  // Gathers what resource creation needs. The bindless registry is taken from the descriptor pool,
  // which is already in place, and the allocator moves in, so `parts` keeps no reference to it.
  resources_ = ResourceContext{
      .device = functions_,
      .allocator = std::move(parts.allocator),
      .bindless = bindless_registry(descriptor_pool_),
      .device_removal_handler = device_removal_handler_,
      .image_format_list = extensions_.image_format_list,
      .shader_group_base_alignment = parts.shader_group_base_alignment,
      .acceleration_structure_scratch_alignment = parts.acceleration_structure_scratch_alignment,
      .debug_names = instance_->has_debug_utils(),
      .max_storage_buffer_range = properties_.limits.maxStorageBufferRange,
      .creations = std::make_shared<CreationCounters>(),
  };
  // The version heap exists only with GPU resource validation. It is created through `resources_`
  // and handed to each queue, so it has to stand between the two.
  if (api::shader_logging::kShaderLogging.get().gpu_resource_validation) {
    version_heap_ = Buffer::create(resources_, api::shader_logging::kVersionHeapName,
                                   api::shader_logging::version_heap_size_in_bytes(kBindlessTableSize),
                                   {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage});
  }
  // Lives only during construction, so that every queue below asks the same table and queues on
  // one VkQueue end up with one lock.
  VkQueueLocks locks(*functions_);
  // Describes the queue at an index of a family. `parts.families` was not moved from, and `family`
  // must be a valid index into it.
  const auto queue_info = [&](std::uint32_t family, std::uint32_t index) {
    return QueueCreateInfo{
        .device = functions_,
        .device_removal_handler = device_removal_handler_,
        .vk_queue = locks.get(family, index),
        .family_index = family,
        .family_properties = parts.families[family],
        .limits = properties_.limits,
        .calibrated_timestamps = extensions_.calibrated_timestamps,
        .resources = resources_,
        .descriptor_pool = descriptor_pool_,
        .synchronization2 = extensions_.synchronization2,
        .mesh_shader = extensions_.mesh_shader,
        .gpu_log_info = api::shader_logging::kShaderLogging.get(),
        .version_heap = version_heap_,
        .timestamps = {.valid_bits = parts.families[family].timestampValidBits,
                       .period = properties_.limits.timestampPeriod,
                       .taken_late = timestamps_are_taken_late(driver_info_.driver_id)},
    };
  };
  const std::optional<std::uint32_t> transfer = parts.queue_families.transfer;
  if (!transfer) TAVIK_INFO(kDeviceLogTarget, "Using present queue for uploads");
  // Without a transfer family this is queue 0 of the graphics family, the same VkQueue that
  // `graphics_queue_` gets below. Both then receive the same lock from `locks`, which keeps their
  // submissions apart.
  upload_queue_ = std::make_shared<Queue>(queue_info(transfer.value_or(graphics_family_index_), 0));
  // Built on the upload queue and before the other queues, because each of those is given a clone
  // of it.
  resource_uploader_.emplace(
      api::ResourceUploaderOwner::make(std::static_pointer_cast<api::Queue>(upload_queue_),
                                       [](const api::Fence& fence) { return signalled_value(fence); }));
  if (const auto compute = parts.queue_families.compute) {
    // The bound is the count requested at device creation. A family with 8 queues yields indices 0
    // and 1; a higher index was never created and must not be fetched.
    for (std::uint32_t index = 0; index < parts.queue_families.compute_queue_count; ++index) {
      compute_queues_.push_back(
          std::make_shared<Queue>(queue_info(*compute, index), resource_uploader_->clone(), upload_queue_));
    }
  }
  graphics_queue_ =
      std::make_shared<Queue>(queue_info(graphics_family_index_, 0), resource_uploader_->clone(), upload_queue_);
}

// Takes things down in the reverse order of their dependencies, ending with the VkDevice. Where a
// leftover owner would outlive the device, `release_as_final_owner` stops the program.
Device::~Device() {
  // Nothing the GPU may still use can be destroyed, so the wait comes before everything else. If
  // it fails there is no valid way to go on.
  if (const VkResult result = functions_->vkDeviceWaitIdle(functions_->device); result != VK_SUCCESS) {
    tavik_panic("Failed to wait for GPU when dropping the device");
  }
  immutable_samplers_.reset();
  // The graphics and compute queues were given the upload queue and a clone of the uploader, so
  // they go first. Only then can the uploader and after it the upload queue be released by their
  // last owner.
  release_as_final_owner(graphics_queue_, "tavik_render_backend_vulkan::Queue");
  for (auto& queue : compute_queues_) release_as_final_owner(queue, "tavik_render_backend_vulkan::Queue");
  compute_queues_.clear();
  resource_uploader_.reset();
  release_as_final_owner(upload_queue_, "tavik_render_backend_vulkan::Queue");
  // The heap is a buffer with memory from the allocator, so it has to go before the allocator
  // does. The queues that received it are gone by now.
  version_heap_.reset();
  // The handler is notified while the device still holds it and the VkDevice still exists. The
  // device gives up its own reference next, as the debug messenger requires the last one when it
  // is destroyed.
  device_removal_handler_->on_device_removed();
  device_removal_handler_.reset();
  // The registry was obtained from the descriptor pool and would count as another owner of it, so
  // it is dropped before the pool's check.
  resources_.bindless.reset();
  release_as_final_owner(descriptor_pool_, "tavik_render_backend_vulkan::DescriptorPool");
  // Comes after everything that holds device memory, and just before the device, because freeing
  // memory blocks still needs a live VkDevice.
  release_as_final_owner(resources_.allocator, "tavik_render_backend_vulkan::MemoryAllocator");
  functions_->vkDestroyDevice(functions_->device, nullptr);
}

// Writes a missing driver version as None and a known one as Some(...), the same form the creation
// log uses.
std::string Device::debug_text() const {
  return fmt::format("Vulkan Device: {} {}", driver_info_.vendor,
                     driver_info_.version ? fmt::format("Some({})", *driver_info_.version) : std::string("None"));
}

}  // namespace tavik_render_backend_vulkan
