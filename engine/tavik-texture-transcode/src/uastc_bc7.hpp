#pragma once
// UASTC blocks straight into BC7 blocks, without texels in between. A
// single-plane block with one subset keeps its endpoints and weights in BC7
// mode 6, the endpoints moved to seven bits and the p-bit closest to each
// end, the weights to the nearest of mode 6's sixteen steps. Two subsets
// become BC7 mode 1 (RGB, 3-bit weights), mode 3 (RGB, 2-bit weights; one
// RGB subset with 2-bit weights too, as the first partition with the same
// ends twice) or mode 7 (with alpha, luminance-alpha too). Three subsets, and
// two over a pattern that is a three-subset partition with two subsets
// joined, become BC7 mode 2 (five bits per channel). Two planes become BC7
// mode 5, the separate channel rotated into alpha. Only the solid colour is
// encoded from its texels.

#include <cstdint>
#include <span>

#include "block_decode.hpp"

namespace tavik_texture_transcode {

// Writes the BC7 block and returns true when the block's mode maps straight
// onto a BC7 mode; false (nothing written) for the modes that are encoded
// from their texels.
bool uastc_to_bc7(const UastcFields& fields, std::span<std::uint8_t, 16> out);

}  // namespace tavik_texture_transcode
