#pragma once
// What the vendor stand-ins record into the engine's Vulkan command buffer, as
// a vendor library would: a barrier moving the colour texture to a copy
// source and the output (in the general layout) to a copy destination, a copy
// of the colour texture into the output's top-left corner, and a barrier
// giving both back to shader access in the layouts they came in.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace tavik_upscaling::testing {

struct FakeCopyImage {
  VkImage image = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;  // as handed over
  std::uint32_t width = 0, height = 0;
};

inline VkImageMemoryBarrier2 fake_transition(VkImage image, VkAccessFlags2 src, VkImageLayout old_layout,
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
          image,
          {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
}

// Through the loader's `vkGetDeviceProcAddr` of `device`.
inline void record_fake_copy(void* get_device_proc_addr, std::uint64_t device, std::uint64_t command_buffer,
                             const FakeCopyImage& colour, const FakeCopyImage& output) {
  const auto get = reinterpret_cast<PFN_vkGetDeviceProcAddr>(get_device_proc_addr);
  const auto vk_device = reinterpret_cast<VkDevice>(static_cast<std::uintptr_t>(device));
  const auto vk_command_buffer = reinterpret_cast<VkCommandBuffer>(static_cast<std::uintptr_t>(command_buffer));
  const auto pipeline_barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier2>(get(vk_device, "vkCmdPipelineBarrier2"));
  const auto copy_image = reinterpret_cast<PFN_vkCmdCopyImage>(get(vk_device, "vkCmdCopyImage"));
  const auto barrier = [&](const VkImageMemoryBarrier2(&barriers)[2]) {
    VkDependencyInfo dependency{};
    dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dependency.imageMemoryBarrierCount = 2;
    dependency.pImageMemoryBarriers = barriers;
    pipeline_barrier(vk_command_buffer, &dependency);
  };
  constexpr VkAccessFlags2 kShader = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
  barrier({fake_transition(colour.image, kShader, colour.layout, VK_ACCESS_2_TRANSFER_READ_BIT,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
           fake_transition(output.image, kShader, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                           VK_IMAGE_LAYOUT_GENERAL)});
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {colour.width, colour.height, 1};
  copy_image(vk_command_buffer, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, output.image,
             VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  barrier({fake_transition(colour.image, VK_ACCESS_2_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kShader,
                           colour.layout),
           fake_transition(output.image, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL, kShader,
                           VK_IMAGE_LAYOUT_GENERAL)});
}

}  // namespace tavik_upscaling::testing
