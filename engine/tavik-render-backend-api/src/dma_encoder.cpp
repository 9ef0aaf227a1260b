/*
 * Turns copy, clear, blit, resolve and query calls into packets and passes each one to record.
 * Subresource copies and buffer range copies are validated first, and a violation panics before
 * anything is recorded. The subresource checks build on each other: the mip level must be valid
 * before its size is looked up, and the box must be known not to be inverted before its byte
 * footprint is trusted. The footprint and row pitch functions hold the layout arithmetic that
 * these checks use.
 */
#include "tavik_render_backend_api/dma_encoder.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_api {

namespace {

// Clamps an inverted range to 0 instead of wrapping: 4..10 gives 6, and 10..4 gives 0. An inverted
// box thus looks empty to the footprint code, which is why require_box_not_inverted has to run
// before it.
std::uint32_t box_extent(std::uint32_t low, std::uint32_t high) { return high > low ? high - low : 0; }

// An object's optional debug name as messages show it: Some("name") or None.
std::string optional_name_text(std::string_view name) {
  if (name.empty()) return "None";
  std::string text = "Some(\"";
  for (const char c : name) {
    // Quotes and backslashes are escaped so that the end of the name stays clear in a message: a"b
    // is shown as Some("a\"b").
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\")";
  return text;
}

void require_row_pitch_alignment(const TextureSubresourceCopyDesc& desc) {
  // Without an explicit pitch there is nothing to check, because
  // subresource_copy_row_pitch_in_bytes then derives one from the format.
  if (!desc.buffer_row_pitch_in_bytes) return;
  TAVIK_ASSERT_EQ(*desc.buffer_row_pitch_in_bytes % TEXTURE_ROW_PITCH_ALIGNMENT, 0u,
                  "The buffer's row pitch must be a multiple of TEXTURE_ROW_PITCH_ALIGNMENT per D3D12 spec.");
}

// The copied region must lie inside the buffer: the graphics APIs do not check
// it, and a short buffer would be read or written past its end.
void require_buffer_holds_region(const Buffer& buffer, const Texture& texture, const TextureSubresourceCopyDesc& desc) {
  const std::uint64_t footprint = subresource_copy_footprint_in_bytes(desc, texture.desc().format);
  // An empty region touches no bytes, so any offset is accepted for it.
  if (footprint == 0) return;
  const std::uint64_t buffer_size = buffer.size_in_bytes();
  const std::uint64_t offset = desc.buffer_offset_in_bytes;
  // The offset is tested first so that the subtraction cannot wrap. With a 1000-byte buffer,
  // offset 900 and a footprint of 200, only 100 bytes are left and the copy is refused.
  if (offset > buffer_size || footprint > buffer_size - offset) {
    TAVIK_PANIC(
        "Buffer [{}] of {} bytes cannot hold the copied region of texture [{}]: {} bytes at offset {} are needed",
        optional_name_text(buffer.name()), buffer_size, optional_name_text(texture.name()), footprint, offset);
  }
}

// The back ends take each extent as end minus start: an inverted box would
// wrap to a copy of some four billion texels.
void require_box_not_inverted(const Texture& texture, const TextureBox& box) {
  if (box.right < box.left || box.bottom < box.top || box.back < box.front) {
    TAVIK_PANIC(
        "The copy box of texture [{}] is inverted: left {} right {}, top {} bottom {}, front {} back {}; each end must "
        "not lie below its start",
        optional_name_text(texture.name()), box.left, box.right, box.top, box.bottom, box.front, box.back);
  }
}

}  // namespace

// The mip level must already be checked against the texture's mip count, since the mip's extents
// are looked up here without a test.
void require_copy_box_inside_texture(const Texture& texture, const TextureSubresourceCopyDesc& desc) {
  const TextureBox& box = desc.texture_box;
  require_box_not_inverted(texture, box);
  const TextureBox mip = TextureBox::from_mip(texture, desc.mip_level);
  // Comparing the ends is enough: the box is not inverted, so each start lies at or below an end
  // that is inside the mip.
  if (box.right > mip.right || box.bottom > mip.bottom || box.back > mip.back) {
    TAVIK_PANIC("The copy box of texture [{}] ({}..{} x {}..{} x {}..{}) lies outside mip {}, which is {}x{}x{}",
                optional_name_text(texture.name()), box.left, box.right, box.top, box.bottom, box.front, box.back,
                desc.mip_level, mip.right, mip.bottom, mip.back);
  }
  // Compared without forming first_layer + layer_count, which could wrap around.
  const std::uint32_t layers = texture.desc().array_layers();
  // The first test keeps the subtraction from wrapping. With 6 layers, first_layer 4 and
  // layer_count 3, the second test compares 4 > 3 and panics, as layers 4..7 would pass the end.
  if (desc.layer_count > layers || desc.first_layer > layers - desc.layer_count) {
    TAVIK_PANIC("The copy of texture [{}] covers layers {}..{}, past its {} layers", optional_name_text(texture.name()),
                desc.first_layer, std::uint64_t{desc.first_layer} + desc.layer_count, layers);
  }
}

// An explicit pitch is returned as given; its alignment and its minimum length are checked
// elsewhere, in require_row_pitch_alignment and in the footprint function.
std::uint64_t subresource_copy_row_pitch_in_bytes(const TextureSubresourceCopyDesc& desc, TextureFormat format) {
  if (desc.buffer_row_pitch_in_bytes) return *desc.buffer_row_pitch_in_bytes;
  return format.aligned_row_pitch(box_extent(desc.texture_box.left, desc.texture_box.right));
}

// Gives the bytes from the buffer offset to the end of the last copied row, not counting the
// offset itself. Depth slices and array layers are treated alike, as consecutive groups of rows
// with no extra padding between them.
std::uint64_t subresource_copy_footprint_in_bytes(const TextureSubresourceCopyDesc& desc, TextureFormat format) {
  const TextureBox& box = desc.texture_box;
  const std::uint32_t width = box_extent(box.left, box.right);
  const std::uint32_t height = box_extent(box.top, box.bottom);
  const std::uint64_t slices = std::uint64_t{box_extent(box.front, box.back)} * desc.layer_count;

  const std::uint64_t row_size = format.row_size_in_bytes(width);
  // Block-compressed formats store one row for every 4 texel rows, rounded up: a height of 10
  // gives 13 / 4 = 3. The height is widened first so that adding 3 cannot wrap.
  const std::uint64_t rows = format.is_block_compressed() ? (std::uint64_t{height} + 3) / 4 : height;
  // Must come before the final formula, where 0 rows or slices would make the subtraction of 1
  // wrap.
  if (row_size == 0 || rows == 0 || slices == 0) return 0;

  const std::uint64_t row_pitch = subresource_copy_row_pitch_in_bytes(desc, format);
  // A shorter pitch would make neighbouring rows overlap. This also catches an explicit pitch of
  // 0, which passes the alignment check.
  if (row_pitch < row_size) {
    TAVIK_PANIC("The buffer's row pitch ({} bytes) is shorter than one row of the copied box ({} bytes)", row_pitch,
                row_size);
  }
  // Every row but the last takes a full pitch, so the buffer need not hold padding after the final
  // row. With 2 slices of 4 rows, a pitch of 256 and a row size of 100, this is 7 * 256 + 100 =
  // 1892 bytes.
  return (slices * rows - 1) * row_pitch + row_size;
}

void DmaCommandEncoder::keep_alive(KeepAliveResource resource) {
  record(dma_packet::ManuallyKeepAlive{std::move(resource)});
}

void DmaCommandEncoder::fill_buffer(const std::shared_ptr<Buffer>& buffer, std::uint32_t value) {
  record(dma_packet::Fill{buffer, value});
}

void DmaCommandEncoder::clear_texture(const std::shared_ptr<Texture>& texture) { record(dma_packet::Clear{texture}); }

// The back buffer is looked up when the command is recorded, so image_index must already be the
// image meant for this frame.
void DmaCommandEncoder::final_blit_to_swapchain(const std::shared_ptr<Texture>& source, const Swapchain& swapchain,
                                                std::uint32_t image_index) {
  record(dma_packet::FinalBlit{source, swapchain.back_buffer(image_index)});
}

void DmaCommandEncoder::final_blit(const std::shared_ptr<Texture>& source, std::shared_ptr<Texture> destination) {
  record(dma_packet::FinalBlit{source, std::move(destination)});
}

// Copies the whole texture, so the sizes must be equal: a larger buffer is refused just like a
// smaller one. Use the subresource variant for a buffer that holds more than the texture.
void DmaCommandEncoder::copy_buffer_to_texture(const std::shared_ptr<Buffer>& buffer,
                                               const std::shared_ptr<Texture>& texture) {
  const TextureCreateDesc& desc = texture->desc();
  const std::uint64_t expected = desc.size_in_bytes();
  const std::uint64_t received = buffer->size_in_bytes();
  if (received != expected) {
    TAVIK_PANIC(
        "Buffer [{}] size must match the total texture [{}] size with all mips and alignment padding. Received: {}. "
        "Expected: {}. Texture dimensions: {}x{}x{}. Mip count: {}",
        optional_name_text(buffer->name()), optional_name_text(texture->name()), received, expected, desc.width,
        desc.height, desc.depth, desc.mip_levels);
  }
  record(dma_packet::CopyBufferToTexture{buffer, texture, TextureCopyDesc{0}});
}

void DmaCommandEncoder::copy_buffer_to_texture_subresource(const std::shared_ptr<Buffer>& buffer,
                                                           const std::shared_ptr<Texture>& texture,
                                                           const TextureSubresourceCopyDesc& desc) {
  const std::uint32_t mip_count = texture->desc().mip_levels;
  // Mip levels count from 0, so a texture with 5 mips accepts 0 to 4. This has to precede the box
  // check, which looks up the size of this mip.
  if (desc.mip_level >= mip_count) {
    TAVIK_PANIC(
        "Trying to copy to image outside the mip chain. The texture has {} mips, while the command will try copy up to "
        "mip {}",
        mip_count, desc.mip_level);
  }
  require_row_pitch_alignment(desc);
  // Runs before the buffer check because an inverted box has a footprint of 0 there and would be
  // let through as empty.
  require_copy_box_inside_texture(*texture, desc);
  require_buffer_holds_region(*buffer, *texture, desc);
  record(dma_packet::CopyBufferToTextureSubresource{buffer, texture, desc});
}

void DmaCommandEncoder::copy_texture_to_buffer(const std::shared_ptr<Texture>& texture,
                                               const std::shared_ptr<Buffer>& buffer) {
  record(dma_packet::CopyTextureToBuffer{texture, buffer, TextureCopyDesc{0}});
}

void DmaCommandEncoder::copy_texture_subresource_to_buffer(const std::shared_ptr<Texture>& texture,
                                                           const std::shared_ptr<Buffer>& buffer,
                                                           const TextureSubresourceCopyDesc& desc) {
  // Comes before the size calculation below so that an inverted box gets its own message and its
  // extents are never used.
  require_box_not_inverted(*texture, desc.texture_box);
  const std::uint64_t bytes = desc.texture_box.size_in_bytes(texture->desc().format);
  // An empty box is an error in this direction, whereas the copy from buffer to texture accepts
  // one.
  TAVIK_ASSERT_NE(bytes, 0u, "Cannot copy texture of 0 bytes");
  require_row_pitch_alignment(desc);
  const std::uint32_t mip_count = texture->desc().mip_levels;
  if (desc.mip_level >= mip_count) {
    TAVIK_PANIC(
        "Trying to copy from image outside the mip chain. The texture has {} mips, while the command will try copy mip "
        "{}",
        mip_count, desc.mip_level);
  }
  require_copy_box_inside_texture(*texture, desc);
  require_buffer_holds_region(*buffer, *texture, desc);
  record(dma_packet::CopyTextureSubresourceToBuffer{texture, buffer, desc});
}

// The length is that of the source, so a larger destination keeps its remaining bytes, and a
// smaller one panics in the range check.
void DmaCommandEncoder::copy_buffer_to_buffer(const std::shared_ptr<Buffer>& source,
                                              const std::shared_ptr<Buffer>& destination) {
  copy_buffer_to_buffer_range(source, 0, destination, 0, source->size_in_bytes());
}

void DmaCommandEncoder::copy_buffer_to_buffer_range(const std::shared_ptr<Buffer>& source, std::uint64_t source_offset,
                                                    const std::shared_ptr<Buffer>& destination,
                                                    std::uint64_t destination_offset, std::uint64_t size) {
  // Compared without forming offset + size, which could wrap around.
  const auto outside = [size](std::uint64_t offset, std::uint64_t buffer_size) {
    // Testing size first keeps the subtraction from wrapping. In a 256-byte buffer, 64 bytes fit
    // at offset 192 but not at 193, and a size of 0 is accepted up to offset 256.
    return size > buffer_size || offset > buffer_size - size;
  };
  const std::uint64_t source_size = source->size_in_bytes();
  if (outside(source_offset, source_size)) {
    TAVIK_PANIC("Offset {} with size {} will read outside of the source buffer, which has a size of {} bytes",
                source_offset, size, source_size);
  }
  // Both ranges are checked before recording, so a bad destination leaves no packet behind.
  const std::uint64_t destination_size = destination->size_in_bytes();
  if (outside(destination_offset, destination_size)) {
    TAVIK_PANIC("Offset {} with size {} will write outside of the destination buffer, which has a size of {} bytes",
                destination_offset, size, destination_size);
  }
  record(dma_packet::CopyBufferToBuffer{source, source_offset, destination, destination_offset, size});
}

void DmaCommandEncoder::mark_buffer_for_readback(const std::shared_ptr<Buffer>& buffer) {
  record(dma_packet::MarkBufferForReadback{buffer});
}

void DmaCommandEncoder::resolve_query_pool_segment(const std::shared_ptr<QueryPool>& query_pool,
                                                   std::uint32_t range_start, std::uint32_t range_end,
                                                   const std::shared_ptr<Buffer>& buffer, std::uint64_t buffer_offset) {
  record(dma_packet::ResolveQueryPoolSegment{query_pool, buffer, QueryRange{range_start, range_end}, buffer_offset});
}

void DmaCommandEncoder::resolve_query_pool(const std::shared_ptr<QueryPool>& query_pool,
                                           const std::shared_ptr<Buffer>& buffer, std::uint64_t buffer_offset) {
  // Passing the query count as the end covers the whole pool, so the end of the range is
  // exclusive: 8 queries are resolved as 0 to 8.
  resolve_query_pool_segment(query_pool, 0, query_pool->query_count(), buffer, buffer_offset);
}

void DmaCommandEncoder::reset_query_pool(const std::shared_ptr<QueryPool>& query_pool) {
  record(dma_packet::ResetQueryPool{query_pool});
}

void DmaCommandEncoder::msaa_resolve(const std::shared_ptr<Texture>& source,
                                     const std::shared_ptr<Texture>& destination) {
  record(dma_packet::MsaaResolve{source, destination});
}

}  // namespace tavik_render_backend_api
