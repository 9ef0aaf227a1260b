#pragma once
// Modifier tables of the ETC1 and ETC2 EAC block formats.

#include <array>

namespace tavik_texture_transcode {

// ETC1 intensity modifiers per table, in selector order: -b, -a, +a, +b.
inline constexpr std::array<std::array<int, 4>, 8> kEtc1Modifiers{{
    {-8, -2, 2, 8},
    {-17, -5, 5, 17},
    {-29, -9, 9, 29},
    {-42, -13, 13, 42},
    {-60, -18, 18, 60},
    {-80, -24, 24, 80},
    {-106, -33, 33, 106},
    {-183, -47, 47, 183},
}};
// The two pixel index bits (MSB, LSB) of each selector: -b = 3, -a = 2, +a = 0, +b = 1.
inline constexpr std::array<int, 4> kEtc1IndexOfSelector{3, 2, 0, 1};

// EAC modifiers per table, by 3-bit index.
inline constexpr std::array<std::array<int, 8>, 16> kEacModifiers{{
    {-3, -6, -9, -15, 2, 5, 8, 14},
    {-3, -7, -10, -13, 2, 6, 9, 12},
    {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12},
    {-3, -6, -8, -12, 2, 5, 7, 11},
    {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10},
    {-3, -5, -8, -11, 2, 4, 7, 10},
    {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},
    {-2, -4, -8, -10, 1, 3, 7, 9},
    {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},
    {-1, -2, -3, -10, 0, 1, 2, 9},
    {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
}};

}  // namespace tavik_texture_transcode
