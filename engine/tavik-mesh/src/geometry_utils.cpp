#include "tavik_mesh/geometry_utils.hpp"

#include <cmath>
#include <limits>

#include "tavik_foundation/panic.hpp"

namespace tavik_mesh::geometry_utils {

namespace {

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A unit vector perpendicular to the unit normal n without a branch on the
// sign of n.z (Duff et al., "Building an Orthonormal Basis, Revisited"); −0
// counts as negative, and a NaN n.z gives a NaN basis.
Vec3 perpendicular(const Vec3& n) {
  const float nan_unless_number = std::isnan(n[2]) ? std::numeric_limits<float>::quiet_NaN() : 1.0F;
  const float s = std::copysign(1.0F, n[2]) * nan_unless_number;
  const float a = -1.0F / (s + n[2]);
  const float b = n[0] * n[1] * a;
  return {b, s + n[1] * n[1] * a, -n[1]};
}

Vec3 sanitized(const Vec3& tangent, const Vec3& normal) {
  const float r = 1.0F / std::sqrt(dot(tangent, tangent));
  const Vec3 scaled{r * tangent[0], r * tangent[1], r * tangent[2]};
  const bool usable =
      std::isfinite(r) && r > 0.0F && !std::isnan(scaled[0]) && !std::isnan(scaled[1]) && !std::isnan(scaled[2]);
  return usable ? scaled : perpendicular(normal);
}

// −1 for negative and NaN values, +1 otherwise (so sign(0) is +1).
float fold_sign(float w) { return w >= 0.0F ? 1.0F : -1.0F; }

// Negative and NaN give 0, values past the largest float below 2^32 saturate.
std::uint32_t saturate_to_u32(float value) {
  if (!(value > 0.0F)) return 0;
  if (value >= 4294967040.0F) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t quantize(float coordinate) { return saturate_to_u32(std::floor((coordinate * 0.5F + 0.5F) * 65535.0F)); }

}  // namespace

void sanitize_tangents(std::span<const Vec3> normals, std::span<Vec3> tangents) {
  TAVIK_ASSERT_EQ(normals.size(), tangents.size(), "vertex- and tangent-arrays must have equal length");
  for (std::size_t i = 0; i < tangents.size(); ++i) tangents[i] = sanitized(tangents[i], normals[i]);
}

std::uint32_t pack_unit_vector_octahedral(const Vec3& vector, std::uint8_t flag) {
  const float d = std::fabs(vector[0]) + std::fabs(vector[1]) + std::fabs(vector[2]);
  float u = vector[0] / d;
  float v = vector[1] / d;
  // Strictly below zero: −0 stays on the upper half.
  if (vector[2] < 0.0F) {
    const float folded_u = (1.0F - std::fabs(v)) * fold_sign(u);
    const float folded_v = (1.0F - std::fabs(u)) * fold_sign(v);
    u = folded_u;
    v = folded_v;
  }
  return (quantize(v) << 16) | (quantize(u) & 0xFFFEu) | flag;
}

}  // namespace tavik_mesh::geometry_utils
