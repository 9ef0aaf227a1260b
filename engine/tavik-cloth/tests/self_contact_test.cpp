// Self-contact detection: the narrow phase on single feature pairs, then
// whole cloths that must find nothing, or keep two layers apart.

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <limits>

#include "cloth_test_support.hpp"
#include "self_contact.hpp"
#include "tavik_cloth/solver.hpp"

namespace tavik_cloth {
namespace {

using detail::ContactKind;
using detail::test_feature_pair;

// Checks contacts at two levels. A table of vertex, triangle and edge pairs goes straight to
// test_feature_pair, which is given start positions plus displacements and must report whether the
// pair touches and along which normal. The later tests build a ClothSolver with the settings from
// self_colliding, step it at 1/60 s and read back the contact count or the vertex positions, so
// they also depend on which pairs the solver chooses to test.
TEST(FeaturePair, StaticAndSweptContacts) {
  struct Case {
    const char* name;
    ContactKind kind;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> displacements;
    // Indices into positions, with the first feature's vertices before the second's. A vertex pair
    // uses the first two slots and leaves the rest at 0.
    std::array<std::int32_t, 4> vertices;
    bool contact;
    // Compared only when contact is true, so rows without a contact leave it out. In the vertex
    // rows it points to the side where vertex 0 starts, while in the edge row it points from the
    // first edge towards the second.
    glm::vec3 normal{0.0f};
  };
  const std::vector<glm::vec3> still(4, glm::vec3(0.0f));
  const Case cases[] = {
      {"vertices within the thickness",
       ContactKind::vertex_vertex,
       {{0, 0.015f, 0}, {0, 0, 0}},
       still,
       {0, 1, 0, 0},
       true,
       {0, 1, 0}},
      {"vertices apart", ContactKind::vertex_vertex, {{0, 0.5f, 0}, {0, 0, 0}}, still, {0, 1, 0, 0}, false},
      {"vertex above a triangle",
       ContactKind::vertex_triangle,
       {{0.2f, 0.01f, 0.2f}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
       still,
       {0, 1, 2, 3},
       true,
       {0, 1, 0}},
      {"vertex below a triangle",
       ContactKind::vertex_triangle,
       {{0.2f, -0.01f, 0.2f}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
       still,
       {0, 1, 2, 3},
       true,
       {0, -1, 0}},
      {"vertex sweeping through a triangle",
       ContactKind::vertex_triangle,
       {{0.2f, 0.1f, 0.2f}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
       {{0, -0.3f, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {0, 1, 2, 3},
       true,
       {0, 1, 0}},
      {"vertex moving with its triangle",
       ContactKind::vertex_triangle,
       {{0.2f, 0.1f, 0.2f}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
       std::vector<glm::vec3>(4, glm::vec3(0, -0.3f, 0)),
       {0, 1, 2, 3},
       false},
      {"crossing edges",
       ContactKind::edge_edge,
       {{-1, 0, 0}, {1, 0, 0}, {0, 0.01f, -1}, {0, 0.01f, 1}},
       still,
       {0, 1, 2, 3},
       true,
       {0, 1, 0}},
  };
  // The sweeping row goes from y = 0.1 to -0.2, more than 0.02 from the triangle at both ends, so
  // only a test along the path finds it, and the normal must keep the starting side. In the row
  // where the triangle moves too, the relative motion is zero and the gap stays 0.1.
  for (const auto& c : cases) {
    const auto found = test_feature_pair(c.kind, c.vertices, c.positions, c.displacements, 0.02f, 0.0f, 0.6f);
    EXPECT_EQ(found.contact, c.contact) << c.name;
    if (c.contact) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(found.normal[k], c.normal[k], 1e-5f) << c.name;
    }
  }
}

ClothSolverSettings self_colliding(float distance) {
  ClothSolverSettings settings;
  settings.use_self_collision = true;
  settings.self_collision_distance = distance;
  settings.self_collision_margin = 0.005f;
  settings.self_collision_stiffness = 1.0f;
  return settings;
}

TEST(SelfContacts, AFlatSheetAtRestHasNone) {
  const auto sheet = testing::make_sheet(10, 10, 0.1f);
  // Neighbouring triangles touch at their shared vertices, so a count of zero needs such pairs to
  // be left out of the contacts.
  auto solver = ClothSolver::create(sheet.positions, sheet.triangles, std::nullopt, self_colliding(0.02f));
  ASSERT_TRUE(solver);
  solver->settings.use_gravity = false;
  solver->gravity = glm::vec3(0.0f);
  solver->step(1.0f / 60.0f);
  EXPECT_EQ(solver->self_contact_count(), 0u);

  // The nearest separate features are the corner at the origin and the opposite edge, about 0.707
  // apart and so beyond 0.5. A contact here could only come from the triangle meeting its own
  // vertices or edges.
  auto single = ClothSolver::create({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, std::nullopt, self_colliding(0.5f));
  // One velocity for all three vertices moves the triangle without changing its shape.
  single->velocities.assign(3, glm::vec3(0, -1, 0));
  single->step(1.0f / 60.0f);
  EXPECT_EQ(single->self_contact_count(), 0u);
}

// One cloth of two sheets: a pinned one at y = 0 and a smaller free one 3 cm
// above it, thrown down fast enough to pass through in one frame.
TEST(SelfContacts, KeepTwoLayersPushedThroughEachOtherApart) {
  const float thickness = 0.02f;
  const auto bottom = testing::make_sheet(10, 10, 0.1f);
  // The last argument shifts the top sheet's indices past the bottom vertices, so that the two
  // triangle lists can be joined unchanged below.
  const auto top = testing::make_sheet(6, 6, 0.1f, 0.03f, {0.25f, 0.0f, 0.25f}, bottom.positions.size());
  std::vector<glm::vec3> positions = bottom.positions;
  positions.insert(positions.end(), top.positions.begin(), top.positions.end());
  std::vector<ClothTriangle> triangles = bottom.triangles;
  triangles.insert(triangles.end(), top.triangles.begin(), top.triangles.end());
  std::vector<float> weights(positions.size(), 1.0f);
  // Weight 0 pins a vertex. The bottom vertices come first in the joined list, so this range
  // covers exactly that sheet.
  std::fill(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(bottom.positions.size()), 0.0f);
  ClothSolverSettings settings = self_colliding(thickness);
  settings.use_gravity = false;
  settings.use_tethers = false;
  auto solver = ClothSolver::create(positions, triangles, weights, settings);
  ASSERT_TRUE(solver);
  // At 3 m/s a vertex travels 0.05 in one frame, more than the 0.03 gap, and would end at y =
  // -0.02 if nothing stopped it.
  for (std::size_t v = bottom.positions.size(); v < positions.size(); ++v) solver->velocities[v] = {0, -3, 0};
  for (int frame = 0; frame < 20; ++frame) {
    solver->step(1.0f / 60.0f);
    // The first frame is the one sure to close the gap. Later the layers may drift apart, so no
    // contact is demanded then.
    if (frame == 0) {
      EXPECT_GT(solver->self_contact_count(), 0u);
    }
    // The pinned sheet stays at y = 0, so a top vertex's y is its distance from that plane. It is
    // checked after every frame, because a layer that slipped through and came back would pass a
    // check made only at the end.
    for (std::size_t v = bottom.positions.size(); v < positions.size(); ++v) {
      ASSERT_GE(solver->positions[v].y, thickness - 1e-4f) << "vertex " << v << " after frame " << frame;
    }
  }
}

}  // namespace
}  // namespace tavik_cloth
