// Replay of DMA encoders: copies, fills, clears, blits, resolves and query
// work become transfer commands. Every barrier goes through the command
// buffer's pending state; transitions back to resting layouts stay pending and
// ride on the next flush.

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include "buffer.hpp"
#include "command_buffer.hpp"
#include "query_pool.hpp"
#include "texture.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace dma = api::dma_packet;
using api::TextureUsage;

// The VK_ACCESS_2 flags are 64-bit constants, so the masks are std::uint64_t throughout; a 32-bit
// variable would cut off the higher flags.
constexpr std::uint64_t kTransferRead = VK_ACCESS_2_TRANSFER_READ_BIT;
constexpr std::uint64_t kTransferWrite = VK_ACCESS_2_TRANSFER_WRITE_BIT;
constexpr std::uint64_t kShaderReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
// Every image of a whole-texture copy starts at a multiple of this, counted from the copy's own
// buffer offset.
constexpr std::uint64_t kMipAlignment = tavik_render_backend_api_types::kTextureMipAlignment;

// Divides and multiplies instead of masking, so the alignment need not be a power of two, but it
// must not be zero. align_up(5, 4) computes 8 / 4 * 4 = 8, and a value that is already a multiple
// comes back unchanged.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// A copy between a buffer and an image may name only one aspect, so a texture with both depth and
// stencil copies its depth alone here.
VkImageAspectFlags copy_aspect(const Texture& texture) {
  return api::contains_any(texture.desc().usage, TextureUsage::DEPTH) ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT}
                                                                      : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT};
}

// Vulkan wants the row length in texels; a compressed row counts 4 texels per block.
std::uint32_t buffer_row_length(api::TextureFormat format, std::uint64_t row_pitch) {
  // The pitch must be a whole number of blocks, as the division drops any remainder. A pitch of
  // 1024 bytes with 16-byte blocks gives 64 blocks: 256 texels if the format is compressed, 64 if
  // it is not.
  const std::uint64_t blocks = row_pitch / format.block_size_in_bytes();
  return static_cast<std::uint32_t>(format.is_block_compressed() ? blocks * 4 : blocks);
}

// One (mip, layer) image of a whole-texture copy. The linear buffer holds the
// images mip-major, each starting at a mip-aligned offset (see
// TextureCreateDesc::size_in_bytes); `for_each_image` walks them in that order.
VkBufferImageCopy image_region(const Texture& texture, std::uint32_t mip, std::uint32_t layer,
                               std::uint64_t buffer_offset) {
  // The extent is that of the mip, not of the full texture. For a 3D texture the box also spans
  // the depth slices, so one region takes the whole volume of the mip.
  const api::TextureBox box = api::TextureBox::from_mip(texture.desc(), mip);
  const std::uint32_t width = box.right - box.left;
  // The row length comes from the aligned pitch while the extent keeps the true width, so the
  // padding at the end of each buffer row is skipped. An image height of 0 tells Vulkan that the
  // rows of consecutive slices follow each other without a gap.
  return VkBufferImageCopy{
      .bufferOffset = buffer_offset,
      .bufferRowLength = buffer_row_length(texture.desc().format, texture.desc().format.aligned_row_pitch(width)),
      .bufferImageHeight = 0,
      .imageSubresource = {copy_aspect(texture), mip, layer, 1},
      .imageOffset = {0, 0, 0},
      .imageExtent = {width, box.bottom - box.top, box.back - box.front},
  };
}

// Alignment is relative to `base_offset`, so the images sit where
// TextureCreateDesc places them, shifted by the copy's buffer offset.
template <typename F>
void for_each_image(const Texture& texture, std::uint64_t base_offset, F&& copy_image) {
  const api::TextureCreateDesc& desc = texture.desc();
  // Bytes used so far, counted from `base_offset` and not from the start of the buffer.
  std::uint64_t relative = 0;
  for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
    const std::uint64_t image_size = desc.mip_level_size_in_bytes(mip);
    for (std::uint32_t layer = 0; layer < desc.array_layers(); ++layer) {
      // Were the alignment 512, the base 100 and each image 700 bytes, the first image would take
      // 100 to 800. The next would start at 100 + align_up(700, 512) = 1124. Aligning the absolute
      // offset instead would give 1024 and read the wrong bytes.
      const std::uint64_t offset = base_offset + align_up(relative, kMipAlignment);
      // The second argument is the first byte after the image, without trailing padding, so the
      // buffer need not be padded after its last image.
      copy_image(image_region(texture, mip, layer, offset), offset + image_size);
      relative = offset - base_offset + image_size;
    }
  }
}

// The buffer side of a whole-texture copy must hold every image; a short
// buffer would make the device read or write past its end.
void require_buffer_holds(const Buffer& buffer, std::uint64_t end) {
  // `end` is exclusive, so a buffer that ends exactly with the last image passes.
  if (end > buffer.size_in_bytes()) {
    TAVIK_PANIC("Invalid buffer size {} expected at least {}", buffer.size_in_bytes(), end);
  }
}

// Unlike `image_region`, this covers a box within one mip and may span several layers in a single
// region. The box is checked first because its edges then go into the region unchanged, as offsets
// and as unsigned differences.
VkBufferImageCopy subresource_region(const Texture& texture, const api::TextureSubresourceCopyDesc& desc) {
  api::require_copy_box_inside_texture(texture, desc);
  const api::TextureBox& box = desc.texture_box;
  const std::uint32_t width = box.right - box.left;
  // The pitch is worked out from the copy description and the format, so the buffer's rows follow
  // the layout of this copy and not that of the whole texture.
  const std::uint64_t row_pitch = api::subresource_copy_row_pitch_in_bytes(desc, texture.desc().format);
  return VkBufferImageCopy{
      .bufferOffset = desc.buffer_offset_in_bytes,
      .bufferRowLength = buffer_row_length(texture.desc().format, row_pitch),
      .bufferImageHeight = 0,
      .imageSubresource = {copy_aspect(texture), desc.mip_level, desc.first_layer, desc.layer_count},
      .imageOffset = {static_cast<std::int32_t>(box.left), static_cast<std::int32_t>(box.top),
                      static_cast<std::int32_t>(box.front)},
      .imageExtent = {width, box.bottom - box.top, box.back - box.front},
  };
}

// What a texture read by a copy, blit or resolve may have been written by
// last: shaders, or the colour attachment of a render pass when it is a render
// target. Naming it makes the transition wait for those writes, also when the
// render pass's own transition back sits in the same barrier batch.
std::uint64_t source_read_access(const Texture& texture) {
  // Shader access is the starting point for any texture; the attachment write is added only where
  // the usage allows one.
  std::uint64_t access = kShaderReadWrite;
  if (api::contains_any(texture.desc().usage, TextureUsage::RENDER_TARGET)) {
    access |= VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
  }
  return access;
}

VkImageAspectFlags resolve_aspect(const Texture& texture) {
  const TextureUsage usage = texture.desc().usage;
  VkImageAspectFlags aspect = 0;
  if (api::contains_any(usage, TextureUsage::DEPTH)) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (api::contains_any(usage, TextureUsage::STENCIL)) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  return aspect != 0 ? aspect : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT};
}

// These helpers dereference the pointer, so it must not be null, and return a plain reference that
// keeps nothing alive. The resources live on through the encoder, which `end_dma` stores.
Texture& vk_texture(const std::shared_ptr<api::Texture>& texture) { return api::downcast<Texture>(*texture); }
Buffer& vk_buffer(const std::shared_ptr<api::Buffer>& buffer) { return api::downcast<Buffer>(*buffer); }

}  // namespace

// Takes ownership of the encoder and replays its packets in order. A parallel encoder has its
// listed destination textures moved to the transfer layout once before the packets and back once
// after them, so that its copies need no barriers between them and may overlap on the GPU.
void CommandBuffer::end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::CommandBuffer::end_dma");
  TAVIK_ASSERT(encoder != nullptr);
  encoder->mark_submitted();
  const auto& parallel = encoder->parallel();
  if (parallel) {
    // Covers the buffer side of all the parallel copies at once: reads of their sources and writes
    // to their destinations.
    pending_.dst_access |= kTransferRead | kTransferWrite;
    for (const auto& texture : parallel->dst_textures) {
      Texture& target = vk_texture(texture);
      queue_transition(target, target.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, kTransferWrite);
    }
    // Must come before the first packet, since parallel copies record their commands without
    // flushing anything themselves.
    flush_barriers();
  }
  // Only CopyBufferToTextureSubresource and CopyBufferToBuffer look at the parallel flag. Other
  // packets queue and flush their own barriers even inside a parallel encoder.
  for (const api::DmaPacket& packet : encoder->packets()) replay_dma_packet(packet, parallel.has_value());
  if (parallel) {
    for (const auto& texture : parallel->dst_textures) {
      Texture& target = vk_texture(texture);
      // Runs after the last packet because every parallel copy names the transfer layout in its
      // command. Returning a texture earlier would leave later copies with the wrong layout.
      queue_transition(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, target.steady_layout(), kTransferWrite, 0);
    }
  }
  // The move comes last: the loops above reach the packets and `parallel` through this pointer,
  // which is null afterwards. Storing the encoder keeps the resources its packets hold alive along
  // with the command buffer's other entries.
  keep_alive_.push_back(std::move(encoder));
}

// Picks the branch by packet type at compile time. Most branches follow one order: open a scope,
// queue transitions and add buffer access, flush, record the command, then queue the way back. The
// chain has no final else, so a new packet type without a branch compiles and records nothing.
void CommandBuffer::replay_dma_packet(const api::DmaPacket& packet, bool parallel) {
  const std::string_view scope_name = api::replay_scope_name(packet);
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, dma::Timestamp>) {
          const auto& pool = api::downcast<QueryPool>(*p.query_pool);
          write_timestamp(pool.handle(), p.index);
        } else if constexpr (std::is_same_v<P, dma::ManuallyKeepAlive>) {
          // Kept alive with the encoder.
        } else if constexpr (std::is_same_v<P, dma::Fill>) {
          Buffer& buffer = vk_buffer(p.buffer);
          const GpuScope scope = begin_scope(scope_name, true);
          // A buffer has no layout to change, so it only adds its coming access to the pending
          // barrier. The flush has to precede the command, or the fill would not be covered by it.
          pending_.dst_access |= kTransferWrite;
          flush_barriers();
          // With VK_WHOLE_SIZE Vulkan rounds the size down to a multiple of 4, so a buffer of 10
          // bytes has its first 8 filled.
          vk().vkCmdFillBuffer(command_buffer_, buffer.handle(), 0, VK_WHOLE_SIZE, p.data);
        } else if constexpr (std::is_same_v<P, dma::Clear>) {
          Texture& texture = vk_texture(p.texture);
          const GpuScope scope = begin_scope(scope_name, true);
          const VkImageLayout resting = texture.layout_before_use();
          // The clear names shader access on both sides, here and in the transition back: it waits
          // for earlier shader work, and later shader work waits for it.
          queue_transition(texture, resting, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kShaderReadWrite, kTransferWrite);
          flush_barriers();
          const auto& clear = texture.desc().clear_value;
          // Null in two cases: the texture has no clear value, or it has a colour one. The else
          // branch tells them apart.
          const auto* depth = clear ? std::get_if<api::DepthClearValue>(&*clear) : nullptr;
          if (depth != nullptr) {
            const VkClearDepthStencilValue value{depth->depth, depth->stencil};
            vk().vkCmdClearDepthStencilImage(command_buffer_, texture.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                             &value, 1, &texture.subresource_range());
          } else {
            // Value-initialised, so a texture without a clear value is cleared to zero in all four
            // channels.
            VkClearColorValue value{};
            if (clear) {
              // std::get throws on the wrong alternative, so this relies on the depth case having
              // been ruled out above.
              const auto& color = std::get<api::ColorClearValue>(*clear);
              for (int i = 0; i < 4; ++i) value.float32[i] = color.rgba[i];
            }
            vk().vkCmdClearColorImage(command_buffer_, texture.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1,
                                      &texture.subresource_range());
          }
          queue_transition(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture.steady_layout(), kTransferWrite,
                           kShaderReadWrite);
        } else if constexpr (std::is_same_v<P, dma::FinalBlit>) {
          Texture& src = vk_texture(p.src);
          Texture& dst = vk_texture(p.dst);
          // A mismatch is only logged. The blit still runs and scales, as each side uses its own
          // size: a 1920x1080 source and a 960x540 destination give a picture at half size,
          // smoothed by the linear filter.
          if (src.desc().width != dst.desc().width || src.desc().height != dst.desc().height) {
            TAVIK_WARN(kCommandBufferLogTarget, "FinalBlit `{}` and `{}` should have identical dimensions", src.name(),
                       dst.name());
          }
          const GpuScope scope = begin_scope(scope_name, true);
          queue_transition(dst, dst.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, kTransferWrite);
          queue_transition(src, src.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_read_access(src),
                           kTransferRead);
          flush_barriers();
          // Blits only the first mip and the first layer of each texture, as colour.
          const VkImageBlit region{
              .srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
              .srcOffsets = {{0, 0, 0},
                             {static_cast<std::int32_t>(src.desc().width), static_cast<std::int32_t>(src.desc().height),
                              1}},
              .dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
              .dstOffsets = {{0, 0, 0},
                             {static_cast<std::int32_t>(dst.desc().width), static_cast<std::int32_t>(dst.desc().height),
                              1}},
          };
          vk().vkCmdBlitImage(command_buffer_, src.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst.image(),
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_LINEAR);
          queue_transition(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, dst.steady_layout(), kTransferWrite, 0);
          queue_transition(src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, src.steady_layout(), kTransferRead, 0);
          // Flushes at once where the other packets leave the return pending, so both textures are
          // back in their steady layouts without waiting for a later command to flush.
          flush_barriers();
        } else if constexpr (std::is_same_v<P, dma::CopyBufferToTexture>) {
          Buffer& src = vk_buffer(p.src);
          Texture& dst = vk_texture(p.dst);
          const GpuScope scope = begin_scope(scope_name, true);
          // The buffer is the side being read here; the write belongs to the texture and is named
          // in its transition.
          pending_.dst_access |= kTransferRead;
          queue_transition(dst, dst.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, kTransferWrite);
          flush_barriers();
          // Records one copy command per mip and layer. The size check runs in the callback before
          // each command, so an image that does not fit is caught before its own copy is recorded.
          for_each_image(dst, p.texture_copy_desc.buffer_offset_in_bytes,
                         [&](const VkBufferImageCopy& region, std::uint64_t end) {
                           require_buffer_holds(src, end);
                           vk().vkCmdCopyBufferToImage(command_buffer_, src.handle(), dst.image(),
                                                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                         });
          queue_transition(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, dst.steady_layout(), kTransferWrite, 0);
        } else if constexpr (std::is_same_v<P, dma::CopyTextureToBuffer>) {
          Texture& src = vk_texture(p.src);
          Buffer& dst = vk_buffer(p.dst);
          const GpuScope scope = begin_scope(scope_name, true);
          // The source access covers shader writes and, for a render target, attachment writes, so
          // the copy reads finished contents.
          queue_transition(src, src.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_read_access(src),
                           kTransferRead);
          pending_.dst_access |= kTransferWrite;
          flush_barriers();
          for_each_image(src, p.texture_copy_desc.buffer_offset_in_bytes,
                         [&](const VkBufferImageCopy& region, std::uint64_t end) {
                           require_buffer_holds(dst, end);
                           vk().vkCmdCopyImageToBuffer(command_buffer_, src.image(),
                                                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst.handle(), 1, &region);
                         });
          queue_transition(src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, src.steady_layout(), kTransferRead, 0);
        } else if constexpr (std::is_same_v<P, dma::CopyBufferToTextureSubresource>) {
          Buffer& src = vk_buffer(p.src);
          Texture& dst = vk_texture(p.dst);
          const GpuScope scope = begin_scope(scope_name, true);
          // In a parallel encoder `end_dma` has already made this transition, but only for the
          // textures in `dst_textures`. A destination missing from that list would not be in the
          // layout the copy names.
          if (!parallel) {
            pending_.dst_access |= kTransferRead;
            // A copy into another part of the same texture may just have been
            // recorded, its transition back still pending in this batch: the
            // layout change waits for that write too.
            queue_transition(dst, dst.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kTransferWrite,
                             kTransferWrite);
            flush_barriers();
          }
          const VkBufferImageCopy region = subresource_region(dst, p.subresource_desc);
          vk().vkCmdCopyBufferToImage(command_buffer_, src.handle(), dst.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                      1, &region);
          // A parallel destination stays in the transfer layout for the copies still to come;
          // `end_dma` returns it after the last packet.
          if (!parallel) {
            queue_transition(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, dst.steady_layout(), kTransferWrite, 0);
          }
        } else if constexpr (std::is_same_v<P, dma::CopyTextureSubresourceToBuffer>) {
          Texture& src = vk_texture(p.src);
          Buffer& dst = vk_buffer(p.dst);
          const GpuScope scope = begin_scope(scope_name, true);
          queue_transition(src, src.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_read_access(src),
                           kTransferRead);
          pending_.dst_access |= kTransferWrite;
          flush_barriers();
          const VkBufferImageCopy region = subresource_region(src, p.subresource_desc);
          vk().vkCmdCopyImageToBuffer(command_buffer_, src.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst.handle(),
                                      1, &region);
          queue_transition(src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, src.steady_layout(), kTransferRead, 0);
        } else if constexpr (std::is_same_v<P, dma::CopyBufferToBuffer>) {
          Buffer& src = vk_buffer(p.src);
          Buffer& dst = vk_buffer(p.dst);
          const GpuScope scope = begin_scope(scope_name, true);
          // Checked in parallel encoders too, and before anything is recorded. The test is on
          // memory and not on handles, as two buffers may share one allocation. Copying 100 bytes
          // from offset 0 to offset 50 of the same buffer reads 0 to 100 and writes 50 to 150, so
          // it panics.
          if (src.overlaps_in_memory(p.src_offset_in_bytes, dst, p.dst_offset_in_bytes, p.size_in_bytes)) {
            TAVIK_PANIC(
                "Copying {} bytes at the specified offsets in the same VkDeviceMemory will result in an overlap of the "
                "copy regions. The copy will read in the {} -> {} range, and write in the {} -> {} range. These must "
                "not overlap.",
                p.size_in_bytes, p.src_offset_in_bytes, p.src_offset_in_bytes + p.size_in_bytes, p.dst_offset_in_bytes,
                p.dst_offset_in_bytes + p.size_in_bytes);
          }
          // Parallel copies have no barrier between them, so none may read what another one in the
          // same encoder writes.
          if (!parallel) {
            pending_.dst_access |= kTransferRead | kTransferWrite;
            flush_barriers();
          }
          // Vulkan does not allow a region of zero bytes, so an empty copy records no command,
          // though outside a parallel encoder the barrier is still flushed.
          if (p.size_in_bytes != 0) {
            const VkBufferCopy region{p.src_offset_in_bytes, p.dst_offset_in_bytes, p.size_in_bytes};
            vk().vkCmdCopyBuffer(command_buffer_, src.handle(), dst.handle(), 1, &region);
          }
        } else if constexpr (std::is_same_v<P, dma::MarkBufferForReadback>) {
          // Records no GPU command; the buffer just joins the command buffer's readback list.
          readback_buffers_.push_back(p.dst);
        } else if constexpr (std::is_same_v<P, dma::ResolveQueryPoolSegment>) {
          const auto& pool = api::downcast<QueryPool>(*p.pool);
          pending_.dst_access |= kTransferWrite;
          flush_barriers();
          if (p.resolve_range.end > pool.query_count()) tavik_panic("Cannot resolve pool out of range!");
          // An empty or reversed range counts as 0. Without the comparison, a range from 5 to 3
          // would wrap around to a huge unsigned count.
          const std::uint32_t count =
              p.resolve_range.end > p.resolve_range.start ? p.resolve_range.end - p.resolve_range.start : 0;
          // Results are written as 64-bit values, which Vulkan requires to start at a multiple of
          // 8.
          TAVIK_ASSERT(p.buffer_offset_in_bytes % 8 == 0);
          // The count is widened before it is multiplied, so the sum cannot wrap at 32 bits. Four
          // queries at offset 16 need a buffer of at least 48 bytes.
          TAVIK_ASSERT(p.buffer_offset_in_bytes + 8 * std::uint64_t{count} <= p.buffer->size_in_bytes());
          Buffer& buffer = vk_buffer(p.buffer);
          // The stride of 8 packs the results without gaps. The wait flag holds the copy until
          // each query in the range has its result, so every one of them must have been written by
          // work that completes, or the GPU waits forever.
          vk().vkCmdCopyQueryPoolResults(command_buffer_, pool.handle(), p.resolve_range.start, count, buffer.handle(),
                                         p.buffer_offset_in_bytes, 8,
                                         VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
        } else if constexpr (std::is_same_v<P, dma::ResetQueryPool>) {
          const auto& pool = api::downcast<QueryPool>(*p.query_pool);
          // Resets the whole pool and not just a range, so results still needed must be resolved
          // by an earlier packet.
          vk().vkCmdResetQueryPool(command_buffer_, pool.handle(), 0, pool.query_count());
        } else if constexpr (std::is_same_v<P, dma::MsaaResolve>) {
          Texture& src = vk_texture(p.src);
          Texture& dst = vk_texture(p.dst);
          const GpuScope scope = begin_scope(scope_name, true);
          queue_transition(src, src.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_read_access(src),
                           kTransferRead);
          queue_transition(dst, dst.layout_before_use(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, kTransferWrite);
          flush_barriers();
          // Resolves the first mip and layer from the origin. The extent is the destination's, so
          // the source must be at least that large.
          const VkImageResolve region{
              .srcSubresource = {resolve_aspect(src), 0, 0, 1},
              .srcOffset = {0, 0, 0},
              .dstSubresource = {resolve_aspect(dst), 0, 0, 1},
              .dstOffset = {0, 0, 0},
              .extent = {dst.desc().width, dst.desc().height, dst.desc().depth},
          };
          vk().vkCmdResolveImage(command_buffer_, src.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst.image(),
                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
          // Both returns stay pending, the source naming its transfer read and the destination its
          // transfer write, so the layout changes wait for the resolve.
          queue_transition(src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, src.steady_layout(), kTransferRead, 0);
          queue_transition(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, dst.steady_layout(), kTransferWrite, 0);
        }
      },
      packet);
}

}  // namespace tavik_render_backend_vulkan
