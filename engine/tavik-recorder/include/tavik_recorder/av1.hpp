#pragma once
// The AVIF writer of recorded frames: the 10-bit Y, Cb and Cr planes that the
// "ycbcr-conversion" pass lays out in an R16g16b16a16Uint frame, encoded as
// one 4:4:4 full-range AV1 key frame (libaom, speed 9) in an AVIF file with
// the H.273 colour codes of the display space. Any thread; each call encodes
// alone.

#include <tavik_color_space/color_space.hpp>
#include <tavik_foundation/chained_error.hpp>
#include <tavik_render_backend_api/resource_desc.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace tavik_recorder::av1 {

struct ColorCodes {
  std::uint8_t color_primaries;
  std::uint8_t transfer_characteristics;
  std::uint8_t matrix_coefficients;
  friend constexpr bool operator==(const ColorCodes&, const ColorCodes&) = default;
};

// Srgb 1/13/1, DisplayP3 12/13/1, Hdr10 9/16/9.
ColorCodes color_codes(tavik_color_space::DisplayColorSpace space);

// Writes (creates or replaces) the file; no file is written when encoding fails.
std::expected<void, tavik_foundation::ChainedError> encode_avif(
    std::span<const std::byte> pixels, const tavik_render_backend_api::TextureCreateDesc& description,
    tavik_color_space::DisplayColorSpace space, const std::filesystem::path& path);

}  // namespace tavik_recorder::av1
