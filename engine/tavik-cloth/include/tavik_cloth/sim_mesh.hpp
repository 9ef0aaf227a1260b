#pragma once
// The mesh side of the cloth library: compacting a simplified index list into
// the mesh the solver simulates, vertex normals of that mesh, and binding every
// render vertex to a point on a simulation triangle through the texture
// coordinates both meshes share, so the renderer can rebuild render positions
// from the simulated triangles. Plain functions over the caller's data; any
// thread. Out-of-range indices stop the program (they are the caller's bug);
// degenerate geometry never fails.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik_cloth {

using ClothTriangle = std::array<std::size_t, 3>;

// One per render vertex; uploaded as it stands (16 bytes, little-endian).
struct ClothRenderBinding {
  std::uint32_t triangle = 0;  // simulation triangle
  float b0 = 0.0f;             // weight of its first corner
  float b1 = 0.0f;             // of its second; the third is 1 - b0 - b1
  float normal_offset = 0.0f;  // signed distance from the bound point along the interpolated normal
};
static_assert(sizeof(ClothRenderBinding) == 16);

// 64 x 64 cells over the simulation UVs' bounding box, each listing the
// triangles whose UV box overlaps it, ascending.
struct UvTriangleGrid {
  static constexpr int kCells = 64;
  std::vector<std::vector<std::uint32_t>> cells;  // row * 64 + column
  glm::vec2 minimum{0.0f};
  glm::vec2 scale{1.0f};  // 1 / max(extent, 1e-6) per axis
};

struct ClothSimMesh {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec2> uvs;
  std::vector<ClothTriangle> triangles;

  // Keeps the render vertices the simplified indices use, numbered in order of
  // first use; a trailing incomplete triple is ignored.
  static ClothSimMesh from_simplified_indices(std::span<const glm::vec3> render_positions,
                                              std::span<const glm::vec2> render_uvs,
                                              std::span<const std::uint32_t> indices);

  // One binding per render vertex (as many as the shorter of the two spans).
  // Needs one UV per simulation vertex.
  std::vector<ClothRenderBinding> build_render_bindings(std::span<const glm::vec3> render_positions,
                                                        std::span<const glm::vec2> render_uvs, bool smooth) const;

  UvTriangleGrid build_uv_grid() const;
};

// Area-weighted vertex normals, (0, 0, 1) where they vanish; with `smooth`
// each normal is then blended with its edge neighbours' (simplified meshes).
void compute_vertex_normals(std::span<const glm::vec3> positions, std::span<const ClothTriangle> triangles,
                            std::vector<glm::vec3>& normals, std::vector<glm::vec3>& scratch, bool smooth);

struct UvLocation {
  std::uint32_t triangle = 0;
  std::array<float, 3> weights{1.0f, 0.0f, 0.0f};
};

// The triangle that holds `uv`, or the least-outside one of its cell with
// weights clamped at 0 and divided by their sum.
UvLocation locate_uv(const UvTriangleGrid& grid, const ClothSimMesh& mesh, glm::vec2 uv);

// Phong tessellation (shape factor 1) of a point of a curved triangle.
glm::vec3 phong_project(const std::array<float, 3>& weights, const std::array<glm::vec3, 3>& corners,
                        const std::array<glm::vec3, 3>& normals);

// Per-corner tangent contributions (tangent x corner angle x area), summed per
// vertex by the caller; without UVs each corner's basis tangent of its normal.
std::array<glm::vec3, 3> triangle_tangent_contributions(const std::array<glm::vec3, 3>& corners,
                                                        const std::array<glm::vec3, 3>& normals,
                                                        const std::array<glm::vec2, 3>* uvs);

// The second vector of the branchless orthonormal basis around unit `n`.
glm::vec3 orthonormal_tangent(glm::vec3 n);

}  // namespace tavik_cloth
