/*
 * Packs floats into the bit fields of 32-bit material record words. Apart from the shared-exponent
 * colour, which rounds, the packers cut the fraction off, and they clamp large input so that a
 * field cannot spill into its neighbour. TextureExtent gathers one small extent over several
 * visits and then emits it as a single word.
 */
#include "tavik_material_system/packing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tavik_material_system {

namespace {

// Float to u32 as a saturating cast: NaN and negatives give 0, values past the range the maximum.
std::uint32_t saturating_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967040.0f) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t mantissa_bits(float x) { return std::bit_cast<std::uint32_t>(1.0f + std::min(x, 0.99999f)); }

}  // namespace

std::uint32_t quantize_unorm(float v, float lo, float hi, std::uint32_t shift, std::uint32_t bits) {
  const std::uint32_t max = (1u << bits) - 1u;
  const float scaled = static_cast<float>(max) * ((v - lo) / (hi - lo));
  return std::min(max, saturating_u32(scaled)) << shift;
}

std::uint32_t pack_rgb9e5(float r, float g, float b) {
  // The bound comes first so that a NaN channel compares false and reads as 0.
  const auto clamp = [](float c) { return std::min(65408.0f, std::max(0.0f, c)); };
  r = clamp(r);
  g = clamp(g);
  b = clamp(b);
  const float m = std::max({r, g, b, 1.0f / 65536.0f});
  // The lowest bit of this bias is worth one colour step. 0x4000 is half a step, so a maximum that
  // would round to 512 moves to the next exponent. For (1, 2, 0.25) the bias is 65536 and the
  // channels store 128, 256 and 32.
  const float bias = std::bit_cast<float>((std::bit_cast<std::uint32_t>(m) + 0x07804000u) & 0x7F800000u);
  const std::uint32_t rb = std::bit_cast<std::uint32_t>(r + bias);
  const std::uint32_t gb = std::bit_cast<std::uint32_t>(g + bias);
  const std::uint32_t bb = std::bit_cast<std::uint32_t>(b + bias);
  return ((std::bit_cast<std::uint32_t>(bias) << 4) + 0x10000000u) | (rb & 0x1FFu) | (gb << 9) | (bb << 18);
}

std::uint32_t mantissa8(float x) { return (mantissa_bits(x) >> 15) & 0xFFu; }
std::uint32_t mantissa16(float x) { return (mantissa_bits(x) >> 7) & 0xFFFFu; }
std::uint32_t mantissa23(float x) { return mantissa_bits(x) & 0x7FFFFFu; }

std::uint32_t unorm_byte(float x) { return std::min<std::uint32_t>(saturating_u32(x * 255.0f), 255u); }

float fract(float x) { return x - std::trunc(x); }

void TextureExtent::visit(std::uint32_t width, std::uint32_t height) {
  // Both sides must be smaller: 1024 by 256 does not replace 512 by 512.
  if (width < width_ && height < height_) {
    width_ = width;
    height_ = height;
  }
}

void TextureExtent::visit_procedural() {
  if (width_ >= 257 && height_ >= 257) {
    width_ = 256;
    height_ = 256;
  }
}

std::uint32_t TextureExtent::word() const { return (width_ << 16) | (height_ & 0xFFFFu); }

}  // namespace tavik_material_system
