/*
 * Prepares a cloth's simulation mesh and ties a render mesh to it. from_simplified_indices
 * compacts the vertices in use, and build_render_bindings then finds a triangle for each render
 * vertex by texture coordinate, through build_uv_grid and locate_uv, and stores its height above a
 * curved surface made by phong_project. That height depends on the normals from
 * compute_vertex_normals, so positions and triangles must be complete beforehand. Tangent helpers
 * for shading stand apart from this path.
 */
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavik_cloth/sim_mesh.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_cloth {
namespace {

// Leaves v untouched when it returns false, so callers can pick their own fallback or keep the old
// value.
bool normalise(glm::vec3& v) {
  const float inverse = 1.0f / glm::length(v);
  if (!(std::isfinite(inverse) && inverse > 0.0f)) return false;
  v *= inverse;
  return true;
}

// Scales a coordinate to a cell and clamps it to the grid. With a range of 0.2 to 0.6, scale is
// 2.5 and 0.4 lands halfway. The maximum itself would give kCells, one too many, and is moved to
// the last cell.
int grid_coordinate(float uv, float minimum, float scale) {
  const float c = std::max(0.0f, (uv - minimum) * scale * static_cast<float>(UvTriangleGrid::kCells));
  // NaN compares false: it lands in cell 0.
  if (!(c < static_cast<float>(UvTriangleGrid::kCells - 1))) return c > 0.0f ? UvTriangleGrid::kCells - 1 : 0;
  return static_cast<int>(c);
}

std::array<float, 3> barycentric(glm::vec2 p, glm::vec2 a, glm::vec2 b, glm::vec2 c) {
  const glm::vec2 e1 = b - a, e2 = c - a, d = p - a;
  const float cross = e1.x * e2.y - e1.y * e2.x;
  if (!(std::abs(cross) >= 1e-6f)) return {1.0f, 0.0f, 0.0f};
  // The weights are not clamped, so a negative one tells that p is outside. For a = (0, 0), b =
  // (1, 0), c = (0, 1) and p = (0.25, 0.5) they are 0.25, 0.25 and 0.5.
  const float w1 = (d.x * e2.y - d.y * e2.x) / cross;
  const float w2 = (e1.x * d.y - e1.y * d.x) / cross;
  return {1.0f - w1 - w2, w1, w2};
}

}  // namespace

// Expects a unit vector. Giving sign the sign of n.z keeps sign + n.z at least 1 in magnitude, so
// the division holds even for n = (0, 0, -1), which yields (0, -1, 0).
glm::vec3 orthonormal_tangent(glm::vec3 n) {
  const float sign = std::signbit(n.z) ? -1.0f : 1.0f;
  const float a = -1.0f / (sign + n.z);
  return {n.x * n.y * a, sign + n.y * n.y * a, -n.y};
}

ClothSimMesh ClothSimMesh::from_simplified_indices(std::span<const glm::vec3> render_positions,
                                                   std::span<const glm::vec2> render_uvs,
                                                   std::span<const std::uint32_t> indices) {
  ClothSimMesh mesh;
  std::vector<std::uint32_t> remap(render_positions.size(), std::numeric_limits<std::uint32_t>::max());
  // New vertices are numbered by first use: indices 5, 2, 9, 9, 2, 4 become triangles (0, 1, 2)
  // and (2, 1, 3). One or two indices left over at the end are ignored.
  for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
    ClothTriangle triangle;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t index = indices[i + k];
      TAVIK_ASSERT(index < render_positions.size() && index < render_uvs.size(),
                   "simplified cloth index {} is past the render mesh", index);
      if (remap[index] == std::numeric_limits<std::uint32_t>::max()) {
        remap[index] = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(render_positions[index]);
        mesh.uvs.push_back(render_uvs[index]);
      }
      triangle[k] = remap[index];
    }
    mesh.triangles.push_back(triangle);
  }
  return mesh;
}

void compute_vertex_normals(std::span<const glm::vec3> positions, std::span<const ClothTriangle> triangles,
                            std::vector<glm::vec3>& normals, std::vector<glm::vec3>& scratch, bool smooth) {
  const std::size_t n = positions.size();
  normals.assign(n, glm::vec3(0.0f));
  for (const auto& [a, b, c] : triangles) {
    TAVIK_ASSERT(a < n && b < n && c < n, "cloth triangle indexes a missing vertex");
    // The cross product is left at its length of twice the area, so larger triangles weigh more in
    // the sum.
    const glm::vec3 face = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
    normals[a] += face;
    normals[b] += face;
    normals[c] += face;
  }
  for (auto& normal : normals) {
    // Vertices without triangles, or whose faces cancel out, get +Z so that later code has a unit
    // normal.
    if (!normalise(normal)) normal = {0.0f, 0.0f, 1.0f};
  }
  if (!smooth) return;
  // The neighbour sums go to scratch and normals changes only afterwards; writing in place would
  // make the result depend on triangle order. An edge shared by two triangles counts twice.
  scratch.assign(n, glm::vec3(0.0f));
  for (const auto& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      const std::size_t p = t[k], q = t[(k + 1) % 3];
      scratch[p] += normals[q];
      scratch[q] += normals[p];
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    glm::vec3 blended = normals[v] + scratch[v];
    // If the neighbours cancel the vertex's own normal, the unsmoothed one stays.
    if (normalise(blended)) normals[v] = blended;
  }
}

UvTriangleGrid ClothSimMesh::build_uv_grid() const {
  UvTriangleGrid grid;
  grid.cells.assign(UvTriangleGrid::kCells * UvTriangleGrid::kCells, {});
  glm::vec2 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const auto& uv : uvs) {
    lo = glm::min(lo, uv);
    hi = glm::max(hi, uv);
  }
  // Without vertices the bounds are still infinite; the unit square replaces them.
  if (!std::isfinite(lo.x) || !std::isfinite(lo.y) || !std::isfinite(hi.x) || !std::isfinite(hi.y)) {
    lo = glm::vec2(0.0f);
    hi = glm::vec2(1.0f);
  }
  grid.minimum = lo;
  // The floor of 1e-6 avoids a division by zero when the coordinates all share one u or v.
  grid.scale = {1.0f / std::max(hi.x - lo.x, 1e-6f), 1.0f / std::max(hi.y - lo.y, 1e-6f)};
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    glm::vec2 tlo(std::numeric_limits<float>::infinity()), thi(-std::numeric_limits<float>::infinity());
    for (std::size_t v : triangles[t]) {
      TAVIK_ASSERT(v < uvs.size(), "cloth triangle corner {} has no texture coordinate", v);
      tlo = glm::min(tlo, uvs[v]);
      thi = glm::max(thi, uvs[v]);
    }
    const int c0 = grid_coordinate(tlo.x, lo.x, grid.scale.x), c1 = grid_coordinate(thi.x, lo.x, grid.scale.x);
    const int r0 = grid_coordinate(tlo.y, lo.y, grid.scale.y), r1 = grid_coordinate(thi.y, lo.y, grid.scale.y);
    // Files the triangle under the cells its bounding box touches, which can include cells the
    // triangle itself misses.
    for (int row = r0; row <= r1; ++row) {
      for (int column = c0; column <= c1; ++column) {
        grid.cells[row * UvTriangleGrid::kCells + column].push_back(static_cast<std::uint32_t>(t));
      }
    }
  }
  return grid;
}

UvLocation locate_uv(const UvTriangleGrid& grid, const ClothSimMesh& mesh, glm::vec2 uv) {
  if (mesh.triangles.empty()) return {};
  const int column = grid_coordinate(uv.x, grid.minimum.x, grid.scale.x);
  const int row = grid_coordinate(uv.y, grid.minimum.y, grid.scale.y);
  const std::vector<std::uint32_t>& cell = grid.cells[row * UvTriangleGrid::kCells + column];
  std::vector<std::uint32_t> everything;
  // A point in a cell without triangles is compared with the whole mesh, so it still gets a
  // result.
  if (cell.empty()) {
    everything.resize(mesh.triangles.size());
    for (std::size_t t = 0; t < everything.size(); ++t) everything[t] = static_cast<std::uint32_t>(t);
  }
  const std::vector<std::uint32_t>& candidates = cell.empty() ? everything : cell;
  UvLocation best;
  float best_smallest = -std::numeric_limits<float>::infinity();
  bool have_best = false;
  for (std::uint32_t t : candidates) {
    const auto& [a, b, c] = mesh.triangles[t];
    const std::array<float, 3> w = barycentric(uv, mesh.uvs[a], mesh.uvs[b], mesh.uvs[c]);
    const float smallest = std::min({w[0], w[1], w[2]});
    if (smallest >= 0.0f) return {t, w};
    // Among triangles that miss the point, the one whose lowest weight is largest wins: -0.1 beats
    // -0.4. have_best lets the first candidate stand even if its weights are NaN.
    if (!have_best || smallest > best_smallest) {
      best = {t, w};
      best_smallest = smallest;
      have_best = true;
    }
  }
  float sum = 0.0f;
  // Pulls an outside point back to the triangle by dropping negative weights and rescaling: (-0.1,
  // 0.5, 0.6) becomes about (0, 0.455, 0.545). NaN weights turn into 0 and end in the corner
  // fallback.
  for (float& w : best.weights) {
    w = w > 0.0f ? w : 0.0f;
    sum += w;
  }
  if (sum > 1e-6f) {
    for (float& w : best.weights) w /= sum;
  } else {
    best.weights = {1.0f, 0.0f, 0.0f};
  }
  return best;
}

glm::vec3 phong_project(const std::array<float, 3>& weights, const std::array<glm::vec3, 3>& corners,
                        const std::array<glm::vec3, 3>& normals) {
  const glm::vec3 p = weights[0] * corners[0] + weights[1] * corners[1] + weights[2] * corners[2];
  glm::vec3 out(0.0f);
  // Projects p onto the tangent plane at each corner and blends the three results, which bulges
  // the flat triangle along its normals. The normals must have unit length; if they are all
  // perpendicular to the face, p comes back unchanged.
  for (int k = 0; k < 3; ++k) out += weights[k] * (p - normals[k] * glm::dot(p - corners[k], normals[k]));
  return out;
}

std::vector<ClothRenderBinding> ClothSimMesh::build_render_bindings(std::span<const glm::vec3> render_positions,
                                                                    std::span<const glm::vec2> render_uvs,
                                                                    bool smooth) const {
  std::vector<glm::vec3> normals, scratch;
  compute_vertex_normals(positions, triangles, normals, scratch, smooth);
  const UvTriangleGrid grid = build_uv_grid();
  const std::size_t count = std::min(render_positions.size(), render_uvs.size());
  std::vector<ClothRenderBinding> bindings;
  bindings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const UvLocation at = locate_uv(grid, *this, render_uvs[i]);
    if (triangles.empty()) {
      // Keeps one binding per render vertex for an empty mesh too; triangle 0 is then a
      // placeholder that must not be looked up.
      bindings.push_back({0, 1.0f, 0.0f, 0.0f});
      continue;
    }
    TAVIK_ASSERT(at.triangle < triangles.size(), "cloth binding found triangle {} past the mesh", at.triangle);
    const auto& tri = triangles[at.triangle];
    const std::array<glm::vec3, 3> p{positions[tri[0]], positions[tri[1]], positions[tri[2]]};
    const std::array<glm::vec3, 3> nrm{normals[tri[0]], normals[tri[1]], normals[tri[2]]};
    const glm::vec3 q = phong_project(at.weights, p, nrm);
    glm::vec3 m = at.weights[0] * nrm[0] + at.weights[1] * nrm[1] + at.weights[2] * nrm[2];
    if (!normalise(m)) m = {0.0f, 0.0f, 1.0f};
    // Stores two weights, as the third is 1 minus both, and the signed height along the blended
    // normal. Any sideways offset from q is dropped.
    bindings.push_back({at.triangle, at.weights[0], at.weights[1], glm::dot(render_positions[i] - q, m)});
  }
  return bindings;
}

namespace {

// Abramowitz and Stegun 4.4.46: arccos on [0, 1], mirrored for negative x.
float polynomial_acos(float x) {
  // Rounding can push the dot product of unit vectors slightly past 1, which would make the square
  // root below NaN.
  const float a = std::min(std::abs(x), 1.0f);
  const float r =
      1.5707963050f +
      a * (-0.2145988016f +
           a * (0.0889789874f +
                a * (-0.0501743046f +
                     a * (0.0308918810f + a * (-0.0170881256f + a * (0.0066700901f + a * -0.0012624911f))))));
  const float value = r * std::sqrt(1.0f - a);
  return x < 0.0f ? 3.14159265358979f - value : value;
}

}  // namespace

std::array<glm::vec3, 3> triangle_tangent_contributions(const std::array<glm::vec3, 3>& corners,
                                                        const std::array<glm::vec3, 3>& normals,
                                                        const std::array<glm::vec2, 3>* uvs) {
  // Without texture coordinates the tangents follow from the normals alone, and the corners are
  // not read.
  if (uvs == nullptr)
    return {orthonormal_tangent(normals[0]), orthonormal_tangent(normals[1]), orthonormal_tangent(normals[2])};
  const glm::vec3 e1 = corners[1] - corners[0], e2 = corners[2] - corners[0];
  const glm::vec2 d1 = (*uvs)[1] - (*uvs)[0], d2 = (*uvs)[2] - (*uvs)[0];
  const float inverse_determinant = 1.0f / (d1.x * d2.y - d2.x * d1.y);
  const glm::vec3 face = glm::cross(e1, e2);
  glm::vec3 tangent;
  if (std::isfinite(inverse_determinant)) {
    // Solves for the direction in which u grows. With d1 = (1, 0) and d2 = (0, 1) it is e1.
    tangent = (e1 * d2.y - e2 * d1.y) * inverse_determinant;
    normalise(tangent);
  } else {
    glm::vec3 unit = face;
    if (!normalise(unit)) unit = {0.0f, 0.0f, 1.0f};
    tangent = orthonormal_tangent(unit);
  }
  const float area = glm::length(face) * 0.5f;
  std::array<glm::vec3, 3> out;
  for (int k = 0; k < 3; ++k) {
    glm::vec3 a = corners[(k + 1) % 3] - corners[k], b = corners[(k + 2) % 3] - corners[k];
    const bool valid = normalise(a) && normalise(b);
    const float angle = valid ? polynomial_acos(glm::dot(a, b)) : 0.0f;
    // Weighted by corner angle and area so that contributions from several triangles can be added
    // up. A right angle in a triangle of area 0.5 scales the tangent by about 0.785, and a corner
    // with a zero-length edge adds nothing.
    out[k] = tangent * angle * area;
  }
  return out;
}

}  // namespace tavik_cloth
