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

// What the fake device reports, apart from its extension list. The defaults describe a device with
// no micromap levels and no shader stage for cooperative matrices.
struct FakeDevice {
  std::uint32_t micromap_2_state_levels = 0;
  std::uint32_t micromap_4_state_levels = 0;
  VkShaderStageFlags cooperative_matrix_stages = 0;
  bool cooperative_matrix_feature = true;
};
// The fakes below are called through Vulkan function pointers that have no room for a context, so
// their settings live in this static. It keeps its values from one test to the next, and each case
// assigns it anew before calling decide.
FakeDevice& fake() {
  static FakeDevice device;
  return device;
}

// Follows the pNext links and returns the structure types in chain order. It relies on each
// structure starting with sType and pNext, as Vulkan's extensible structures do; a null head gives
// an empty list.
std::vector<VkStructureType> chain_types(const void* head) {
  std::vector<VkStructureType> types;
  for (auto* s = static_cast<const VkBaseInStructure*>(head); s != nullptr; s = s->pNext) types.push_back(s->sType);
  return types;
}

// Fills in the limits of the two structures the tests care about and leaves the rest as the caller
// set them, including the core properties. A limit therefore reaches the caller only if the caller
// chained the structure for it.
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
  // The flags start right behind the pNext pointer, and their number follows from the size of T.
  // With 8-byte pointers a 24-byte structure gives (24 - 8 - 8) / 4 = 2 flags. Where T has an odd
  // number of flags the last write lands in its tail padding, still inside the structure. T must
  // hold nothing but VkBool32 members after its header, or other members would be overwritten.
  auto* flags = reinterpret_cast<VkBool32*>(reinterpret_cast<std::byte*>(s) + offsetof(T, pNext) + sizeof(void*));
  for (std::size_t i = 0; i < (sizeof(T) - offsetof(T, pNext) - sizeof(void*)) / sizeof(VkBool32); ++i) {
    flags[i] = VK_TRUE;
  }
}

// Answers a feature query by walking the chain the caller built, so a feature is reported only for
// a structure that was chained. The cases that set every flag let the tests see which of the
// offered features device creation then leaves off.
void fake_features(VkPhysicalDevice, VkPhysicalDeviceFeatures2* features) {
  features->features.shaderStorageImageReadWithoutFormat = VK_TRUE;
  for (auto* s = static_cast<VkBaseOutStructure*>(features->pNext); s != nullptr; s = s->pNext) {
    switch (static_cast<int>(s->sType)) {
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES:
        reinterpret_cast<VkPhysicalDeviceBufferDeviceAddressFeatures*>(s)->bufferDeviceAddress = VK_TRUE;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES:
        set_every_flag<VkPhysicalDeviceShaderFloat16Int8Features>(s);
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_EXTENDED_TYPES_FEATURES:
        set_every_flag<VkPhysicalDeviceShaderSubgroupExtendedTypesFeatures>(s);
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES:
        set_every_flag<VkPhysicalDevice8BitStorageFeatures>(s);
        break;
      // Two features are set by name here; the other members of the structure keep the caller's
      // values.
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
        // The only feature a test can switch off. It separates a device that lists the extension
        // from one that also supports the feature.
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
      // Structures without a case pass through unchanged. The timeline-semaphore and
      // descriptor-indexing ones are among them, and the Vulkan 1.1 test still expects them in the
      // enabled chain.
      default: break;
    }
  }
}

// What device creation decides for one fake device.
struct Decision {
  // Copied from the selection after the choice is made, in the selection's order, which the Vulkan
  // 1.1 test compares exactly.
  std::vector<std::string> enabled_extensions;
  // The types chained for the feature query, against those chained for device creation in the next
  // member. A type in the first and not in the second was asked about and then turned down.
  std::vector<VkStructureType> queried;
  std::vector<VkStructureType> enabled_chain;
  DeviceChoice choice;
  // This and the next member are references into the choice of the same object. A copied Decision
  // would still refer to the choice of the one it was copied from, so decide fills an object of
  // the caller instead of returning one.
  const EnabledFeatures& enabled = choice.enabled;
  const UsableFeatures& usable = choice.usable;
  DeviceCapabilities capabilities;
};

// The extensions every device must list besides those a case adds.
const std::vector<std::string> kAlwaysRequired = {VK_KHR_DRAW_INDIRECT_COUNT_EXTENSION_NAME,
                                                  VK_KHR_SHADER_DRAW_PARAMETERS_EXTENSION_NAME};

// Runs the steps of device creation that pick extensions and features, without creating a device.
// The order matters: the properties are read into the probe before the choice takes it, and both
// steps work on one selection, whose enabled list is read after them. The outputs are filled even
// when the choice fails, so callers look at the returned value first.
std::expected<void, std::string> decide(std::vector<std::string> listed, Decision& out,
                                        Version version = Version{1, 3, 0}) {
  InstanceFunctions functions{};
  functions.vkGetPhysicalDeviceProperties2 = fake_properties;
  functions.vkGetPhysicalDeviceFeatures2 = fake_features;
  // A made-up handle that is handed on to the fakes, which ignore it.
  const auto physical_device = reinterpret_cast<VkPhysicalDevice>(0x10);
  // Added here so that a case lists just what it is about; a device lacking these two is not
  // covered by these tests.
  listed.insert(listed.end(), kAlwaysRequired.begin(), kAlwaysRequired.end());
  ExtensionSelection selection(std::move(listed));
  Probe probe;
  read_properties(functions, physical_device, selection, probe);
  auto chosen = choose_device_features(functions, physical_device, version, {}, {.ray_tracing = true}, selection, probe,
                                       out.choice);
  out.enabled_extensions = selection.enabled();
  out.queried = chain_types(out.choice.supported.core.pNext);
  out.enabled_chain = chain_types(out.enabled.s.core.pNext);
  out.capabilities = device_capabilities(out.choice.found, out.usable);
  return chosen;
}

// A linear search; the overload below does the same for extension names.
bool holds(const std::vector<VkStructureType>& chain, VkStructureType type) {
  return std::ranges::find(chain, type) != chain.end();
}
bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// The base list for the micromap cases: what is needed for ray queries to be usable, with nothing
// about micromaps or device addresses in it.
const std::vector<std::string> kRayQueryDevice = {
    VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME, VK_KHR_RAY_QUERY_EXTENSION_NAME};

// Takes the names by value, so the shared base list is not changed by a case that extends it.
std::vector<std::string> with(std::vector<std::string> names, std::initializer_list<const char*> more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// Micromaps need three things at once: their own extension, the device-address commands and
// subdivision levels of at least 8. Each of the last two cases takes one of them away. The address
// commands do not depend on micromaps in turn and stay enabled when the levels are too low.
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
    // Both limits get the same value, so these cases do not tell which of the two is the deciding
    // one. The members not named go back to their defaults.
    fake() = {.micromap_2_state_levels = c.levels, .micromap_4_state_levels = c.levels};
    Decision d;
    ASSERT_TRUE(decide(c.listed, d).has_value());
    // Each decision is checked in four places that have to agree: the enabled extension, the
    // structure in the query, the structure in the chain for creation and the flag inside it.
    EXPECT_EQ(holds(d.enabled_extensions, ext::kDeviceAddressCommandsName), c.address_commands);
    EXPECT_EQ(holds(d.queried, ext::kStructureTypeDeviceAddressCommandsFeatures), c.address_commands);
    EXPECT_EQ(holds(d.enabled_chain, ext::kStructureTypeDeviceAddressCommandsFeatures), c.address_commands);
    EXPECT_EQ(d.enabled.s.address_commands.deviceAddressCommands, c.address_commands ? VK_TRUE : VK_FALSE);

    EXPECT_EQ(holds(d.enabled_extensions, ext::kOpacityMicromapName), c.micromaps);
    // With levels of 7 the structure must be missing from the query as well: the limit rules the
    // extension out before any feature is asked for.
    EXPECT_EQ(holds(d.queried, ext::kStructureTypeOpacityMicromapFeatures), c.micromaps);
    EXPECT_EQ(holds(d.enabled_chain, ext::kStructureTypeOpacityMicromapFeatures), c.micromaps);
    EXPECT_EQ(d.enabled.s.opacity_micromap.micromap, c.micromaps ? VK_TRUE : VK_FALSE);
    // The same answer must reach the usable features and both capabilities, which are derived from
    // them in decide.
    EXPECT_EQ(d.usable.opacity_micromaps, c.micromaps);
    EXPECT_EQ(d.capabilities.supports_inline_opacity_micromaps, c.micromaps);
    EXPECT_EQ(d.capabilities.supports_pipeline_opacity_micromaps, c.micromaps);
    // Ray query itself is usable on every one of these devices.
    EXPECT_TRUE(d.usable.ray_query);
  }
}

// Two checks follow one another. The extension is accepted if it is listed and the compute stage
// is among the supported ones, and only then is its feature queried; the structure is chained for
// creation if that feature is reported. The case with the feature off passes the first check and
// fails the second, so its extension stays enabled while nothing is chained.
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
    // The extension is the one thing added to the two that are always listed; ray queries are not
    // available on this device, and the choice must succeed all the same.
    ASSERT_TRUE(decide(c.listed ? std::vector<std::string>{ext::kCooperativeMatrixName} : std::vector<std::string>{}, d)
                    .has_value());
    EXPECT_EQ(holds(d.enabled_extensions, ext::kCooperativeMatrixName), c.accepted);
    EXPECT_EQ(holds(d.queried, ext::kStructureTypeCooperativeMatrixFeatures), c.accepted);
    EXPECT_EQ(holds(d.enabled_chain, ext::kStructureTypeCooperativeMatrixFeatures), c.enabled);
    EXPECT_EQ(d.enabled.s.cooperative_matrix.cooperativeMatrix, c.enabled ? VK_TRUE : VK_FALSE);
    // The fake does not report robust access, and it must stay off even where the matrices
    // themselves are on.
    EXPECT_EQ(d.enabled.s.cooperative_matrix.cooperativeMatrixRobustBufferAccess, VK_FALSE);
  }
}

// The data graph needs its whole group of extensions, maintenance5 among them, while tensors and
// optical flow are judged apart from it. Without maintenance5 the data graph is dropped although
// its own extension is listed, and the other two are still enabled.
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
    ASSERT_TRUE(decide(c.listed, d).has_value());
    EXPECT_EQ(holds(d.enabled_extensions, ext::kDataGraphName), c.data_graph);
    // Maintenance5 is expected exactly where the data graph is. In the last case it is not listed
    // at all.
    EXPECT_EQ(holds(d.enabled_extensions, ext::kMaintenance5Name), c.data_graph);
    for (VkStructureType type : {ext::kStructureTypeDataGraphFeatures, ext::kStructureTypeMaintenance5Features}) {
      EXPECT_EQ(holds(d.queried, type), c.data_graph);
      EXPECT_EQ(holds(d.enabled_chain, type), c.data_graph);
    }
    EXPECT_EQ(d.enabled.s.data_graph.dataGraph, c.data_graph ? VK_TRUE : VK_FALSE);
    EXPECT_EQ(d.enabled.s.data_graph.dataGraphShaderModule, c.data_graph ? VK_TRUE : VK_FALSE);
    // The fake offers every data-graph flag, so this one being off shows that the wanted flags are
    // picked one by one and not copied from the answer.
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
    // The order of this list is the order of the expected values below: shader access is the
    // second entry and the tensors are the last.
    const std::vector<VkBool32> tensor_flags = {tensors.tensorNonPacked,
                                                tensors.shaderTensorAccess,
                                                tensors.shaderStorageTensorArrayDynamicIndexing,
                                                tensors.shaderStorageTensorArrayNonUniformIndexing,
                                                tensors.descriptorBindingStorageTensorUpdateAfterBind,
                                                tensors.tensors};
    // The fake reports all six as supported, so the four zeros are features that were offered and
    // not taken.
    const std::vector<VkBool32> expected_tensor_flags =
        c.others ? std::vector<VkBool32>{0, 1, 0, 0, 0, 1} : std::vector<VkBool32>(6, 0);
    EXPECT_EQ(tensor_flags, expected_tensor_flags);
    EXPECT_EQ(d.enabled.s.optical_flow.dataGraphOpticalFlow, c.others ? VK_TRUE : VK_FALSE);
  }
}

// Features that became core in Vulkan 1.2 have to come from extensions on a 1.1 device. Some of
// those extensions are required and their absence is an error; the others are optional and their
// absence only leaves features off.
TEST(DeviceFeatureChoiceTest, AVulkan11DeviceGetsTheCoreFeaturesOf12ThroughExtensions) {
  const std::vector<std::string> optional = {
      VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME, VK_KHR_SHADER_FLOAT16_INT8_EXTENSION_NAME,
      VK_KHR_SHADER_SUBGROUP_EXTENDED_TYPES_EXTENSION_NAME, VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME};
  const std::vector<std::string> required = {
      VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME, VK_KHR_TIMELINE_SEMAPHORE_EXTENSION_NAME,
      VK_KHR_SPIRV_1_4_EXTENSION_NAME,           VK_KHR_SHADER_FLOAT_CONTROLS_EXTENSION_NAME,
      VK_KHR_VULKAN_MEMORY_MODEL_EXTENSION_NAME, VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
      VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME, VK_KHR_SEPARATE_DEPTH_STENCIL_LAYOUTS_EXTENSION_NAME};
  // The first list is taken by value and extended, so the lists joined in the cases stay as they
  // are.
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // One missing extension is enough to fail the choice, even with all the optional ones listed.
  std::vector<std::string> without_timeline = required;
  std::erase(without_timeline, VK_KHR_TIMELINE_SEMAPHORE_EXTENSION_NAME);
  // The structures tied to the optional extensions. On 1.2 they are chained without them, on 1.1
  // only with them.
  const std::vector<VkStructureType> completed = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES,
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES,
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_EXTENDED_TYPES_FEATURES};
  struct Case {
    const char* name;
    Version version;
    std::vector<std::string> listed;
    std::vector<std::string> enabled;  // after the two always required
    bool completed_features;
    // True for the 1.2 device alone. No case lists an extension for 8-bit storage, so a 1.1 device
    // has no way to it here.
    bool storage8;
    std::string error;
  };
  // The 1.2 device lists every one of the extensions and must enable none of them, because the
  // version already brings the features. The 1.1 device with the same list must enable them all.
  const Case cases[] = {
      {"1.2 device", {1, 2, 0}, join(optional, required), {}, true, true, ""},
      {"1.1 device with every extension",
       {1, 1, 0},
       join(optional, required),
       join(optional, required),
       true,
       false,
       ""},
      {"1.1 device with the required ones", {1, 1, 0}, required, required, false, false, ""},
      {"1.1 device without timeline semaphores",
       {1, 1, 0},
       join(optional, without_timeline),
       {},
       false,
       false,
       "Unsupported extension \"VK_KHR_timeline_semaphore\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake() = {};
    Decision d;
    const auto chosen = decide(c.listed, d, c.version);
    // A refused device has no choice worth checking, so the case ends after the message. Only its
    // beginning is compared, which leaves the rest of the text free to change.
    if (!c.error.empty()) {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_TRUE(chosen.error().starts_with(c.error)) << chosen.error();
      continue;
    }
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    // Compared as whole lists, so the order counts too: first the two that every device needs,
    // then the optional ones before the required ones. They are listed the other way round, with
    // the two at the end, so the order comes from the choice and not from the device.
    EXPECT_EQ(d.enabled_extensions, join(kAlwaysRequired, c.enabled));
    for (VkStructureType type : completed) {
      EXPECT_EQ(holds(d.queried, type), c.completed_features) << type;
      EXPECT_EQ(holds(d.enabled_chain, type), c.completed_features) << type;
    }
    EXPECT_EQ(d.enabled.buffer_device_address, c.completed_features);
    EXPECT_EQ(d.enabled.s.float16_int8.shaderFloat16, c.completed_features ? VK_TRUE : VK_FALSE);
    // The image format list has no feature structure to look for in a chain, so it is checked
    // through the choice itself.
    EXPECT_EQ(d.choice.completion.image_format_list, c.completed_features);
    EXPECT_EQ(holds(d.queried, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES), c.storage8);
    EXPECT_EQ(holds(d.enabled_chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES), c.storage8);
    EXPECT_EQ(d.enabled.storage_buffer_8bit_access, c.storage8);
    // The structures every device gets, extension-backed below 1.2.
    for (VkStructureType type : {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES,
                                 VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES,
                                 VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES,
                                 VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES,
                                 VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SEPARATE_DEPTH_STENCIL_LAYOUTS_FEATURES}) {
      EXPECT_TRUE(holds(d.enabled_chain, type)) << type;
    }
  }
}

// A device-level table whose entry points answer with their own names.
template <const char* Name>
VkResult named_semaphore_wait(VkDevice, const VkSemaphoreWaitInfo*, std::uint64_t) {
  // The name is a template argument, so each instantiation is a separate function that records
  // which entry point was reached.
  record("{}", Name);
  return VK_SUCCESS;
}
template <const char* Name>
VkDeviceAddress named_address(VkDevice, const VkBufferDeviceAddressInfo*) {
  record("{}", Name);
  return 0;
}
// Named arrays and not literals, because a string literal cannot be a template argument while an
// array with static storage can.
constexpr char kWaitSemaphores[] = "vkWaitSemaphores";
constexpr char kWaitSemaphoresKhr[] = "vkWaitSemaphoresKHR";
constexpr char kAddress[] = "vkGetBufferDeviceAddress";
constexpr char kAddressKhr[] = "vkGetBufferDeviceAddressKHR";
constexpr char kSignal[] = "vkSignalSemaphoreKHR";
constexpr char kCounter[] = "vkGetSemaphoreCounterValueKHR";
constexpr char kIndirectCount[] = "vkCmdDrawIndexedIndirectCountKHR";

// Answers the KHR names of five entry points and null for anything else, the core names included.
// A loader that asked for a core name would get null and fail the comparisons in the test.
PFN_vkVoidFunction fake_device_proc_addr(VkDevice, const char* name) {
  const std::string_view n(name);
  if (n == kWaitSemaphoresKhr) return reinterpret_cast<PFN_vkVoidFunction>(&named_semaphore_wait<kWaitSemaphoresKhr>);
  if (n == kAddressKhr) return reinterpret_cast<PFN_vkVoidFunction>(&named_address<kAddressKhr>);
  // Only the address of these is compared.
  if (n == kSignal) return reinterpret_cast<PFN_vkVoidFunction>(&named_address<kSignal>);
  if (n == kCounter) return reinterpret_cast<PFN_vkVoidFunction>(&named_address<kCounter>);
  if (n == kIndirectCount) return reinterpret_cast<PFN_vkVoidFunction>(&named_address<kIndirectCount>);
  return nullptr;
}

// The table starts with the core entry points, as if loaded before, and the aliases must replace
// them. The buffer address is the exception: it is replaced only when the feature is enabled, and
// otherwise the earlier pointer has to survive.
TEST(DeviceFeatureChoiceTest, Vulkan11DevicesCallTheExtensionEntryPointsOfWhatBecameCoreIn12) {
  InstanceFunctions instance{};
  instance.vkGetDeviceProcAddr = fake_device_proc_addr;
  for (const bool buffer_device_address : {false, true}) {
    SCOPED_TRACE(buffer_device_address);
    DeviceFunctions table{};
    table.vkWaitSemaphores = &named_semaphore_wait<kWaitSemaphores>;
    table.vkGetBufferDeviceAddress = &named_address<kAddress>;
    // The device handle is another made-up number that the fake ignores.
    load_vulkan_1_1_aliases(instance, reinterpret_cast<VkDevice>(0x20), buffer_device_address, table);
    calls().clear();
    // Both entry points are called through the table, and the names they record tell which
    // function each slot now holds.
    table.vkWaitSemaphores(table.device, nullptr, 0);
    table.vkGetBufferDeviceAddress(table.device, nullptr);
    EXPECT_EQ(calls(), (std::vector<std::string>{kWaitSemaphoresKhr, buffer_device_address ? kAddressKhr : kAddress}));
    // The remaining three are compared by address and not called: their fakes have another
    // signature than the slot, and calling a function through a pointer of the wrong type is
    // undefined.
    EXPECT_EQ(reinterpret_cast<PFN_vkVoidFunction>(table.vkSignalSemaphore),
              reinterpret_cast<PFN_vkVoidFunction>(&named_address<kSignal>));
    EXPECT_EQ(reinterpret_cast<PFN_vkVoidFunction>(table.vkGetSemaphoreCounterValue),
              reinterpret_cast<PFN_vkVoidFunction>(&named_address<kCounter>));
    EXPECT_EQ(reinterpret_cast<PFN_vkVoidFunction>(table.vkCmdDrawIndexedIndirectCount),
              reinterpret_cast<PFN_vkVoidFunction>(&named_address<kIndirectCount>));
  }
}

using ext::ComponentTypeKHR;
using ext::ScopeKHR;
// The shapes that the fake query hands out, kept in a static for the same reason as the fake
// device's settings.
std::vector<ext::CooperativeMatrixPropertiesKHR>& reported_shapes() {
  static std::vector<ext::CooperativeMatrixPropertiesKHR> shapes;
  return shapes;
}
// Follows Vulkan's two-call pattern: without an array it stores the number of entries, and with
// one it fills as many as the caller's count says. That count must not exceed the number of
// reported shapes, which holds when it is passed back unchanged from the first call.
VkResult fake_shapes(VkPhysicalDevice, std::uint32_t* count, ext::CooperativeMatrixPropertiesKHR* entries) {
  record("shapes {}", entries == nullptr ? "count" : "fill");
  if (entries == nullptr) {
    *count = static_cast<std::uint32_t>(reported_shapes().size());
    return VK_SUCCESS;
  }
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Checked before the entry is overwritten: the caller has to set the type of each array
    // element itself, as Vulkan requires for arrays it fills.
    EXPECT_EQ(entries[i].sType, ext::kStructureTypeCooperativeMatrixEntry);
    entries[i] = reported_shapes()[i];
  }
  return VK_SUCCESS;
}
// Fails on the first call already and leaves the count untouched, so the caller must not go on to
// use it.
VkResult failing_shapes(VkPhysicalDevice, std::uint32_t*, ext::CooperativeMatrixPropertiesKHR*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Builds an entry in which A and B share one component type and C and the result share another,
// which is enough for the shapes below. Members not set here keep the defaults of the type.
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

// Three of the six shapes cannot be expressed in the api and must disappear: two for their 64-bit
// component types and one for its device scope. They stand between the others, so the test also
// shows that the rest keep their order and that a dropped shape does not end the conversion.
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
  // The size is asked for once and the array is filled once.
  EXPECT_EQ(calls(), (std::vector<std::string>{"shapes count", "shapes fill"}));
  const std::vector<api::CooperativeMatrixConfig> expected = {
      {16, 16, 16, Type::Float16, Type::Float16, Type::Float32, Type::Float32, Scope::Subgroup},
      {16, 8, 32, Type::Sint8, Type::Sint8, Type::Sint32, Type::Sint32, Scope::Workgroup},
      {32, 8, 16, Type::Uint8, Type::Uint8, Type::Uint32, Type::Uint32, Scope::Subgroup},
  };
  EXPECT_EQ(*configs, expected);

  // The converted list is used as a device's capabilities would use it: a shape that was reported
  // must then be found as supported.
  DeviceCapabilities caps;
  caps.supported_cooperative_matrix_configs = *configs;
  EXPECT_TRUE(caps.supports_shader_features(api::ShaderFeatureFlags::CooperativeMatrix, expected[1]));

  // The Vulkan result of a failed query is passed on as the error, so a caller can tell a failure
  // from a device that has no shapes.
  const auto failed = cooperative_matrix_configs(failing_shapes, reinterpret_cast<VkPhysicalDevice>(0x10));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), VK_ERROR_OUT_OF_HOST_MEMORY);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
