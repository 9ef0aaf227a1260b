#pragma once
// `DmaCommandEncoder`: records transfer work as `DmaPacket`s: buffer fills,
// texture clears, buffer/texture copies (whole textures with every mip, or one
// box of one mip), multisample resolves, the frame's final blit, timestamp
// query resolves and resets, read-back marks and explicit keep-alives. Made by
// `CommandBuffer::begin_dma` or `begin_parallel_dma` and consumed by
// `CommandBuffer::end_dma`. Copies are checked when they are recorded, since a
// wrong size or mip would otherwise corrupt memory or fail inside the graphics
// API; a failed check ends the program and records nothing. Single owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/command_encoder.hpp"
#include "tavik_render_backend_api/swapchain.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kDmaCommandEncoderName = "DmaCommandEncoder";

// The distance between rows of a subresource copy in the buffer: the given
// row pitch, else one row of the box rounded up to
// TEXTURE_ROW_PITCH_ALIGNMENT. The size check below and every back end's
// replay use this one rule, so a checked copy never reaches past its buffer.
std::uint64_t subresource_copy_row_pitch_in_bytes(const TextureSubresourceCopyDesc& desc, TextureFormat format);

// Bytes a subresource copy touches in the buffer from `buffer_offset_in_bytes`:
// every row of every slice and layer of the box at the row pitch above, the
// last row unpadded; 0 for an empty box. A row pitch shorter than one row of
// the box ends the program.
std::uint64_t subresource_copy_footprint_in_bytes(const TextureSubresourceCopyDesc& desc, TextureFormat format);

// Ends the program unless the copy box lies inside mip `mip_level` of
// `texture`, each end at or past its start (the ends are exclusive), and
// layers `first_layer` .. `first_layer + layer_count` lie inside its array
// layers. The graphics APIs do not check a box, and one outside the image or
// inverted makes the device read or write past it. Both subresource copies check it
// when recorded, and the back ends again before they take the box's extent.
void require_copy_box_inside_texture(const Texture& texture, const TextureSubresourceCopyDesc& desc);

class DmaCommandEncoder : public CommandEncoder<DmaPacket, kDmaCommandEncoderName> {
 public:
  DmaCommandEncoder() = default;
  explicit DmaCommandEncoder(ParallelDmaDesc parallel) : parallel_(std::move(parallel)) {}

  // Present for a parallel encoder: the textures its copies write.
  const std::optional<ParallelDmaDesc>& parallel() const { return parallel_; }

  void keep_alive(KeepAliveResource resource);
  void fill_buffer(const std::shared_ptr<Buffer>& buffer, std::uint32_t value);
  void clear_texture(const std::shared_ptr<Texture>& texture);
  // Blits into the swapchain's back buffer `image_index` (the one acquired for this frame).
  void final_blit_to_swapchain(const std::shared_ptr<Texture>& source, const Swapchain& swapchain,
                               std::uint32_t image_index);
  void final_blit(const std::shared_ptr<Texture>& source, std::shared_ptr<Texture> destination);
  // The buffer holds exactly the texture's padded whole-texture image.
  void copy_buffer_to_texture(const std::shared_ptr<Buffer>& buffer, const std::shared_ptr<Texture>& texture);
  void copy_buffer_to_texture_subresource(const std::shared_ptr<Buffer>& buffer,
                                          const std::shared_ptr<Texture>& texture,
                                          const TextureSubresourceCopyDesc& desc);
  void copy_texture_to_buffer(const std::shared_ptr<Texture>& texture, const std::shared_ptr<Buffer>& buffer);
  void copy_texture_subresource_to_buffer(const std::shared_ptr<Texture>& texture,
                                          const std::shared_ptr<Buffer>& buffer,
                                          const TextureSubresourceCopyDesc& desc);
  // The whole source into the start of the destination.
  void copy_buffer_to_buffer(const std::shared_ptr<Buffer>& source, const std::shared_ptr<Buffer>& destination);
  void copy_buffer_to_buffer_range(const std::shared_ptr<Buffer>& source, std::uint64_t source_offset,
                                   const std::shared_ptr<Buffer>& destination, std::uint64_t destination_offset,
                                   std::uint64_t size);
  void mark_buffer_for_readback(const std::shared_ptr<Buffer>& buffer);
  // Queries `range_start` to `range_end - 1` as u64 values from `buffer_offset`.
  void resolve_query_pool_segment(const std::shared_ptr<QueryPool>& query_pool, std::uint32_t range_start,
                                  std::uint32_t range_end, const std::shared_ptr<Buffer>& buffer,
                                  std::uint64_t buffer_offset);
  void resolve_query_pool(const std::shared_ptr<QueryPool>& query_pool, const std::shared_ptr<Buffer>& buffer,
                          std::uint64_t buffer_offset);
  void reset_query_pool(const std::shared_ptr<QueryPool>& query_pool);
  void msaa_resolve(const std::shared_ptr<Texture>& source, const std::shared_ptr<Texture>& destination);

 private:
  std::optional<ParallelDmaDesc> parallel_;
};

}  // namespace tavik_render_backend_api
