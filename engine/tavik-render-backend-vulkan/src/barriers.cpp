/*
 * Turns the accesses and image transitions gathered in `PendingBarriers` into Vulkan barrier
 * commands. `flush_barriers` picks one of two recorders, synchronization2 or the Vulkan 1.0 call,
 * and both put the global memory barrier and the image list into a single command. It then rolls
 * the masks forward, so one flush feeds the next and their order matters.
 * `record_attachment_read_barrier` stands apart: it works from a constant dependency and leaves
 * the pending state alone.
 */
#include "barriers.hpp"

#include <tavik_foundation/panic.hpp>

#include <limits>

namespace tavik_render_backend_vulkan {
namespace {

// The low 32 bits mean the same in both access types, so a plain cast keeps them. Higher bits
// exist only in synchronization2, such as VK_ACCESS_2_SHADER_STORAGE_READ_BIT at bit 33, and would
// vanish in the cast; hence the stop before it.
VkAccessFlags narrow_access(std::uint64_t access) {
  if (access > std::numeric_limits<std::uint32_t>::max()) tavik_panic(kLegacyAccessMessage);
  return static_cast<VkAccessFlags>(access);
}

void record_synchronization2(const DeviceFunctions& device, VkCommandBuffer command_buffer,
                             const PendingBarriers& pending) {
  // Kept in a local because the dependency info points into it until the call returns.
  const std::optional<VkMemoryBarrier2> memory = global_memory_barrier(pending);
  const VkDependencyInfo dependency{
      .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO,
      .pNext = nullptr,
      .dependencyFlags = 0,
      .memoryBarrierCount = memory ? 1u : 0u,
      .pMemoryBarriers = memory ? &*memory : nullptr,
      .bufferMemoryBarrierCount = 0,
      .pBufferMemoryBarriers = nullptr,
      .imageMemoryBarrierCount = static_cast<std::uint32_t>(pending.image_barriers.size()),
      .pImageMemoryBarriers = pending.image_barriers.data(),
  };
  device.vkCmdPipelineBarrier2(command_buffer, &dependency);
}

void record_legacy(const DeviceFunctions& device, VkCommandBuffer command_buffer, const PendingBarriers& pending) {
  const std::vector<VkImageMemoryBarrier> images = to_legacy_image_barriers(pending.image_barriers);
  const VkMemoryBarrier memory{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                               .pNext = nullptr,
                               .srcAccessMask = narrow_access(pending.src_access),
                               .dstAccessMask = narrow_access(pending.dst_access)};
  // Image transitions may be pending while both masks are 0; the memory barrier count is then 0
  // and the null pointer goes unread.
  const bool has_memory = pending.src_access != 0 || pending.dst_access != 0;
  device.vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                              static_cast<VkPipelineStageFlags>(barrier_dst_stage(pending.dst_access)), 0,
                              has_memory ? 1u : 0u, has_memory ? &memory : nullptr, 0, nullptr,
                              static_cast<std::uint32_t>(images.size()), images.data());
}

}  // namespace

VkImageMemoryBarrier2 image_transition(VkImage image, const VkImageSubresourceRange& range, VkImageLayout old_layout,
                                       VkImageLayout new_layout, std::uint64_t src_access, std::uint64_t dst_access) {
  // Equal queue family indices mean no ownership transfer. With an old layout of UNDEFINED and
  // `src_access` 0, the source mask becomes VK_ACCESS_2_MEMORY_WRITE_BIT, which is bit 16 and so
  // also passes `narrow_access`.
  return VkImageMemoryBarrier2{
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2,
      .pNext = nullptr,
      .srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
      .srcAccessMask = old_layout == VK_IMAGE_LAYOUT_UNDEFINED ? src_access | VK_ACCESS_2_MEMORY_WRITE_BIT : src_access,
      .dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
      .dstAccessMask = dst_access,
      .oldLayout = old_layout,
      .newLayout = new_layout,
      .srcQueueFamilyIndex = 0,
      .dstQueueFamilyIndex = 0,
      .image = image,
      .subresourceRange = range,
  };
}

VkPipelineStageFlags2 barrier_dst_stage(std::uint64_t dst_access) {
  // ALL_COMMANDS does not include the host stage, and Vulkan wants each access bit paired with a
  // stage that supports it, so a host read needs HOST added.
  return (dst_access & VK_ACCESS_2_HOST_READ_BIT) != 0
             ? VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT
             : VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
}

// The stage masks are dropped here because the 1.0 call takes one stage pair for the whole batch,
// which `record_legacy` supplies.
std::vector<VkImageMemoryBarrier> to_legacy_image_barriers(std::span<const VkImageMemoryBarrier2> barriers) {
  std::vector<VkImageMemoryBarrier> legacy;
  legacy.reserve(barriers.size());
  for (const VkImageMemoryBarrier2& barrier : barriers) {
    legacy.push_back(VkImageMemoryBarrier{
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .pNext = nullptr,
        .srcAccessMask = narrow_access(barrier.srcAccessMask),
        .dstAccessMask = narrow_access(barrier.dstAccessMask),
        .oldLayout = barrier.oldLayout,
        .newLayout = barrier.newLayout,
        .srcQueueFamilyIndex = 0,
        .dstQueueFamilyIndex = 0,
        .image = barrier.image,
        .subresourceRange = barrier.subresourceRange,
    });
  }
  return legacy;
}

std::optional<VkMemoryBarrier2> global_memory_barrier(const PendingBarriers& pending) {
  if (pending.src_access == 0 && pending.dst_access == 0) return std::nullopt;
  return VkMemoryBarrier2{
      .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
      .pNext = nullptr,
      .srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
      .srcAccessMask = pending.src_access,
      .dstStageMask = barrier_dst_stage(pending.dst_access),
      .dstAccessMask = pending.dst_access,
  };
}

void record_attachment_read_barrier(const DeviceFunctions& device, VkCommandBuffer command_buffer,
                                    bool synchronization2) {
  // A barrier inside a render pass must match a self-dependency the pass declares. Both paths take
  // stages, accesses and flags from the same constant, which keeps command and declaration in
  // step.
  const VkSubpassDependency& dependency = kAttachmentReadDependency;
  if (!synchronization2) {
    const VkMemoryBarrier memory{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                 .pNext = nullptr,
                                 .srcAccessMask = dependency.srcAccessMask,
                                 .dstAccessMask = dependency.dstAccessMask};
    device.vkCmdPipelineBarrier(command_buffer, dependency.srcStageMask, dependency.dstStageMask,
                                dependency.dependencyFlags, 1, &memory, 0, nullptr, 0, nullptr);
    return;
  }
  const VkMemoryBarrier2 memory{
      .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
      .pNext = nullptr,
      .srcStageMask = dependency.srcStageMask,
      .srcAccessMask = dependency.srcAccessMask,
      .dstStageMask = dependency.dstStageMask,
      .dstAccessMask = dependency.dstAccessMask,
  };
  const VkDependencyInfo info{
      .sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO,
      .pNext = nullptr,
      .dependencyFlags = dependency.dependencyFlags,
      .memoryBarrierCount = 1,
      .pMemoryBarriers = &memory,
      .bufferMemoryBarrierCount = 0,
      .pBufferMemoryBarriers = nullptr,
      .imageMemoryBarrierCount = 0,
      .pImageMemoryBarriers = nullptr,
  };
  device.vkCmdPipelineBarrier2(command_buffer, &info);
}

void flush_barriers(const DeviceFunctions& device, VkCommandBuffer command_buffer, PendingBarriers& pending,
                    bool synchronization2, bool clear_host_read_source) {
  // The results are dropped: these calls only run the bit check, ahead of any recording.
  if (!synchronization2) {
    narrow_access(pending.src_access);
    narrow_access(pending.dst_access);
  }
  if (!pending.empty()) {
    if (synchronization2) {
      record_synchronization2(device, command_buffer, pending);
    } else {
      record_legacy(device, command_buffer, pending);
    }
  }
  // Runs even when nothing was recorded. After a flush with destination D, the source is D and the
  // destination 0; a second flush with nothing added still records a barrier from D and leaves
  // both masks 0, so a third records nothing.
  pending.src_access = pending.dst_access;
  pending.dst_access = 0;
  // Must follow the roll above, since it edits the new source mask: a destination of host read
  // plus transfer read leaves only transfer read for the next barrier.
  if (clear_host_read_source) pending.src_access &= ~static_cast<std::uint64_t>(VK_ACCESS_2_HOST_READ_BIT);
  // A transition may be recorded once only; repeated, it would name an old layout the image has
  // already left.
  pending.image_barriers.clear();
}

}  // namespace tavik_render_backend_vulkan
