#pragma once
// The numeric forms both GPU material records are made of: fixed-point
// quantisation, the shared-exponent colour word, mantissa fixed point, colour
// bytes and the texture extent word. Pure functions; the library compiles
// them without floating-point contraction so a fused multiply-add never
// changes a packed bit between builds.

#include <cstdint>
#include <optional>

namespace tavik_material_system {

// m = 2^bits − 1; min(m, trunc(m × (v − lo) / (hi − lo))) << shift, the
// truncation saturating (negative and NaN give 0).
std::uint32_t quantize_unorm(float v, float lo, float hi, std::uint32_t shift, std::uint32_t bits);

// The word of an `E5B9G9R9_UFLOAT` texel: red in bits 0-8, green 9-17, blue
// 18-26, the exponent (bias 15) in 27-31; channels clamp to [0, 65408].
std::uint32_t pack_rgb9e5(float r, float g, float b);

// Fixed point of min(x, 0.99999) taken from the mantissa of 1 + x: 8, 16 or 23 bits.
std::uint32_t mantissa8(float x);
std::uint32_t mantissa16(float x);
std::uint32_t mantissa23(float x);

// x × 255 as a byte, saturating at both ends (1.5 gives 255, not the wrapped 126).
std::uint32_t unorm_byte(float x);

// x − trunc(x).
float fract(float x);

// The smallest texture of a material: a texture replaces the pair only when
// both of its sides are smaller.
class TextureExtent {
 public:
  void visit(std::uint32_t width, std::uint32_t height);
  // A procedural normal map reads as 256 × 256.
  void visit_procedural();
  // (width << 16) | (height & 0xFFFF), in 32 bits.
  std::uint32_t word() const;

 private:
  std::uint32_t width_ = 0xFFFFFFFF;
  std::uint32_t height_ = 0xFFFFFFFF;
};

}  // namespace tavik_material_system
