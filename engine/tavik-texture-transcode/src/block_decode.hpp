#pragma once
// Decoders of the source blocks of super-compressed files into texels.

#include <array>
#include <cstdint>
#include <span>

#include "tavik_texture_transcode/block_encode.hpp"

namespace tavik_texture_transcode {

// What a decoded UASTC block's structure was; the BC7 encoder reuses it.
struct UastcLayout {
  std::uint32_t subsets = 1;
  std::array<std::uint16_t, 3> subset_texels{0xFFFF, 0, 0};  // per subset, bit i for texel i
  int dual_plane_channel = -1;                               // 0 red .. 3 alpha; -1 for one plane
};

// One 16-byte UASTC 4x4 block. False for a reserved mode or pattern (the
// texels are then unspecified).
bool decode_uastc_block(std::span<const std::uint8_t, 16> block, TexelBlock& texels, UastcLayout* layout = nullptr);

// One ETC1S block: a 5-bit-per-channel base colour, an intensity table index
// and sixteen 2-bit selectors (0 = -b, 1 = -a, 2 = +a, 3 = +b).
struct Etc1sEndpoint {
  std::uint8_t r = 0, g = 0, b = 0;  // 0..31
  std::uint8_t intensity = 0;        // 0..7
};
struct Etc1sSelector {
  std::uint8_t rows[4] = {};  // four 2-bit selectors per row, first texel in the low bits
};
void decode_etc1s_block(const Etc1sEndpoint& endpoint, const Etc1sSelector& selector, TexelBlock& texels);

}  // namespace tavik_texture_transcode
