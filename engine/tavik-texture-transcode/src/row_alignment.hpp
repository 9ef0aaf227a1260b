#pragma once
// Lays one level of packed block rows out with each row starting at a multiple
// of 256 bytes, the last row not filled up: the row rule of the linear upload
// layout.

#include <cstdint>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_texture_transcode {

// Returns `level` unchanged when it has at most one row of units or its rows
// are already multiples of 256 bytes; otherwise the aligned copy. The caller
// guarantees that `level` holds exactly the level's units.
std::vector<std::uint8_t> align_level_rows(std::vector<std::uint8_t> level, std::uint32_t width, std::uint32_t height,
                                           tavik_render_backend_api_types::TextureFormat format);

}  // namespace tavik_texture_transcode
