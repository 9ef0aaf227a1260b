#pragma once
// Conversions between tightly packed texels and the linear upload layout that
// GPU texture creation takes: levels in order, each starting at a multiple of
// 512 bytes; rows of texels (or of 4x4 blocks for `Compressed` formats) at
// multiples of 256 bytes, zero-filled between rows; the last row of a level
// not filled up. Used by texture streaming, the colour-cube loader, the
// transcoder and the read-backs of screenshots and recordings.
//
// Pure functions; any thread. Inputs that do not match the description given
// are programming errors and stop the program (callers that take sizes from
// outside data check them first).

#include <cstdint>
#include <span>
#include <vector>

#include "tavik_render_backend_api/resource_desc.hpp"
#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_texture_asset {

using tavik_render_backend_api::TextureCreateDesc;
using tavik_render_backend_api_types::TextureFormat;

// Packed texels of one level into the upload layout. Block formats are not
// accepted ("Unimplemented.").
std::vector<std::uint8_t> prepare_data_for_upload(std::span<const std::uint8_t> data, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t depth, TextureFormat format);

// One level whose rows (of units) are packed back to back: returned unchanged
// when no row needs moving (one row, or rows already 256-byte multiples),
// otherwise laid out with each row at a 256-byte multiple.
std::vector<std::uint8_t> add_padding_to_texture_if_needed(std::vector<std::uint8_t> data, std::uint32_t width,
                                                           std::uint32_t height, std::uint32_t depth,
                                                           TextureFormat format);

// Every level of `desc` from the upload layout back to packed texels, levels
// back to back. Rows are counted in texels.
std::vector<std::uint8_t> remove_padding_from_texture(const TextureCreateDesc& desc,
                                                      std::span<const std::uint8_t> data);

// Drops the last channel of every texel of a single-level, single-slice
// packed image in R8g8b8a8Unorm, R16g16b16a16Sfloat or R16g16b16a16Uint.
std::vector<std::uint8_t> remove_alpha_from_texture(const TextureCreateDesc& desc, std::span<const std::uint8_t> data);

}  // namespace tavik_texture_asset
