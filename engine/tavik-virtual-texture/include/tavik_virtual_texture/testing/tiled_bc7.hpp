#pragma once
// For tests: a tiled BC7 texture whose every 4x4 block is one solid colour
// that names the block (red = block x mod 128, green = block y mod 128, blue =
// level x 16 + block x / 128, each stored as 2c + 1; alpha 255), laid out as
// the bulk object of a streamed virtual texture: the bordered tiles of every
// paged level in order, then the mip tail. Borders repeat the nearest edge
// block of the level.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"
#include "tavik_texture_asset/tiling.hpp"

namespace tavik_virtual_texture::testing {

// Mode 6, both endpoints (c << 1) | 1, every index 0: decodes exactly to the endpoint.
inline std::array<std::byte, 16> solid_bc7_block(std::uint32_t r7, std::uint32_t g7, std::uint32_t b7,
                                                 std::uint32_t a7) {
  std::array<std::uint8_t, 16> bits{};
  std::uint32_t at = 0;
  const auto put = [&](std::uint32_t value, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i, ++at) {
      if ((value >> i) & 1) bits[at / 8] = static_cast<std::uint8_t>(bits[at / 8] | (1u << (at % 8)));
    }
  };
  put(1u << 6, 7);
  for (const std::uint32_t channel : {r7, g7, b7, a7}) {
    put(channel & 0x7F, 7);
    put(channel & 0x7F, 7);
  }
  put(1, 1);  // P0
  put(1, 1);  // P1
  std::array<std::byte, 16> block{};
  std::memcpy(block.data(), bits.data(), 16);
  return block;
}

// The RGBA8 texel (r | g << 8 | b << 16 | a << 24) of block (bx, by) of `level`.
inline std::uint32_t block_texel(std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
  const std::uint32_t r = 2 * (bx & 127) + 1;
  const std::uint32_t g = 2 * (by & 127) + 1;
  const std::uint32_t b = 2 * ((level * 16 + bx / 128) & 127) + 1;
  return r | g << 8 | b << 16 | 0xFFu << 24;
}

inline std::array<std::byte, 16> block_of(std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
  return solid_bc7_block(bx & 127, by & 127, (level * 16 + bx / 128) & 127, 127);
}

// The block (bx, by) of `level` of a test texture; `block_of` unless a test draws its own.
using Bc7BlockPattern = std::array<std::byte, 16> (*)(std::uint32_t level, std::uint32_t bx, std::uint32_t by);

// Level `level` of the texture as a linear texture stores it: its blocks row by row.
inline std::vector<std::byte> linear_bc7_level(std::uint32_t width, std::uint32_t height, std::uint32_t level,
                                               Bc7BlockPattern pattern = block_of) {
  const std::uint32_t across = std::max(1u, ((width >> level) + 3) / 4);
  const std::uint32_t down = std::max(1u, ((height >> level) + 3) / 4);
  std::vector<std::byte> bytes(std::size_t{across} * down * 16);
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      const std::array<std::byte, 16> block = pattern(level, bx, by);
      std::copy(block.begin(), block.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>((std::size_t{by} * across + bx) * 16));
    }
  }
  return bytes;
}

// The bulk object of a `width` x `height` BC7 texture of `mips` levels:
// bordered tiles of the paged levels in order (borders repeat the level's
// edge blocks), then the tail levels at their offsets.
inline std::vector<std::byte> tiled_bc7_bulk(std::uint32_t width, std::uint32_t height, std::uint32_t mips,
                                             Bc7BlockPattern pattern = block_of) {
  const auto put_block = [](std::vector<std::byte>& bytes, std::uint64_t at, const std::array<std::byte, 16>& block) {
    std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const tavik_texture_asset::Tiling geometry(width, height,
                                             tavik_render_backend_api_types::TextureFormat::compressed(
                                                 tavik_render_backend_api_types::CompressedFormat::Bc7RgbaLinear));
  const std::uint64_t tile_bytes = geometry.tile_byte_size();
  const std::uint64_t pitch = geometry.bordered_row_pitch();
  std::vector<std::byte> bytes(geometry.tile_count(mips) * tile_bytes);
  const std::uint32_t tail = geometry.tiled_level_count(mips);
  for (std::uint32_t level = 0; level < tail; ++level) {
    const tavik_texture_asset::TileExtent units = geometry.level_extent_in_units(level);
    const tavik_texture_asset::TileExtent tiles = geometry.tiles_of_level(level);
    for (std::uint32_t ty = 0; ty < tiles.height; ++ty) {
      for (std::uint32_t tx = 0; tx < tiles.width; ++tx) {
        const std::uint64_t base = *geometry.tile_index(mips, level, tx, ty) * tile_bytes;
        for (std::uint32_t j = 0; j < 66; ++j) {
          for (std::uint32_t i = 0; i < 130; ++i) {
            const auto bx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(tx * 128 + i - 1, 0, units.width - 1));
            const auto by = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ty * 64 + j - 1, 0, units.height - 1));
            put_block(bytes, base + std::uint64_t{j} * pitch + i * 16, pattern(level, bx, by));
          }
        }
      }
    }
  }
  const std::uint64_t tail_base = *geometry.tail_tile_index(mips) * tile_bytes;
  const auto layout = geometry.tail_layout(mips);
  for (std::uint32_t k = 0; k < layout.size(); ++k) {
    const std::uint32_t level = tail + k;
    const tavik_texture_asset::TileExtent units = geometry.level_extent_in_units(level);
    for (std::uint32_t by = 0; by < units.height; ++by) {
      for (std::uint32_t bx = 0; bx < units.width; ++bx) {
        put_block(bytes, tail_base + layout[k].offset + std::uint64_t{by} * layout[k].row_pitch + bx * 16,
                  pattern(level, bx, by));
      }
    }
  }
  return bytes;
}

}  // namespace tavik_virtual_texture::testing
