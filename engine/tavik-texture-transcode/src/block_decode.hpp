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

// UASTC interpolation weights out of 64 per weight bit count.
inline constexpr std::array<std::array<std::uint8_t, 32>, 6> kUastcWeightSteps{{
    {},
    {0, 64},
    {0, 21, 43, 64},
    {0, 9, 18, 27, 37, 46, 55, 64},
    {0, 4, 8, 12, 17, 21, 25, 29, 35, 39, 43, 47, 52, 56, 60, 64},
    {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
     34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64},
}};

// The fields of a UASTC block, endpoints already unquantised to eight bits.
struct UastcFields {
  std::uint32_t mode = 0;        // 0..18; 8 is a solid colour
  std::uint32_t components = 3;  // 2 = luminance-alpha, 3 = RGB, 4 = RGBA
  std::uint32_t subsets = 1;
  std::uint32_t weight_bits = 0;
  std::uint32_t planes = 1;
  int dual_plane_channel = -1;  // 0 red .. 3 alpha; -1 for one plane
  std::uint32_t pattern = 0;    // subset of each texel, two bits per texel from the low bits
  // Per subset, per channel: low then high end.
  std::array<std::uint8_t, 18> endpoints{};
  // Per texel (and plane), the first texel of each subset included.
  std::array<std::uint8_t, 32> weights{};
  Rgba8 solid{};
};

// False for a reserved mode or pattern.
bool read_uastc_block(std::span<const std::uint8_t, 16> block, UastcFields& fields);
void texels_of(const UastcFields& fields, TexelBlock& texels, UastcLayout* layout = nullptr);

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
