#pragma once
// Super-compressed textures for devices without block-compressed formats:
// the transcoder's BC7 output decoded back into RGBA8 texels, level by level,
// in the linear upload layout. The transcoder writes BC7 mode 6 only; a block
// in any other mode is reported, never guessed at.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik_texture_streamer {

// One BC7 mode-6 block into its 16 texels (RGBA, row after row); false for
// any other mode.
bool decode_bc7_mode6_block(std::span<const std::uint8_t, 16> block, std::span<std::uint8_t, 64> texels);

// `bc7` holds `mip_levels` levels of `width` x `height` BC7 blocks in the
// upload layout; the result the same levels as RGBA8 texels in that layout.
std::expected<std::vector<std::uint8_t>, std::string> rgba8_from_bc7(std::span<const std::uint8_t> bc7,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t mip_levels);

}  // namespace tavik_texture_streamer
