#pragma once
// The pending synchronisation of a Vulkan command buffer: one global memory
// barrier (two access masks) and a list of image layout transitions, collected
// while packets are replayed and recorded together as one barrier batch by
// `flush_barriers`. Every barrier waits on and blocks all commands; buffers are
// covered by the global barrier alone. Owned by one command buffer and used by
// the thread that records it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

inline constexpr std::string_view kLegacyAccessMessage = "No synchronization2 access flags should be set";

struct PendingBarriers {
  // Accesses made before the next barrier that it must make available.
  std::uint64_t src_access = 0;
  // Accesses of the work that follows the next barrier.
  std::uint64_t dst_access = 0;
  std::vector<VkImageMemoryBarrier2> image_barriers;

  bool empty() const { return src_access == 0 && dst_access == 0 && image_barriers.empty(); }
};

// A complete transition of the whole `range` of `image`. A transition out of
// UNDEFINED also waits for and makes available every earlier write, whatever
// `src_access` says: the image's memory may have been written before it was
// first used, under an earlier image that shared the memory or through the
// bindless storage-image array, which every dispatch may write.
VkImageMemoryBarrier2 image_transition(VkImage image, const VkImageSubresourceRange& range, VkImageLayout old_layout,
                                       VkImageLayout new_layout, std::uint64_t src_access, std::uint64_t dst_access);

// All commands, plus the host when the following accesses include host reads.
VkPipelineStageFlags2 barrier_dst_stage(std::uint64_t dst_access);

// The Vulkan 1.0 form of the transitions, in order; an access bit above bit 31
// ends the program with `kLegacyAccessMessage`.
std::vector<VkImageMemoryBarrier> to_legacy_image_barriers(std::span<const VkImageMemoryBarrier2> barriers);

// The global memory barrier a flush records; none when both masks are 0.
std::optional<VkMemoryBarrier2> global_memory_barrier(const PendingBarriers& pending);

// Inside a render pass whose attachments the bindless sampled-image array
// holds: the attachment writes so far (the pass's loads, earlier draws)
// before the fragment shaders that follow. Every draw's fragment shader can
// reach the pass's own attachments through that array, and this dependency is
// what tells the synchronization checker that the next draw's reads come after
// them. A framebuffer-local dependency of the pass's one subpass on itself; the
// render pass declares it (`kAttachmentReadDependency`).
inline constexpr VkPipelineStageFlags2 kAttachmentWriteStages = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                                VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT |
                                                                VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
inline constexpr VkAccessFlags2 kAttachmentWriteAccess =
    VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
inline constexpr VkSubpassDependency kAttachmentReadDependency{
    .srcSubpass = 0,
    .dstSubpass = 0,
    .srcStageMask = static_cast<VkPipelineStageFlags>(kAttachmentWriteStages),
    .dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
    .srcAccessMask = static_cast<VkAccessFlags>(kAttachmentWriteAccess),
    .dstAccessMask = VK_ACCESS_SHADER_READ_BIT,
    .dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT,
};
void record_attachment_read_barrier(const DeviceFunctions& device, VkCommandBuffer command_buffer,
                                    bool synchronization2);

// Records everything pending as one barrier (nothing when nothing is pending),
// through synchronization2 when `synchronization2` is set, else through
// `vkCmdPipelineBarrier`. The destination accesses then become the source side
// of the next barrier; `clear_host_read_source` drops host reads from it.
void flush_barriers(const DeviceFunctions& device, VkCommandBuffer command_buffer, PendingBarriers& pending,
                    bool synchronization2, bool clear_host_read_source = false);

}  // namespace tavik_render_backend_vulkan
