/*
 * Maps a box's eight corners through the matrix and keeps the componentwise extremes, since after
 * a rotation the extremes need not come from the original min and max corners.
 */
#include "tavik_math/aabb.hpp"

#include <glm/common.hpp>
#include <glm/vec4.hpp>

namespace tavik_math {

Aabb Aabb::transform(const Aabb& box, const glm::mat4& matrix) {
  const glm::vec3 column0(matrix[0]);
  const glm::vec3 column1(matrix[1]);
  const glm::vec3 column2(matrix[2]);
  const glm::vec3 translation(matrix[3]);

  Aabb result;
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of corner select max for x, y and z: corner 5 is (max.x, min.y, max.z).
    const float x = (corner & 1) != 0 ? box.max.x : box.min.x;
    const float y = (corner & 2) != 0 ? box.max.y : box.min.y;
    const float z = (corner & 4) != 0 ? box.max.z : box.min.z;
    const glm::vec3 mapped = x * column0 + y * column1 + z * column2 + translation;
    // Corner 0 seeds the result, which holds no usable values before.
    result.min = corner == 0 ? mapped : glm::min(result.min, mapped);
    result.max = corner == 0 ? mapped : glm::max(result.max, mapped);
  }
  return result;
}

}  // namespace tavik_math
