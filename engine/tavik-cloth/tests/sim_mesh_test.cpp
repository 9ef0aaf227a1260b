// The simulation mesh: compaction, normals, UV lookup and render bindings.

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>

#include "cloth_test_support.hpp"
#include "tavik_cloth/sim_mesh.hpp"

namespace tavik_cloth {
namespace {

// Covers the path from a simplified index list to a simulation mesh and on to the render vertices
// that follow it. A ClothSimMesh is built or compacted, its UV grid finds the triangle and weights
// for a UV, and render bindings store such weights with an offset along the normal. One test then
// rebuilds render positions from a moved mesh with phong_project and compares them with the same
// motion applied directly. Vertex normals and tangent contributions are checked on single
// triangles whose results can be worked out by hand.
TEST(SimMesh, CompactsSimplifiedIndicesInOrderOfFirstUse) {
  const std::vector<glm::vec3> positions{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  const std::vector<glm::vec2> uvs{{0, 0}, {0.25f, 0}, {0.5f, 0}, {0.75f, 0}, {1, 0}};
  // First use gives 4, 2, 0, 3 the new indices 0, 1, 2, 3. The last two indices form no full
  // triangle and are dropped, so vertex 1 never enters the mesh.
  const std::vector<std::uint32_t> indices{4, 2, 0, 2, 4, 3, 1, 1};  // a trailing pair
  const ClothSimMesh mesh = ClothSimMesh::from_simplified_indices(positions, uvs, indices);
  EXPECT_EQ(mesh.triangles, (std::vector<ClothTriangle>{{0, 1, 2}, {1, 0, 3}}));
  EXPECT_EQ(mesh.positions, (std::vector<glm::vec3>{{4, 0, 0}, {2, 0, 0}, {0, 0, 0}, {3, 0, 0}}));
  // UVs must be reordered together with the positions: new vertex 3 is old vertex 3, whose u is
  // 0.75.
  EXPECT_EQ(mesh.uvs[3], glm::vec2(0.75f, 0));
}

TEST(SimMesh, VertexNormalsFallBackToZUpWhereTheyVanish) {
  const std::vector<glm::vec3> positions{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {5, 5, 5}};
  // This winding gives cross((0,0,1), (1,0,0)) = +y. Vertex 3 belongs to no triangle, so it has no
  // face normal to sum and must get the +z fallback instead of a division by zero length.
  const std::vector<ClothTriangle> triangles{{0, 2, 1}};
  std::vector<glm::vec3> normals, scratch;
  for (const bool smooth : {false, true}) {
    compute_vertex_normals(positions, triangles, normals, scratch, smooth);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(normals[v], glm::vec3(0, 1, 0)) << v;
    EXPECT_EQ(normals[3], glm::vec3(0, 0, 1));
  }
}

// Unit square in the xz plane whose UVs equal (x, z), split along the diagonal from vertex 0 to
// vertex 2. Expected weights can therefore be read directly from the coordinates.
ClothSimMesh square() {
  return {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2}, {0, 2, 3}}};
}

TEST(LocateUv, FindsTheHoldingTriangleOrTheLeastOutsideOne) {
  const ClothSimMesh mesh = square();
  const UvTriangleGrid grid = mesh.build_uv_grid();
  // In triangle 0, v comes from corner 2 alone, so its weight is 0.25. Corners 1 and 2 together
  // make u = 0.75, which leaves 0.5 for corner 1 and 0.25 for corner 0.
  const UvLocation inside = locate_uv(grid, mesh, {0.75f, 0.25f});
  EXPECT_EQ(inside.triangle, 0u);
  EXPECT_NEAR(inside.weights[0], 0.25f, 1e-6f);
  EXPECT_NEAR(inside.weights[1], 0.5f, 1e-6f);
  EXPECT_NEAR(inside.weights[2], 0.25f, 1e-6f);
  // The unclamped weights are (-0.5, 1, 0.5) in triangle 0 and (0.5, 1.5, -1) in triangle 1.
  // Triangle 0 has the smaller negative weight and wins, but the returned weights must still be
  // non-negative and sum to 1.
  const UvLocation outside = locate_uv(grid, mesh, {1.5f, 0.5f});
  EXPECT_EQ(outside.triangle, 0u);
  EXPECT_NEAR(outside.weights[0] + outside.weights[1] + outside.weights[2], 1.0f, 1e-6f);
  for (float w : outside.weights) EXPECT_GE(w, 0.0f);
  // With no triangles to search, the result falls back to full weight on the first corner.
  EXPECT_EQ(locate_uv(UvTriangleGrid{}, ClothSimMesh{}, {0.5f, 0.5f}).weights, (std::array<float, 3>{1, 0, 0}));

  ClothSimMesh flat = square();
  flat.uvs.assign(4, glm::vec2(0.5f));  // no UV spread: one cell holds both
  const UvTriangleGrid one_cell = flat.build_uv_grid();
  std::size_t filled = 0;
  for (const auto& cell : one_cell.cells) filled += cell.empty() ? 0 : 1;
  EXPECT_EQ(filled, 1u);
  // Both triangles have zero UV area, so barycentric weights cannot be solved for and the
  // first-corner fallback applies here too.
  EXPECT_EQ(locate_uv(one_cell, flat, {0.5f, 0.5f}).weights, (std::array<float, 3>{1, 0, 0}));
}

TEST(PhongProject, KeepsFlatTrianglesFlatAndCurvesAlongTheNormals) {
  const std::array<glm::vec3, 3> corners{glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 0, 1)};
  const std::array<glm::vec3, 3> up{glm::vec3(0, 1, 0), glm::vec3(0, 1, 0), glm::vec3(0, 1, 0)};
  // With parallel normals the corner tangent planes coincide with the triangle, so its centre must
  // stay at y = 0.
  const glm::vec3 flat = phong_project({1.0f / 3, 1.0f / 3, 1.0f / 3}, corners, up);
  EXPECT_NEAR(flat.y, 0.0f, 1e-6f);
  // These normals lean outwards. Projecting the centre onto the three corner tangent planes gives
  // y of about 0.22, 0.33 and 0.33, so the curved point must rise above the flat one.
  const std::array<glm::vec3, 3> bulging{glm::normalize(glm::vec3(-1, 1, -1)), glm::normalize(glm::vec3(1, 1, 0)),
                                         glm::normalize(glm::vec3(0, 1, 1))};
  EXPECT_GT(phong_project({1.0f / 3, 1.0f / 3, 1.0f / 3}, corners, bulging).y, 0.0f);
}

TEST(RenderBindings, AtASimulationVertexBindToItWithItsNormalOffset) {
  const ClothSimMesh mesh = square();
  const std::vector<glm::vec3> render{{0, 0.25f, 0}, {0.5f, 0.1f, 0.5f}};
  const std::vector<glm::vec2> uvs{{0, 0}, {0.5f, 0.5f}, {0.9f, 0.9f}};  // one UV too many
  // The number of bindings follows the render positions, so the third UV is ignored. The second
  // point lies on the shared diagonal, where either triangle is a valid answer, so only its offset
  // is checked.
  const auto bindings = mesh.build_render_bindings(render, uvs, false);
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].b0, 1.0f);
  EXPECT_EQ(bindings[0].b1, 0.0f);
  // The square's winding faces -y.
  EXPECT_NEAR(bindings[0].normal_offset, -0.25f, 1e-6f);
  EXPECT_NEAR(bindings[1].normal_offset, -0.1f, 1e-6f);
}

// Render vertices rebuilt from a moved simulation mesh through their bindings
// land where the same motion takes them.
TEST(RenderBindings, RenderVerticesFollowTheSimulationMesh) {
  const auto coarse = testing::make_sheet(4, 4, 0.25f);
  const ClothSimMesh mesh{coarse.positions, coarse.uvs, coarse.triangles};
  auto fine = testing::make_sheet(12, 12, 1.0f / 12.0f);
  // Without this lift the offsets would be zero, and the test could not show that they turn with
  // the surface.
  for (auto& p : fine.positions) p.y += 0.01f;  // a thick render mesh over the simulated one
  const auto bindings = mesh.build_render_bindings(fine.positions, fine.uvs, false);
  ASSERT_EQ(bindings.size(), fine.positions.size());

  // A rigid motion keeps distances, so weights and offsets bound at rest remain exact after it.
  const glm::quat turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  const glm::vec3 shift(0.3f, -1.0f, 2.0f);
  std::vector<glm::vec3> moved;
  for (const auto& p : mesh.positions) moved.push_back(turn * p + shift);
  std::vector<glm::vec3> normals, scratch;
  // The normals have to come from the moved positions, since the offset is applied along the
  // turned surface.
  compute_vertex_normals(moved, mesh.triangles, normals, scratch, false);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const auto& b = bindings[i];
    const auto& t = mesh.triangles[b.triangle];
    // A binding stores two weights; the third is whatever brings the sum to 1.
    const std::array<float, 3> w{b.b0, b.b1, 1.0f - b.b0 - b.b1};
    const std::array<glm::vec3, 3> p{moved[t[0]], moved[t[1]], moved[t[2]]};
    const std::array<glm::vec3, 3> n{normals[t[0]], normals[t[1]], normals[t[2]]};
    // Blended unit normals can be shorter than 1, which would shrink the offset if they were not
    // normalized again.
    const glm::vec3 normal = glm::normalize(w[0] * n[0] + w[1] * n[1] + w[2] * n[2]);
    const glm::vec3 rebuilt = phong_project(w, p, n) + normal * b.normal_offset;
    const glm::vec3 expected = turn * fine.positions[i] + shift;
    EXPECT_NEAR(glm::distance(rebuilt, expected), 0.0f, 1e-5f) << "render vertex " << i;
  }
}

TEST(TangentContributions, FollowTheUvDirectionWeightedByAngleAndArea) {
  const std::array<glm::vec3, 3> corners{glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 0, 1)};
  const std::array<glm::vec3, 3> normals{glm::vec3(0, 1, 0), glm::vec3(0, 1, 0), glm::vec3(0, 1, 0)};
  const std::array<glm::vec2, 3> uvs{glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(0, 1)};
  // u grows along +x, so the tangents point that way. Their lengths are corner angle times area:
  // pi/2 * 0.5 at corner 0 and pi/4 * 0.5 at corner 1.
  const auto with_uvs = triangle_tangent_contributions(corners, normals, &uvs);
  EXPECT_NEAR(with_uvs[0].x, 1.5707963f * 0.5f, 1e-4f);  // right angle, area 1/2
  EXPECT_NEAR(with_uvs[1].x, 0.7853982f * 0.5f, 1e-4f);
  EXPECT_NEAR(with_uvs[0].y, 0.0f, 1e-6f);
  // Null UVs give no direction to follow, so the test asks only for unit vectors perpendicular to
  // the normal and fixes no particular heading.
  const auto without = triangle_tangent_contributions(corners, normals, nullptr);
  for (const auto& t : without) {
    EXPECT_NEAR(glm::length(t), 1.0f, 1e-6f);
    EXPECT_NEAR(glm::dot(t, normals[0]), 0.0f, 1e-6f);
  }
}

}  // namespace
}  // namespace tavik_cloth
