/*
 * Decodes a chain of BC7 mip levels into RGBA8 on the CPU. rgba8_from_bc7 walks the levels in
 * order, passes each 16-byte block to decode_bc7_mode6_block and copies the texels that lie inside
 * the level into a packed buffer, which is then laid out for upload and appended to the result.
 * Offsets into the input and the output advance separately because the formats differ in size, but
 * both are rounded up to kTextureMipAlignment between levels. A level out of range or a block in
 * another mode ends the call with an error, and the levels decoded so far are dropped.
 */
#include "uncompressed_fallback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tavik_render_backend_api_types/texture_format.hpp"
#include "tavik_texture_asset/upload_layout.hpp"

namespace tavik_texture_streamer {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;

// Weights of the 4-bit indices, out of 64.
constexpr std::array<std::uint32_t, 16> kWeights4 = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Reads bits least-significant first across the 16 bytes.
class BlockBits {
 public:
  explicit BlockBits(std::span<const std::uint8_t, 16> block) : block_(block) {}
  // The first bit read becomes bit 0 of the value. Nothing checks the position, so a caller must
  // not take more than the block's 128 bits in total.
  std::uint32_t take(std::uint32_t count) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i, ++position_) {
      value |= static_cast<std::uint32_t>((block_[position_ / 8] >> (position_ % 8)) & 1u) << i;
    }
    return value;
  }

 private:
  std::span<const std::uint8_t, 16> block_;
  std::uint32_t position_ = 0;
};

// Rounds up to a multiple: 300 with an alignment of 256 gives 555 / 256 * 256 = 512. An alignment
// of zero would divide by zero.
constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

bool decode_bc7_mode6_block(std::span<const std::uint8_t, 16> block, std::span<std::uint8_t, 64> texels) {
  BlockBits bits(block);
  // BC7 marks its mode by the position of the lowest set bit; six zeros and then a one read as
  // 0x40. On false, texels keeps its old contents.
  if (bits.take(7) != 0x40) return false;
  std::array<std::array<std::uint32_t, 2>, 4> endpoints{};  // channel, endpoint
  for (auto& channel : endpoints) {
    channel[0] = bits.take(7);
    channel[1] = bits.take(7);
  }
  // The two low bits are stored after the endpoints of all four channels, so they are merged in a
  // second pass. Each is shared by one endpoint's four channels: 127 with a low bit of 1 becomes
  // 255.
  const std::uint32_t p0 = bits.take(1);
  const std::uint32_t p1 = bits.take(1);
  for (auto& channel : endpoints) {
    channel[0] = channel[0] << 1 | p0;
    channel[1] = channel[1] << 1 | p1;
  }
  for (std::size_t texel = 0; texel < 16; ++texel) {
    // The first index is the anchor: its top bit is implied zero.
    const std::uint32_t weight = kWeights4[bits.take(texel == 0 ? 3 : 4)];
    for (std::size_t channel = 0; channel < 4; ++channel) {
      // The weights add up to 64, so the result stays within 0 to 255. Endpoints 0 and 255 at
      // weight 34 give (34 * 255 + 32) >> 6 = 135.
      texels[texel * 4 + channel] =
          static_cast<std::uint8_t>(((64 - weight) * endpoints[channel][0] + weight * endpoints[channel][1] + 32) >> 6);
    }
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> rgba8_from_bc7(std::span<const std::uint8_t> bc7,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t mip_levels) {
  const TextureFormat block_format = TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear);
  std::vector<std::uint8_t> result;
  std::uint64_t level_offset = 0;
  for (std::uint32_t level = 0; level < mip_levels; ++level) {
    const auto extent = tavik_render_backend_api_types::mip_extent(width, height, level);
    const std::uint32_t blocks_x = (extent.width + 3) / 4;
    const std::uint32_t blocks_y = (extent.height + 3) / 4;
    const std::uint64_t pitch = block_format.aligned_row_pitch(extent.width);
    const std::uint64_t level_size = block_format.footprint_size_in_bytes(extent.width, extent.height, 1);
    // Must come before the block reads, as subspan is undefined past the end.
    if (level_offset + level_size > bc7.size()) {
      return std::unexpected(fmt::format("level {} lies past the end of the transcoded data", level));
    }
    std::vector<std::uint8_t> texels(std::uint64_t{extent.width} * extent.height * 4);
    std::array<std::uint8_t, 64> block_texels{};
    for (std::uint32_t by = 0; by < blocks_y; ++by) {
      for (std::uint32_t bx = 0; bx < blocks_x; ++bx) {
        const auto block = bc7.subspan(level_offset + by * pitch + bx * 16).first<16>();
        if (!decode_bc7_mode6_block(block, block_texels)) {
          return std::unexpected(fmt::format("level {} holds a BC7 block in a mode other than 6", level));
        }
        // Blocks on the right and bottom edges can reach past the level: at a width of 18 the
        // fifth block supplies two columns.
        for (std::uint32_t y = 0; y < 4 && by * 4 + y < extent.height; ++y) {
          for (std::uint32_t x = 0; x < 4 && bx * 4 + x < extent.width; ++x) {
            const std::uint64_t to = ((std::uint64_t{by} * 4 + y) * extent.width + bx * 4 + x) * 4;
            std::copy_n(block_texels.begin() + (y * 4 + x) * 4, 4, texels.begin() + static_cast<std::ptrdiff_t>(to));
          }
        }
      }
    }
    // Padding goes in front of a level, so the last one has none behind it.
    result.resize(align_up(result.size(), tavik_render_backend_api_types::kTextureMipAlignment), 0);
    const auto laid_out = tavik_texture_asset::prepare_data_for_upload(texels, extent.width, extent.height, 1,
                                                                       TextureFormat::R8g8b8a8Unorm);
    result.insert(result.end(), laid_out.begin(), laid_out.end());
    level_offset = align_up(level_offset + level_size, tavik_render_backend_api_types::kTextureMipAlignment);
  }
  return result;
}

}  // namespace tavik_texture_streamer
