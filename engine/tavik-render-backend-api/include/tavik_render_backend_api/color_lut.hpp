#pragma once
// The two packing rules the colour-space library needs to turn a colour
// transform's look-up tables into textures: which texture format a table gets,
// and how a half-precision three-dimensional table's values are written.
// Pure functions, safe from any thread.

#include <tavik_render_backend_api_types/texture_format.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_render_backend_api {

using tavik_render_backend_api_types::TextureFormat;

// Declaration order is part of the colour-space library's records.
enum class LutBitDepth : std::uint8_t { I8, I10, I12, I16, F16, F32 };

// The variant name ("I16"), which is also the debug form.
std::string_view lut_bit_depth_name(LutBitDepth bit_depth);

// Shaders read a one-dimensional table's size word with this bit set when the
// table holds a separate curve per colour channel.
inline constexpr std::uint32_t kPerColorChannelLut1DBitIndex = 31;

// Three-dimensional tables are only uploaded as floats.
struct UnsupportedLutBitDepth {
  LutBitDepth bit_depth;
  // "Bit depth not supported I16".
  std::string message() const;
};

// One-dimensional tables always get one 32-bit float channel, whatever their
// bit depth; three-dimensional ones get four channels of F16 or F32.
std::expected<TextureFormat, UnsupportedLutBitDepth> lut_texture_format(bool three_dimensional, LutBitDepth bit_depth);

// The largest finite half, 65504: what NaNs and positive overflow are written as.
inline constexpr std::uint16_t kLutHalfMax = 0x7BFF;

// IEEE 754 binary16 of `value`, rounded to nearest with ties to even, then
// clamped: NaN of either sign and positive infinity (including values that
// overflowed to it) become `kLutHalfMax`, so a table never feeds a shader a
// value it cannot interpolate. Negative values, negative infinity included,
// are kept as converted. The conversion is the foundation's `half_from_float`.
std::uint16_t lut_half_bits(float value);

// Appends each value as a half (`lut_half_bits`), two bytes little-endian, to
// `bytes`, which already holds the upload data assembled so far.
void append_lut_halves(std::span<const float> values, std::vector<std::byte>& bytes);

}  // namespace tavik_render_backend_api

template <>
struct fmt::formatter<tavik_render_backend_api::LutBitDepth> : fmt::formatter<std::string_view> {
  auto format(tavik_render_backend_api::LutBitDepth bit_depth, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tavik_render_backend_api::lut_bit_depth_name(bit_depth), ctx);
  }
};
