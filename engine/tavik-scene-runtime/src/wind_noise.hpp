#pragma once
// The steps of the wind noise that its tests check one by one: the lattice
// corner's integer form and the corner hash.

#include <cstdint>

namespace tavik_scene_runtime::wind::detail {

// A float as an unsigned 32-bit value: truncated toward zero, 0 for negative
// values and NaN, all bits set from 2^32 on.
std::uint32_t to_u32_saturating(float value);

// A lattice corner coordinate (a whole number) as the hash reads it: the
// two's-complement bits of its 32-bit integer value, so the cells left of and
// below the origin keep hashes of their own. NaN gives 0; values past the
// 32-bit range saturate.
std::uint32_t corner_bits(float corner);

// The scrambled hash of the corner (cx, cy) for `seed`.
std::uint32_t corner_hash(float cx, float cy, std::uint32_t seed);

}  // namespace tavik_scene_runtime::wind::detail
