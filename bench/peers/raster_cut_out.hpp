#pragma once
// The raw draw loop's colour maps for its cut-out parts: each map's finest
// level as an image of the peer's device, sampled with linear filtering,
// repeating, through one descriptor set a map (set 0, binding 0), and the
// pipeline layout of the loop's push constants with that set.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <span>
#include <vector>

#include "raw_vulkan.hpp"

namespace tavik_bench::raw_vulkan {

// One map's finest level in the linear layout the engine reads textures back
// in: rows of texels or of 4×4 blocks, `row_pitch` bytes apart.
struct MapLevel {
  std::uint32_t width = 0, height = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t block_bytes = 4;  // bytes of one texel, or of one 4×4 block of a compressed format
  bool compressed = false;
  std::uint64_t row_pitch = 0;
  std::span<const std::byte> bytes;
};

class CutOutMaps {
 public:
  // `device` outlives the maps.
  CutOutMaps(Device& device, std::span<const MapLevel> maps, std::uint32_t push_constant_bytes)
      : device_(device.device()) {
    const VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
                                      nullptr,
                                      0,
                                      VK_FILTER_LINEAR,
                                      VK_FILTER_LINEAR,
                                      VK_SAMPLER_MIPMAP_MODE_NEAREST,
                                      VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                      VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                      VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                      0.0F,
                                      VK_FALSE,
                                      1.0F,
                                      VK_FALSE,
                                      VK_COMPARE_OP_ALWAYS,
                                      0.0F,
                                      0.0F,
                                      VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
                                      VK_FALSE};
    check(vkCreateSampler(device_, &sampler, nullptr, &sampler_), "vkCreateSampler");
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    const VkDescriptorSetLayoutCreateInfo set_layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                                     &binding};
    check(vkCreateDescriptorSetLayout(device_, &set_layout, nullptr, &set_layout_), "vkCreateDescriptorSetLayout");
    const VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, push_constant_bytes};
    const VkPipelineLayoutCreateInfo layout{
        VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set_layout_, 1, &range};
    check(vkCreatePipelineLayout(device_, &layout, nullptr, &layout_), "vkCreatePipelineLayout");
    const auto count = static_cast<std::uint32_t>(std::max<std::size_t>(maps.size(), 1));
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count};
    const VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, count, 1, &size};
    check(vkCreateDescriptorPool(device_, &pool, nullptr, &pool_), "vkCreateDescriptorPool");
    for (const MapLevel& map : maps) {
      const Buffer staging = device.buffer(map.bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, map.bytes);
      const Image image =
          device.image(map.width, map.height, map.format, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT);
      device.submit([&](VkCommandBuffer commands) {
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                     nullptr,
                                     0,
                                     VK_ACCESS_TRANSFER_WRITE_BIT,
                                     VK_IMAGE_LAYOUT_UNDEFINED,
                                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                     VK_QUEUE_FAMILY_IGNORED,
                                     VK_QUEUE_FAMILY_IGNORED,
                                     image.image,
                                     {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &barrier);
        // The row length in texels: a compressed row of blocks covers four texel rows.
        const auto row_texels = static_cast<std::uint32_t>(map.row_pitch / map.block_bytes * (map.compressed ? 4 : 1));
        const VkBufferImageCopy region{
            0, row_texels, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {map.width, map.height, 1}};
        vkCmdCopyBufferToImage(commands, staging.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
      });
      const VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool_, 1,
                                                 &set_layout_};
      VkDescriptorSet set = VK_NULL_HANDLE;
      check(vkAllocateDescriptorSets(device_, &allocate, &set), "vkAllocateDescriptorSets");
      const VkDescriptorImageInfo info{sampler_, image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      const VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,    nullptr, set,     0,      0, 1,
                                       VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &info,   nullptr, nullptr};
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
      sets_.push_back(set);
    }
  }
  CutOutMaps(const CutOutMaps&) = delete;
  CutOutMaps& operator=(const CutOutMaps&) = delete;
  ~CutOutMaps() {
    vkDeviceWaitIdle(device_);
    vkDestroyDescriptorPool(device_, pool_, nullptr);
    vkDestroyPipelineLayout(device_, layout_, nullptr);
    vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
    vkDestroySampler(device_, sampler_, nullptr);
  }

  VkPipelineLayout layout() const { return layout_; }
  // The set of map `map`, in the order the maps were given.
  VkDescriptorSet set(std::uint32_t map) const { return sets_.at(map); }

 private:
  VkDevice device_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> sets_;
};

}  // namespace tavik_bench::raw_vulkan
