/*
 * Creates Vulkan objects once in a constructor and afterwards only hands out their handles. One
 * sampler and one set layout serve every map, and the pipeline layout is made from that same set
 * layout, so each map's set fits any pipeline built with it. A draw loop creates its pipeline with
 * the layout, then binds a map's set before the draws that sample it. The destructor waits for the
 * device before it releases what the constructor made.
 */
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

class CutOutMaps {
 public:
  // `device` outlives the maps.
  CutOutMaps(Device& device, std::span<const MapLevel> maps, std::uint32_t push_constant_bytes)
      : device_(device.device()) {
    // Minimum and maximum level of detail are both 0, so sampling stays on the view's first level.
    // With repeat addressing on all three axes the border colour is never read.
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
    // The range names all stages, so vkCmdPushConstants with this layout must pass
    // VK_SHADER_STAGE_ALL too.
    const VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, push_constant_bytes};
    const VkPipelineLayoutCreateInfo layout{
        VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set_layout_, 1, &range};
    check(vkCreatePipelineLayout(device_, &layout, nullptr, &layout_), "vkCreatePipelineLayout");
    // Vulkan rejects a pool of zero sets or zero descriptors, so an empty `maps` still asks for
    // one. Three maps give three sets of one descriptor each, which the loop below uses up
    // exactly.
    const auto count = static_cast<std::uint32_t>(std::max<std::size_t>(maps.size(), 1));
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count};
    const VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, count, 1, &size};
    check(vkCreateDescriptorPool(device_, &pool, nullptr, &pool_), "vkCreateDescriptorPool");
    for (const MapLevel& map : maps) {
      const Image image = device.map_image(map, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
      const VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool_, 1,
                                                 &set_layout_};
      VkDescriptorSet set = VK_NULL_HANDLE;
      check(vkAllocateDescriptorSets(device_, &allocate, &set), "vkAllocateDescriptorSets");
      // The image has to be in this layout whenever a draw samples it through the set.
      const VkDescriptorImageInfo info{sampler_, image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      const VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,    nullptr, set,     0,      0, 1,
                                       VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &info,   nullptr, nullptr};
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
      sets_.push_back(set);
    }
  }
  // A copy would hold the same handles and destroy them a second time. Declaring these also leaves
  // the class without a move.
  CutOutMaps(const CutOutMaps&) = delete;
  CutOutMaps& operator=(const CutOutMaps&) = delete;
  ~CutOutMaps() {
    // Vulkan forbids destroying objects that pending command buffers still use.
    vkDeviceWaitIdle(device_);
    // Frees every set allocated from it, so `sets_` needs no release of its own.
    vkDestroyDescriptorPool(device_, pool_, nullptr);
    vkDestroyPipelineLayout(device_, layout_, nullptr);
    vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
    vkDestroySampler(device_, sampler_, nullptr);
  }

  VkPipelineLayout layout() const { return layout_; }
  // The set of map `map`, in the order the maps were given.
  VkDescriptorSet set(std::uint32_t map) const { return sets_.at(map); }

 private:
  // Borrowed, not destroyed here.
  VkDevice device_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> sets_;
};

}  // namespace tavik_bench::raw_vulkan
