/*
 * Packs path vertex data into compact integers and half floats: a direction into two 16-bit
 * values, four unit-range values into bytes, and radiance followed by throughput into six halves.
 */
#include "tavik_nrc/nrc_vertex.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_foundation/half.hpp"

namespace tavik_nrc {

namespace {

std::uint32_t snorm16(float value) {
  const float clamped = std::clamp(value, -1.0f, 1.0f);
  // The cast through uint16 stops a negative value's sign bits from spreading into the upper half,
  // which pack_direction fills: -1 becomes 0x8001.
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767.0f)));
}

}  // namespace

std::uint32_t pack_direction(const std::array<float, 3>& d) {
  const float sum = std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
  float x = sum > 0 ? d[0] / sum : 0.0f, y = sum > 0 ? d[1] / sum : 0.0f;
  // Directions with negative z fold over the octahedron's edges. Zero counts as positive, so (0,
  // 0, -1) maps to (1, 1) while +z maps to (0, 0).
  if (d[2] < 0) {
    const float ox = (1 - std::abs(y)) * (x >= 0 ? 1.0f : -1.0f);
    const float oy = (1 - std::abs(x)) * (y >= 0 ? 1.0f : -1.0f);
    x = ox, y = oy;
  }
  return snorm16(x) | snorm16(y) << 16;
}

std::uint32_t pack_unorm4(const std::array<float, 4>& values) {
  std::uint32_t packed = 0;
  for (int i = 0; i < 4; ++i)
    packed |= static_cast<std::uint32_t>(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 255.0f)) << (8 * i);
  return packed;
}

NrcTrainingVertexInfo training_info(const std::array<float, 3>& radiance, const std::array<float, 3>& throughput,
                                    std::uint32_t previous) {
  NrcTrainingVertexInfo info;
  for (int i = 0; i < 3; ++i) {
    info.radiance_throughput[i] = tavik_foundation::half_from_float(radiance[i]);
    info.radiance_throughput[3 + i] = tavik_foundation::half_from_float(throughput[i]);
  }
  info.previous = previous;
  return info;
}

}  // namespace tavik_nrc
