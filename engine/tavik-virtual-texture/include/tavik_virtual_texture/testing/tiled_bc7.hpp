#pragma once
// For tests: a tiled BC7 texture whose every 4x4 block is one solid colour
// that names the block (red = block x mod 128, green = block y mod 128, blue =
// level x 16 + block x / 128, each stored as 2c + 1; alpha 255), laid out as
// the bulk object of a streamed virtual texture: the bordered tiles of every
// paged level in order, then the mip tail. Borders repeat the nearest edge
// block of the level.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"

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

}  // namespace tavik_virtual_texture::testing
