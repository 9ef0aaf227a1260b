#pragma once
// BC7's two- and three-subset partitions and their anchor texels.

#include <array>
#include <cstdint>

namespace tavik_texture_transcode {

// Bit i set: texel i (row after row) belongs to the second subset.
inline constexpr std::array<std::uint16_t, 64> kBc7Partitions2{
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};
// The second subset's anchor texel per partition (the first subset's is texel 0).
inline constexpr std::array<std::uint8_t, 64> kBc7Anchors2{
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};

// Subset of each texel, row after row, two bits per texel from the low bits.
constexpr std::uint32_t bc7_subsets(const char (&digits)[17]) {
  std::uint32_t packed = 0;
  for (int texel = 0; texel < 16; ++texel) packed |= std::uint32_t(digits[texel] - '0') << (2 * texel);
  return packed;
}

// Three-subset partitions: the subset of each texel, two bits per texel.
inline constexpr std::array<std::uint32_t, 64> kBc7Partitions3{
    bc7_subsets("0011001102212222"), bc7_subsets("0001001122112221"), bc7_subsets("0000200122112211"),
    bc7_subsets("0222002200110111"), bc7_subsets("0000000011221122"), bc7_subsets("0011001100220022"),
    bc7_subsets("0022002211111111"), bc7_subsets("0011001122112211"), bc7_subsets("0000000011112222"),
    bc7_subsets("0000111111112222"), bc7_subsets("0000111122222222"), bc7_subsets("0012001200120012"),
    bc7_subsets("0112011201120112"), bc7_subsets("0122012201220122"), bc7_subsets("0011011211221222"),
    bc7_subsets("0011200122002220"), bc7_subsets("0001001101121122"), bc7_subsets("0111001120012200"),
    bc7_subsets("0000112211221122"), bc7_subsets("0022002200221111"), bc7_subsets("0111011102220222"),
    bc7_subsets("0001000122212221"), bc7_subsets("0000001101220122"), bc7_subsets("0000110022102210"),
    bc7_subsets("0122012200110000"), bc7_subsets("0012001211222222"), bc7_subsets("0110122112210110"),
    bc7_subsets("0000011012211221"), bc7_subsets("0022110211020022"), bc7_subsets("0110011020022222"),
    bc7_subsets("0011012201220011"), bc7_subsets("0000200022112221"), bc7_subsets("0000000211221222"),
    bc7_subsets("0222002200120011"), bc7_subsets("0011001200220222"), bc7_subsets("0120012001200120"),
    bc7_subsets("0000111122220000"), bc7_subsets("0120120120120120"), bc7_subsets("0120201212010120"),
    bc7_subsets("0011220011220011"), bc7_subsets("0011112222000011"), bc7_subsets("0101010122222222"),
    bc7_subsets("0000000021212121"), bc7_subsets("0022112200221122"), bc7_subsets("0022001100220011"),
    bc7_subsets("0220122102201221"), bc7_subsets("0101222222220101"), bc7_subsets("0000212121212121"),
    bc7_subsets("0101010101012222"), bc7_subsets("0222011102220111"), bc7_subsets("0002111200021112"),
    bc7_subsets("0000211221122112"), bc7_subsets("0222011101110222"), bc7_subsets("0002111211120002"),
    bc7_subsets("0110011001102222"), bc7_subsets("0000000021122112"), bc7_subsets("0110011022222222"),
    bc7_subsets("0022001100110022"), bc7_subsets("0022112211220022"), bc7_subsets("0000000000002112"),
    bc7_subsets("0002000100020001"), bc7_subsets("0222122202221222"), bc7_subsets("0101222222222222"),
    bc7_subsets("0111201122012220"),
};
// The anchor texels of the second and third subsets per three-subset partition.
inline constexpr std::array<std::uint8_t, 64> kBc7Anchors3Second{
    3, 3,  15, 15, 8, 3,  15, 15, 8,  8, 6,  6, 6,  5,  3,  3,  3, 3,  8, 15, 3, 3, 6, 10, 5, 8,  8, 6,  8,  5,  15, 15,
    8, 15, 3,  5,  6, 10, 8,  15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5,  5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
inline constexpr std::array<std::uint8_t, 64> kBc7Anchors3Third{
    15, 8,  8, 3, 15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3, 15,
    8,  15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6, 15,
    8,  15, 3, 6, 6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

}  // namespace tavik_texture_transcode
