#pragma once
// For tests of the passes that read a preintegrated FG texture: a texture of
// known content, whose scale and bias of F0 run linearly along cos θ (u) and
// roughness (v), each texel at its cell's centre, stored as two half floats;
// and its lookup on the CPU, bilinear over the stored halves and clamped at
// the edges, as a linear clamping sampler reads it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavik_foundation/half.hpp"

namespace tavik_material_api::testing {

struct FgRamp {
  static constexpr std::uint32_t kSize = 64;  // the material database's texture is 64 × 64 too

  const char* name = "";
  std::array<float, 2> base{};
  std::array<float, 2> along_u{};
  std::array<float, 2> along_v{};

  // (scale, bias) at texel (x, y) as the texture stores it.
  std::array<float, 2> stored(std::uint32_t x, std::uint32_t y) const {
    const float u = (float(x) + 0.5f) / float(kSize);
    const float v = (float(y) + 0.5f) / float(kSize);
    std::array<float, 2> value{};
    for (std::size_t k = 0; k < 2; ++k) {
      value[k] = tavik_foundation::float_from_half(
          tavik_foundation::half_from_float(base[k] + along_u[k] * u + along_v[k] * v));
    }
    return value;
  }

  // Texel (x, y)'s bytes in `R16g16Sfloat`.
  std::vector<std::uint8_t> texel_bytes(std::uint32_t x, std::uint32_t y) const {
    const std::array<float, 2> value = stored(x, y);
    const std::array<std::uint16_t, 2> halves{tavik_foundation::half_from_float(value[0]),
                                              tavik_foundation::half_from_float(value[1])};
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), halves.data(), 4);
    return bytes;
  }

  // (scale, bias) at cos θ `u` and roughness `v`.
  std::array<float, 2> sample(float u, float v) const {
    const float fx = std::clamp(u * float(kSize) - 0.5f, 0.0f, float(kSize - 1));
    const float fy = std::clamp(v * float(kSize) - 0.5f, 0.0f, float(kSize - 1));
    const auto x0 = std::uint32_t(fx), y0 = std::uint32_t(fy);
    const std::uint32_t x1 = std::min(x0 + 1, kSize - 1), y1 = std::min(y0 + 1, kSize - 1);
    const float wx = fx - float(x0), wy = fy - float(y0);
    std::array<float, 2> result{};
    for (std::size_t k = 0; k < 2; ++k) {
      const float top = stored(x0, y0)[k] * (1.0f - wx) + stored(x1, y0)[k] * wx;
      const float bottom = stored(x0, y1)[k] * (1.0f - wx) + stored(x1, y1)[k] * wx;
      result[k] = top * (1.0f - wy) + bottom * wy;
    }
    return result;
  }
};

// Two ramps of other slopes than the fitted curve's, between them reading both axes.
inline const std::array<FgRamp, 2> kFgRamps{{
    {"rising scale, rising bias", {0.2f, 0.1f}, {0.5f, 0.0f}, {0.0f, 0.4f}},
    {"falling scale, bias by both", {0.9f, 0.05f}, {-0.6f, 0.2f}, {0.1f, 0.3f}},
}};

}  // namespace tavik_material_api::testing
