// A stand-in for the XeSS runtime: every entry point the loader resolves;
// those the engine calls record what they receive in `FakeXessState`, the
// others answer success. `xessGetVersion` reports 1.3.2. Built once complete
// and once without `xessVKExecute`.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fake_vulkan_work.hpp"
#include "fake_xess.hpp"

using tavik_upscaling::testing::FakeXessState;

namespace {

FakeXessState& state() {
  static FakeXessState fake;
  return fake;
}

int context_token;

struct Size {
  std::uint32_t width, height;
};

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_ENTRY(name) \
  FAKE_EXPORT std::int32_t name() { return 0; }

struct FakeVersion {
  std::uint16_t major, minor, patch, reserved;
};
FAKE_EXPORT FakeXessState* fake_xess_state() { return &state(); }

FAKE_EXPORT std::int32_t xessVKCreateContext(std::uint64_t instance, std::uint64_t physical, std::uint64_t device,
                                             void** context) {
  FakeXessState& fake = state();
  fake.calls.push_back("xessVKCreateContext");
  fake.vk_objects[0] = instance;
  fake.vk_objects[1] = physical;
  fake.vk_objects[2] = device;
  if (fake.create_code != 0) return fake.create_code;
  *context = &context_token;
  fake.context = &context_token;
  return 0;
}
FAKE_EXPORT std::int32_t xessSetVelocityScale(void*, float x, float y) {
  state().calls.push_back("xessSetVelocityScale");
  state().velocity_scale[0] = x;
  state().velocity_scale[1] = y;
  return state().velocity_scale_code;
}
FAKE_EXPORT std::int32_t xessSetJitterScale(void*, float x, float y) {
  state().calls.push_back("xessSetJitterScale");
  state().jitter_scale[0] = x;
  state().jitter_scale[1] = y;
  return 0;
}
FAKE_EXPORT std::int32_t xessSetLoggingCallback(void*, std::int32_t level, void* callback) {
  state().calls.push_back("xessSetLoggingCallback");
  state().logging_level = level;
  state().logging_callback = callback;
  return 0;
}
FAKE_EXPORT std::int32_t xessGetIntelXeFXVersion(void*, std::uint16_t* version) {
  state().calls.push_back("xessGetIntelXeFXVersion");
  version[0] = 1;
  return 0;
}
FAKE_EXPORT std::int32_t xessGetProperties(void*, const Size*, void*) {
  state().calls.push_back("xessGetProperties");
  return 0;
}
FAKE_EXPORT std::int32_t xessIsOptimalDriver(void*) {
  state().calls.push_back("xessIsOptimalDriver");
  return state().optimal_driver_code;
}
// The optimal input is the output divided by 1.5, as the quality 104 would.
FAKE_EXPORT std::int32_t xessGetOptimalInputResolution(void*, const Size* output, std::uint32_t quality, Size* optimal,
                                                       Size* minimum, Size* maximum) {
  state().calls.push_back("xessGetOptimalInputResolution");
  state().queried_quality = quality;
  *optimal = {output->width * 2 / 3, output->height * 2 / 3};
  *minimum = {1, 1};
  *maximum = *output;
  return 0;
}
FAKE_EXPORT std::int32_t xessVKInit(void*, const void* params) {
  state().calls.push_back("xessVKInit");
  const auto* bytes = static_cast<const std::uint8_t*>(params);
  state().init_params.assign(bytes, bytes + 64);
  return 0;
}
FAKE_EXPORT std::int32_t xessDestroyContext(void* context) {
  state().calls.push_back(context == &context_token ? "xessDestroyContext" : "xessDestroyContext(unknown)");
  return state().destroy_code;
}

FAKE_EXPORT std::int32_t xessGetVersion(FakeVersion* version) {
  *version = {1, 3, 2, 0};
  return 0;
}
namespace {

// The answers' storage: the name lists as C strings, the feature chain.
struct Requirements {
  std::vector<const char*> instance_names;
  std::vector<const char*> device_names;
  VkPhysicalDeviceVulkan11Features unrelated{};
  VkPhysicalDeviceVulkan12Features vulkan12{};
  VkPhysicalDeviceVulkan13Features vulkan13{};
  VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT mutable_descriptors{};
};

Requirements& requirements() {
  static Requirements held;
  return held;
}

std::vector<const char*> c_strings(const std::vector<std::string>& names) {
  std::vector<const char*> out;
  for (const std::string& name : names) out.push_back(name.c_str());
  return out;
}

bool requested(std::string_view feature) {
  for (const std::string& name : state().features)
    if (name == feature) return true;
  return false;
}

}  // namespace

FAKE_EXPORT std::int32_t xessVKGetRequiredInstanceExtensions(std::uint32_t* count, const char* const** names,
                                                             std::uint32_t* min_api_version) {
  FakeXessState& fake = state();
  fake.calls.push_back("xessVKGetRequiredInstanceExtensions");
  if (fake.instance_query_code != 0) return fake.instance_query_code;
  requirements().instance_names = c_strings(fake.instance_extensions);
  *count = static_cast<std::uint32_t>(requirements().instance_names.size());
  *names = requirements().instance_names.data();
  *min_api_version = fake.min_api_version;
  return 0;
}
FAKE_EXPORT std::int32_t xessVKGetRequiredDeviceExtensions(std::uint64_t instance, std::uint64_t physical,
                                                           std::uint32_t* count, const char* const** names) {
  FakeXessState& fake = state();
  fake.calls.push_back("xessVKGetRequiredDeviceExtensions");
  fake.vk_objects[0] = instance;
  fake.vk_objects[1] = physical;
  if (fake.device_extensions_code != 0) return fake.device_extensions_code;
  requirements().device_names = c_strings(fake.device_extensions);
  *count = static_cast<std::uint32_t>(requirements().device_names.size());
  *names = requirements().device_names.data();
  return 0;
}
FAKE_EXPORT std::int32_t xessVKGetRequiredDeviceFeatures(std::uint64_t, std::uint64_t, void** features) {
  FakeXessState& fake = state();
  fake.calls.push_back("xessVKGetRequiredDeviceFeatures");
  if (fake.features_code != 0) return fake.features_code;
  Requirements& r = requirements();
  r.unrelated = {};
  r.unrelated.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
  r.unrelated.storageBuffer16BitAccess = VK_TRUE;
  void* tail = &r.unrelated;
  const auto append = [&](auto& structure, VkStructureType type) {
    structure = {};
    structure.sType = type;
    static_cast<VkBaseOutStructure*>(tail)->pNext = reinterpret_cast<VkBaseOutStructure*>(&structure);
    tail = &structure;
  };
  if (requested("shaderInt8")) {
    append(r.vulkan12, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    r.vulkan12.shaderInt8 = VK_TRUE;
  }
  if (requested("shaderIntegerDotProduct")) {
    append(r.vulkan13, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    r.vulkan13.shaderIntegerDotProduct = VK_TRUE;
  }
  if (requested("mutableDescriptorType")) {
    append(r.mutable_descriptors, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT);
    r.mutable_descriptors.mutableDescriptorType = VK_TRUE;
  }
  *features = &r.unrelated;
  return 0;
}
FAKE_ENTRY(xessGetInputResolution)
FAKE_ENTRY(xessGetJitterScale)
FAKE_ENTRY(xessGetVelocityScale)
FAKE_ENTRY(xessSetExposureMultiplier)
FAKE_ENTRY(xessGetExposureMultiplier)
FAKE_ENTRY(xessSetMaxResponsiveMaskValue)
FAKE_ENTRY(xessGetMaxResponsiveMaskValue)
FAKE_ENTRY(xessForceLegacyScaleFactors)
FAKE_ENTRY(xessGetPipelineBuildStatus)
FAKE_ENTRY(xessSelectNetworkModel)
FAKE_ENTRY(xessStartDump)
FAKE_ENTRY(xessGetProfilingData)
FAKE_ENTRY(xessVKBuildPipelines)
FAKE_ENTRY(xessVKGetInitParams)
#ifndef FAKE_XESS_WITHOUT_VK_EXECUTE
namespace {

// The fields of one image record the copy needs (layout of `xessVKExecute`'s records).
struct ImageRecord {
  VkImageView view;
  VkImage image;
  VkImageSubresourceRange range;
  VkFormat format;
  std::uint32_t width, height;
};
static_assert(sizeof(ImageRecord) == 48);

}  // namespace

FAKE_EXPORT std::int32_t xessVKExecute(void* context, std::uint64_t command_buffer, const void* params) {
  FakeXessState& fake = state();
  fake.calls.push_back(context == &context_token ? "xessVKExecute" : "xessVKExecute(unknown)");
  ++fake.executions;
  fake.executed_command_buffer = command_buffer;
  const auto* bytes = static_cast<const std::uint8_t*>(params);
  fake.execute_params.assign(bytes, bytes + 360);
  if (fake.execute_code != 0) return fake.execute_code;
  if (fake.record_copy) {
    const auto* records = static_cast<const ImageRecord*>(params);
    // XeSS receives the colour texture shader-read-only and the output general.
    tavik_upscaling::testing::record_fake_copy(
        fake.get_device_proc_addr, fake.vk_objects[2], command_buffer,
        {records[0].image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, records[0].width, records[0].height},
        {records[5].image, VK_IMAGE_LAYOUT_GENERAL, records[5].width, records[5].height});
  }
  return 0;
}
#endif
FAKE_ENTRY(xessVKGetResourcesToDump)
FAKE_ENTRY(xessD3D12GetResourcesToDump)
FAKE_ENTRY(xessD3D12GetProfilingData)
FAKE_ENTRY(xessD3D12CreateContext)
FAKE_ENTRY(xessD3D12BuildPipelines)
FAKE_ENTRY(xessD3D12Init)
FAKE_ENTRY(xessD3D12GetInitParams)
FAKE_ENTRY(xessD3D12Execute)
