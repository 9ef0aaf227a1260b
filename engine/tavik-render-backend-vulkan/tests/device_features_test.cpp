// Device creation's choice of extensions and features on a recorded function
// table: the fake physical device lists the extensions a test names, reports
// every feature of the structures it knows and the limits a test sets.
// lavapipe has neither the device-address commands, the KHR micromaps nor
// cooperative matrices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "device_features.hpp"
#include "recorded_calls.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace api = tavik_render_backend_api;
using recorded::calls;
using recorded::record;

struct FakeDevice {
  std::uint32_t micromap_2_state_levels = 0;
  std::uint32_t micromap_4_state_levels = 0;
  VkShaderStageFlags cooperative_matrix_stages = 0;
  bool cooperative_matrix_feature = true;
};
FakeDevice& fake() {
  static FakeDevice device;
  return device;
}

std::vector<VkStructureType> chain_types(const void* head) {
  std::vector<VkStructureType> types;
  for (auto* s = static_cast<const VkBaseInStructure*>(head); s != nullptr; s = s->pNext) types.push_back(s->sType);
  return types;
}

void fake_properties(VkPhysicalDevice, VkPhysicalDeviceProperties2* properties) {
  for (auto* s = static_cast<VkBaseOutStructure*>(properties->pNext); s != nullptr; s = s->pNext) {
    if (s->sType == ext::kStructureTypeOpacityMicromapProperties) {
      auto* micromap = reinterpret_cast<ext::PhysicalDeviceOpacityMicromapPropertiesKHR*>(s);
      micromap->maxOpacity2StateSubdivisionLevel = fake().micromap_2_state_levels;
      micromap->maxOpacity4StateSubdivisionLevel = fake().micromap_4_state_levels;
    } else if (s->sType == ext::kStructureTypeCooperativeMatrixProperties) {
      reinterpret_cast<ext::PhysicalDeviceCooperativeMatrixPropertiesKHR*>(s)->cooperativeMatrixSupportedStages =
          fake().cooperative_matrix_stages;
    }
  }
}

// Every VkBool32 member after the header of a feature structure.
template <typename T>
void set_every_flag(VkBaseOutStructure* s) {
  auto* flags = reinterpret_cast<VkBool32*>(reinterpret_cast<std::byte*>(s) + offsetof(T, pNext) + sizeof(void*));
  for (std::size_t i = 0; i < (sizeof(T) - offsetof(T, pNext) - sizeof(void*)) / sizeof(VkBool32); ++i) {
    flags[i] = VK_TRUE;
  }
}

void fake_features(VkPhysicalDevice, VkPhysicalDeviceFeatures2* features) {
  features->features.shaderStorageImageReadWithoutFormat = VK_TRUE;
  for (auto* s = static_cast<VkBaseOutStructure*>(features->pNext); s != nullptr; s = s->pNext) {
    switch (static_cast<int>(s->sType)) {
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES:
        reinterpret_cast<VkPhysicalDeviceBufferDeviceAddressFeatures*>(s)->bufferDeviceAddress = VK_TRUE;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR: {
        auto* as = reinterpret_cast<VkPhysicalDeviceAccelerationStructureFeaturesKHR*>(s);
        as->accelerationStructure = VK_TRUE;
        as->descriptorBindingAccelerationStructureUpdateAfterBind = VK_TRUE;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR:
        reinterpret_cast<VkPhysicalDeviceRayQueryFeaturesKHR*>(s)->rayQuery = VK_TRUE;
        break;
      case ext::kStructureTypeDeviceAddressCommandsFeatures:
        reinterpret_cast<ext::PhysicalDeviceDeviceAddressCommandsFeaturesKHR*>(s)->deviceAddressCommands = VK_TRUE;
        break;
      case ext::kStructureTypeOpacityMicromapFeatures:
        reinterpret_cast<ext::PhysicalDeviceOpacityMicromapFeaturesKHR*>(s)->micromap = VK_TRUE;
        break;
      case ext::kStructureTypeCooperativeMatrixFeatures:
        reinterpret_cast<ext::PhysicalDeviceCooperativeMatrixFeaturesKHR*>(s)->cooperativeMatrix =
            fake().cooperative_matrix_feature ? VK_TRUE : VK_FALSE;
        break;
      case ext::kStructureTypeTensorFeatures: set_every_flag<ext::PhysicalDeviceTensorFeaturesARM>(s); break;
      case ext::kStructureTypeDataGraphFeatures: set_every_flag<ext::PhysicalDeviceDataGraphFeaturesARM>(s); break;
      case ext::kStructureTypeMaintenance5Features:
        set_every_flag<ext::PhysicalDeviceMaintenance5FeaturesKHR>(s);
        break;
      case ext::kStructureTypeDataGraphOpticalFlowFeatures:
        set_every_flag<ext::PhysicalDeviceDataGraphOpticalFlowFeaturesARM>(s);
        break;
      default: break;
    }
  }
}

// What device creation decides for one fake device.
struct Decision {
  std::vector<std::string> enabled_extensions;
  std::vector<VkStructureType> queried;
  std::vector<VkStructureType> enabled_chain;
  EnabledFeatures enabled;
  UsableFeatures usable;
  DeviceCapabilities capabilities;
};

void decide(std::vector<std::string> listed, Decision& out) {
  InstanceFunctions functions{};
  functions.vkGetPhysicalDeviceProperties2 = fake_properties;
  functions.vkGetPhysicalDeviceFeatures2 = fake_features;
  const auto physical_device = reinterpret_cast<VkPhysicalDevice>(0x10);
  ExtensionSelection selection(std::move(listed));
  Probe probe;
  read_properties(functions, physical_device, selection, probe);
  const AcceptedGroups groups = select_optional_extensions(selection, probe, false, false);
  FeatureStructs supported;
  query_features(functions, physical_device, groups, supported);
  const SupportedFeatures found = supported_features(supported, groups, probe);
  out.usable = usable_features(found, true);
  build_enabled_features(supported, groups, out.usable, out.enabled);
  out.enabled_extensions = selection.enabled();
  out.queried = chain_types(supported.core.pNext);
  out.enabled_chain = chain_types(out.enabled.s.core.pNext);
  out.capabilities = device_capabilities(found, out.usable);
}

bool holds(const std::vector<VkStructureType>& chain, VkStructureType type) {
  return std::ranges::find(chain, type) != chain.end();
}
bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

const std::vector<std::string> kRayQueryDevice = {
    VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME, VK_KHR_RAY_QUERY_EXTENSION_NAME};

std::vector<std::string> with(std::vector<std::string> names, std::initializer_list<const char*> more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

TEST(DeviceFeatureChoiceTest, MicromapsAreEnabledAndChainedOnlyOnADeviceThatListsThemWithDeepEnoughLevels) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    std::uint32_t levels;
    bool address_commands;
    bool micromaps;
  };
  const Case cases[] = {
      {"lavapipe-like", kRayQueryDevice, 12, false, false},
      {"both listed", with(kRayQueryDevice, {ext::kDeviceAddressCommandsName, ext::kOpacityMicromapName}), 12, true,
       true},
      {"subdivision below 8", with(kRayQueryDevice, {ext::kDeviceAddressCommandsName, ext::kOpacityMicromapName}), 7,
       true, false},
      {"no address commands", with(kRayQueryDevice, {ext::kOpacityMicromapName}), 12, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake() = {.micromap_2_state_levels = c.levels, .micromap_4_state_levels = c.levels};
    Decision d;
    decide(c.listed, d);
    EXPECT_EQ(holds(d.enabled_extensions, ext::kDeviceAddressCommandsName), c.address_commands);
    EXPECT_EQ(holds(d.queried, ext::kStructureTypeDeviceAddressCommandsFeatures), c.address_commands);
    EXPECT_EQ(holds(d.enabled_chain, ext::kStructureTypeDeviceAddressCommandsFeatures), c.address_commands);
    EXPECT_EQ(d.enabled.s.address_commands.deviceAddressCommands, c.address_commands ? VK_TRUE : VK_FALSE);

    EXPECT_EQ(holds(d.enabled_extensions, ext::kOpacityMicromapName), c.micromaps);
    EXPECT_EQ(holds(d.queried, ext::kStructureTypeOpacityMicromapFeatures), c.micromaps);
    EXPECT_EQ(holds(d.enabled_chain, ext::kStructureTypeOpacityMicromapFeatures), c.micromaps);
    EXPECT_EQ(d.enabled.s.opacity_micromap.micromap, c.micromaps ? VK_TRUE : VK_FALSE);
    EXPECT_EQ(d.usable.opacity_micromaps, c.micromaps);
    EXPECT_EQ(d.capabilities.supports_inline_opacity_micromaps, c.micromaps);
    EXPECT_EQ(d.capabilities.supports_pipeline_opacity_micromaps, c.micromaps);
    // Ray query itself is usable on every one of these devices.
    EXPECT_TRUE(d.usable.ray_query);
  }
}

TEST(DeviceFeatureChoiceTest, CooperativeMatricesAreOfferedWhenTheComputeStageHasThem) {
  struct Case {
    const char* name;
    bool listed;
    VkShaderStageFlags stages;
    bool feature;
    bool accepted;
    bool enabled;
  };
  const Case cases[] = {
      {"not listed", false, VK_SHADER_STAGE_COMPUTE_BIT, true, false, false},
      {"compute", true, VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, true, true, true},
      {"fragment only", true, VK_SHADER_STAGE_FRAGMENT_BIT, true, false, false},
      {"feature off", true, VK_SHADER_STAGE_COMPUTE_BIT, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake() = {.cooperative_matrix_stages = c.stages, .cooperative_matrix_feature = c.feature};
    Decision d;
    decide(c.listed ? std::vector<std::string>{ext::kCooperativeMatrixName} : std::vector<std::string>{}, d);
    EXPECT_EQ(holds(d.enabled_extensions, ext::kCooperativeMatrixName), c.accepted);
    EXPECT_EQ(holds(d.queried, ext::kStructureTypeCooperativeMatrixFeatures), c.accepted);
    EXPECT_EQ(holds(d.enabled_chain, ext::kStructureTypeCooperativeMatrixFeatures), c.enabled);
    EXPECT_EQ(d.enabled.s.cooperative_matrix.cooperativeMatrix, c.enabled ? VK_TRUE : VK_FALSE);
    EXPECT_EQ(d.enabled.s.cooperative_matrix.cooperativeMatrixRobustBufferAccess, VK_FALSE);
  }
}

TEST(DeviceFeatureChoiceTest, TensorAndDataGraphGroupsAreChainedOnlyWhenListedWhole) {
  const std::vector<std::string> every = {ext::kTensorsName, ext::kDataGraphName,
                                          VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME, ext::kMaintenance5Name,
                                          ext::kDataGraphOpticalFlowName};
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    bool data_graph;
    bool others;
  };
  const Case cases[] = {
      {"none listed", {}, false, false},
      {"all listed", every, true, true},
      {"data graph without maintenance5",
       {ext::kTensorsName, ext::kDataGraphName, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
        ext::kDataGraphOpticalFlowName},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake() = {};
    Decision d;
    decide(c.listed, d);
    EXPECT_EQ(holds(d.enabled_extensions, ext::kDataGraphName), c.data_graph);
    EXPECT_EQ(holds(d.enabled_extensions, ext::kMaintenance5Name), c.data_graph);
    for (VkStructureType type : {ext::kStructureTypeDataGraphFeatures, ext::kStructureTypeMaintenance5Features}) {
      EXPECT_EQ(holds(d.queried, type), c.data_graph);
      EXPECT_EQ(holds(d.enabled_chain, type), c.data_graph);
    }
    EXPECT_EQ(d.enabled.s.data_graph.dataGraph, c.data_graph ? VK_TRUE : VK_FALSE);
    EXPECT_EQ(d.enabled.s.data_graph.dataGraphShaderModule, c.data_graph ? VK_TRUE : VK_FALSE);
    EXPECT_EQ(d.enabled.s.data_graph.dataGraphUpdateAfterBind, VK_FALSE);
    EXPECT_EQ(d.enabled.s.maintenance5.maintenance5, c.data_graph ? VK_TRUE : VK_FALSE);

    for (const char* name : {ext::kTensorsName, ext::kDataGraphOpticalFlowName}) {
      EXPECT_EQ(holds(d.enabled_extensions, name), c.others) << name;
    }
    for (VkStructureType type : {ext::kStructureTypeTensorFeatures, ext::kStructureTypeDataGraphOpticalFlowFeatures}) {
      EXPECT_EQ(holds(d.queried, type), c.others) << type;
      EXPECT_EQ(holds(d.enabled_chain, type), c.others) << type;
    }
    // Of the tensor features only shader access and the tensors themselves.
    const auto& tensors = d.enabled.s.tensors;
    const std::vector<VkBool32> tensor_flags = {tensors.tensorNonPacked,
                                                tensors.shaderTensorAccess,
                                                tensors.shaderStorageTensorArrayDynamicIndexing,
                                                tensors.shaderStorageTensorArrayNonUniformIndexing,
                                                tensors.descriptorBindingStorageTensorUpdateAfterBind,
                                                tensors.tensors};
    const std::vector<VkBool32> expected_tensor_flags =
        c.others ? std::vector<VkBool32>{0, 1, 0, 0, 0, 1} : std::vector<VkBool32>(6, 0);
    EXPECT_EQ(tensor_flags, expected_tensor_flags);
    EXPECT_EQ(d.enabled.s.optical_flow.dataGraphOpticalFlow, c.others ? VK_TRUE : VK_FALSE);
  }
}

using ext::ComponentTypeKHR;
using ext::ScopeKHR;
std::vector<ext::CooperativeMatrixPropertiesKHR>& reported_shapes() {
  static std::vector<ext::CooperativeMatrixPropertiesKHR> shapes;
  return shapes;
}
VkResult fake_shapes(VkPhysicalDevice, std::uint32_t* count, ext::CooperativeMatrixPropertiesKHR* entries) {
  record("shapes {}", entries == nullptr ? "count" : "fill");
  if (entries == nullptr) {
    *count = static_cast<std::uint32_t>(reported_shapes().size());
    return VK_SUCCESS;
  }
  for (std::uint32_t i = 0; i < *count; ++i) {
    EXPECT_EQ(entries[i].sType, ext::kStructureTypeCooperativeMatrixEntry);
    entries[i] = reported_shapes()[i];
  }
  return VK_SUCCESS;
}
VkResult failing_shapes(VkPhysicalDevice, std::uint32_t*, ext::CooperativeMatrixPropertiesKHR*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

ext::CooperativeMatrixPropertiesKHR shape(std::uint32_t m, std::uint32_t n, std::uint32_t k, ComponentTypeKHR ab,
                                          ComponentTypeKHR c, ScopeKHR scope) {
  ext::CooperativeMatrixPropertiesKHR entry;
  entry.MSize = m;
  entry.NSize = n;
  entry.KSize = k;
  entry.AType = entry.BType = ab;
  entry.CType = entry.ResultType = c;
  entry.scope = scope;
  return entry;
}

TEST(CooperativeMatrixQueryTest, ShapesAreConvertedInOrderAndUndescribableOnesDropped) {
  using Type = api::CooperativeMatrixComponentType;
  using Scope = api::CooperativeMatrixScope;
  reported_shapes() = {
      shape(16, 16, 16, ComponentTypeKHR::Float16, ComponentTypeKHR::Float32, ScopeKHR::Subgroup),
      shape(8, 8, 8, ComponentTypeKHR::Float64, ComponentTypeKHR::Float64, ScopeKHR::Subgroup),
      shape(16, 8, 32, ComponentTypeKHR::Sint8, ComponentTypeKHR::Sint32, ScopeKHR::Workgroup),
      shape(16, 16, 16, ComponentTypeKHR::Float16, ComponentTypeKHR::Float16, ScopeKHR::Device),
      shape(32, 8, 16, ComponentTypeKHR::Uint8, ComponentTypeKHR::Uint32, ScopeKHR::Subgroup),
      shape(16, 16, 16, ComponentTypeKHR::Sint64, ComponentTypeKHR::Sint64, ScopeKHR::Subgroup),
  };
  calls().clear();
  const auto configs = cooperative_matrix_configs(fake_shapes, reinterpret_cast<VkPhysicalDevice>(0x10));
  ASSERT_TRUE(configs.has_value());
  EXPECT_EQ(calls(), (std::vector<std::string>{"shapes count", "shapes fill"}));
  const std::vector<api::CooperativeMatrixConfig> expected = {
      {16, 16, 16, Type::Float16, Type::Float16, Type::Float32, Type::Float32, Scope::Subgroup},
      {16, 8, 32, Type::Sint8, Type::Sint8, Type::Sint32, Type::Sint32, Scope::Workgroup},
      {32, 8, 16, Type::Uint8, Type::Uint8, Type::Uint32, Type::Uint32, Scope::Subgroup},
  };
  EXPECT_EQ(*configs, expected);

  DeviceCapabilities caps;
  caps.supported_cooperative_matrix_configs = *configs;
  EXPECT_TRUE(caps.supports_shader_features(api::ShaderFeatureFlags::CooperativeMatrix, expected[1]));

  const auto failed = cooperative_matrix_configs(failing_shapes, reinterpret_cast<VkPhysicalDevice>(0x10));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), VK_ERROR_OUT_OF_HOST_MEMORY);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
