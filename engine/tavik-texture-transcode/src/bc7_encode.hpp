#pragma once
// What a source block already says about its structure, so the BC7 encoder
// can skip its search: a UASTC block knows its subsets and which channel has
// weights of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavik_texture_transcode/block_encode.hpp"

namespace tavik_texture_transcode {

struct Bc7Hint {
  std::uint32_t subsets = 0;  // 0: unknown
  // The texels of each subset: bit i for texel i, row after row.
  std::array<std::uint16_t, 3> subset_texels{};
  // With one subset: the BC7 rotation (1 red, 2 green, 3 blue, 0 alpha) of the
  // channel whose weights are separate.
  std::optional<int> separate_channel;
};

void encode_bc7_block(const TexelBlock& texels, const Bc7Hint& hint, std::span<std::uint8_t, 16> out);

// One block in any format with an encoder (`out` holds at least one encoded
// block); false for the formats without one. `hint` only guides BC7.
bool encode_block(const TexelBlock& texels, CompressedFormat format, const Bc7Hint& hint, std::span<std::uint8_t> out);

}  // namespace tavik_texture_transcode
