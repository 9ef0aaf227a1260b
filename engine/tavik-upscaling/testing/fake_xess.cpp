// A stand-in for the XeSS runtime: every entry point the loader resolves;
// those the engine calls record what they receive in `FakeXessState`, the
// others answer success. `xessGetVersion` reports 1.3.2. Built once complete
// and once without `xessVKExecute`.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>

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
FAKE_ENTRY(xessVKGetRequiredInstanceExtensions)
FAKE_ENTRY(xessVKGetRequiredDeviceExtensions)
FAKE_ENTRY(xessVKGetRequiredDeviceFeatures)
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

VkImageMemoryBarrier2 transition(const ImageRecord& record, VkAccessFlags2 src, VkImageLayout old_layout,
                                 VkAccessFlags2 dst, VkImageLayout new_layout) {
  return {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2,
          nullptr,
          VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
          src,
          VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
          dst,
          old_layout,
          new_layout,
          VK_QUEUE_FAMILY_IGNORED,
          VK_QUEUE_FAMILY_IGNORED,
          record.image,
          record.range};
}

void barrier(PFN_vkCmdPipelineBarrier2 pipeline_barrier, VkCommandBuffer command_buffer,
             const VkImageMemoryBarrier2 (&barriers)[2]) {
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.imageMemoryBarrierCount = 2;
  dependency.pImageMemoryBarriers = barriers;
  pipeline_barrier(command_buffer, &dependency);
}

// Colour (shader-read-only) and output (general), as the engine hands them over.
void record_copy(VkCommandBuffer command_buffer, const ImageRecord& colour, const ImageRecord& output) {
  const auto get = reinterpret_cast<PFN_vkGetDeviceProcAddr>(state().get_device_proc_addr);
  const auto device = reinterpret_cast<VkDevice>(static_cast<std::uintptr_t>(state().vk_objects[2]));
  const auto pipeline_barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier2>(get(device, "vkCmdPipelineBarrier2"));
  const auto copy_image = reinterpret_cast<PFN_vkCmdCopyImage>(get(device, "vkCmdCopyImage"));
  barrier(pipeline_barrier, command_buffer,
          {transition(colour, VK_ACCESS_2_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_2_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
           transition(output, VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL,
                      VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL)});
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {colour.width, colour.height, 1};
  copy_image(command_buffer, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, output.image, VK_IMAGE_LAYOUT_GENERAL,
             1, &region);
  barrier(pipeline_barrier, command_buffer,
          {transition(colour, VK_ACCESS_2_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_ACCESS_2_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
           transition(output, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL,
                      VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL)});
}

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
    record_copy(reinterpret_cast<VkCommandBuffer>(static_cast<std::uintptr_t>(command_buffer)), records[0], records[5]);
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
