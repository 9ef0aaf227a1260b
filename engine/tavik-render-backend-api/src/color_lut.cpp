#include "tavik_render_backend_api/color_lut.hpp"

#include <algorithm>
#include <array>

#include "tavik_foundation/half.hpp"

namespace tavik_render_backend_api {
namespace {

using tavik_render_backend_api_types::MustQuerySupportFormat;

constexpr std::uint16_t kHalfPositiveInfinity = 0x7C00;

std::uint16_t clamp_half(std::uint16_t half) {
  const bool is_nan = (half & 0x7FFF) > kHalfPositiveInfinity;
  return (is_nan || half == kHalfPositiveInfinity) ? kLutHalfMax : half;
}

void append_le16(std::uint16_t half, std::vector<std::byte>& bytes) {
  bytes.push_back(static_cast<std::byte>(half & 0xFF));
  bytes.push_back(static_cast<std::byte>(half >> 8));
}

}  // namespace

std::string_view lut_bit_depth_name(LutBitDepth bit_depth) {
  switch (bit_depth) {
    case LutBitDepth::I8: return "I8";
    case LutBitDepth::I10: return "I10";
    case LutBitDepth::I12: return "I12";
    case LutBitDepth::I16: return "I16";
    case LutBitDepth::F16: return "F16";
    case LutBitDepth::F32: return "F32";
  }
  return "?";
}

std::string UnsupportedLutBitDepth::message() const { return fmt::format("Bit depth not supported {}", bit_depth); }

std::expected<TextureFormat, UnsupportedLutBitDepth> lut_texture_format(bool three_dimensional, LutBitDepth bit_depth) {
  if (!three_dimensional) return TextureFormat::must_query_support(MustQuerySupportFormat::R32Sfloat);
  switch (bit_depth) {
    case LutBitDepth::F16: return TextureFormat::R16g16b16a16Sfloat;
    case LutBitDepth::F32: return TextureFormat::must_query_support(MustQuerySupportFormat::R32g32b32a32Sfloat);
    case LutBitDepth::I8:
    case LutBitDepth::I10:
    case LutBitDepth::I12:
    case LutBitDepth::I16: break;
  }
  return std::unexpected(UnsupportedLutBitDepth{bit_depth});
}

std::uint16_t lut_half_bits(float value) { return clamp_half(tavik_foundation::half_from_float(value)); }

void append_lut_halves(std::span<const float> values, std::vector<std::byte>& bytes) {
  bytes.reserve(bytes.size() + values.size() * sizeof(std::uint16_t));
  constexpr std::size_t kBatch = 256;
  std::array<std::uint16_t, kBatch> halves{};
  for (std::size_t next = 0; next < values.size(); next += kBatch) {
    const std::size_t count = std::min(kBatch, values.size() - next);
    tavik_foundation::halves_from_floats(values.subspan(next, count), std::span(halves).first(count));
    for (std::size_t i = 0; i < count; ++i) append_le16(clamp_half(halves[i]), bytes);
  }
}

}  // namespace tavik_render_backend_api
