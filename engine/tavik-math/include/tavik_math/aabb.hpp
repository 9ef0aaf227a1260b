#pragma once
// Axis-aligned bounding boxes in 32-bit floats, as the world update keeps them
// for scene nodes. Plain values; no invariant on min <= max is enforced.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tavik_math {

struct Aabb {
  glm::vec3 min;
  glm::vec3 max;

  // The box enclosing the eight corners of `box` after the affine part of
  // `matrix` (column-major, as glm stores it: corner (x, y, z) maps to
  // x * column0 + y * column1 + z * column2 + column3).
  static Aabb transform(const Aabb& box, const glm::mat4& matrix);

  bool operator==(const Aabb&) const = default;
};

}  // namespace tavik_math
