#pragma once
// Test support: writes Basis Universal containers of UASTC levels (header,
// slice table, raw blocks) and solid-colour UASTC blocks, so tests can make
// files of any size without committing them. The checksums are left zero:
// the transcoder does not read them.

#include <cstdint>
#include <span>
#include <vector>

#include "tavik_texture_transcode/block_encode.hpp"

namespace tavik_texture_transcode::testing {

// One UASTC block of a single colour (the solid-colour mode).
inline std::vector<std::uint8_t> uastc_solid_block(Rgba8 colour) {
  std::vector<std::uint8_t> block(16, 0);
  // Mode 8's prefix code 0x17 (five bits), then red, green, blue and alpha.
  std::uint64_t bits = 0x17u | (std::uint64_t{colour.r} << 5) | (std::uint64_t{colour.g} << 13) |
                       (std::uint64_t{colour.b} << 21) | (std::uint64_t{colour.a} << 29);
  for (int i = 0; i < 8; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return block;
}

struct UastcLevel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> blocks;  // 16 bytes per 4x4 block, row after row
};

// The levels of `level_blocks(width, height)` for a full chain of `levels`.
template <typename MakeBlocks>
std::vector<UastcLevel> uastc_chain(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                    MakeBlocks&& make_blocks) {
  std::vector<UastcLevel> chain;
  for (std::uint32_t level = 0; level < levels; ++level) {
    const std::uint32_t w = width >> level ? width >> level : 1, h = height >> level ? height >> level : 1;
    chain.push_back(UastcLevel{w, h, make_blocks(w, h)});
  }
  return chain;
}

inline std::vector<std::uint8_t> write_uastc_basis_file(std::span<const UastcLevel> levels) {
  constexpr std::size_t kHeaderSize = 77, kSliceDescSize = 23;
  std::vector<std::uint8_t> file(kHeaderSize + kSliceDescSize * levels.size(), 0);
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 0x4273, 2);  // "sB"
  put(2, 0x13, 2);
  put(4, kHeaderSize, 2);
  put(14, levels.size(), 3);  // slices
  put(17, 1, 3);              // images
  put(20, 1, 1);              // UASTC 4x4
  put(65, kHeaderSize, 4);    // slice table
  for (std::size_t level = 0; level < levels.size(); ++level) {
    const UastcLevel& l = levels[level];
    const std::size_t at = kHeaderSize + level * kSliceDescSize;
    put(at + 3, level, 1);
    put(at + 5, l.width, 2);
    put(at + 7, l.height, 2);
    put(at + 9, (l.width + 3) / 4, 2);
    put(at + 11, (l.height + 3) / 4, 2);
    put(at + 13, file.size(), 4);
    put(at + 17, l.blocks.size(), 4);
    file.insert(file.end(), l.blocks.begin(), l.blocks.end());
  }
  put(8, file.size() - kHeaderSize, 4);
  return file;
}

}  // namespace tavik_texture_transcode::testing
