#pragma once
// Encoders of 4x4 texel blocks into the GPU block formats the transcoder
// targets, shared by the transcoder and the asset cooker: BC4 (red), BC5 (red,
// green), BC7 (RGBA), ETC1 (RGB, a valid ETC2 RGB block) and ETC2 EAC RGBA.
// Pure functions; safe on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_texture_transcode {

using tavik_render_backend_api_types::CompressedFormat;

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend constexpr bool operator==(const Rgba8&, const Rgba8&) = default;
};

// Texels of one block, row after row.
using TexelBlock = std::array<Rgba8, 16>;

void encode_bc4_block(const TexelBlock& texels, std::span<std::uint8_t, 8> out);
void encode_bc5_block(const TexelBlock& texels, std::span<std::uint8_t, 16> out);
void encode_bc7_block(const TexelBlock& texels, std::span<std::uint8_t, 16> out);
void encode_etc1_block(const TexelBlock& texels, std::span<std::uint8_t, 8> out);
void encode_etc2_eac_rgba_block(const TexelBlock& texels, std::span<std::uint8_t, 16> out);

// Bytes of one encoded block of `format`: 8 or 16.
std::uint32_t encoded_block_size(CompressedFormat format);

enum class EncodeError : std::uint8_t {
  // Bc1 and Etc2Rgba1 have no encoder.
  UnsupportedFormat,
  // `rgba` holds fewer than width x height texels.
  TooFewTexels,
};

// Encodes a packed RGBA8 image (rows of `width` texels) into its 4x4 blocks,
// row after row with no gaps; edge blocks repeat the last row and column.
std::expected<std::vector<std::uint8_t>, EncodeError> encode_image(std::span<const std::uint8_t> rgba,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   CompressedFormat format);

}  // namespace tavik_texture_transcode
