#pragma once
// Self-contact detection of one cloth step: a spatial hash of the triangles'
// swept boxes for candidate pairs, then vertex-vertex, vertex-triangle and
// edge-edge narrow-phase tests with conservative advancement over the step's
// motion. Mesh neighbours (each vertex's 2-ring) never collide. Internal to
// tavik-cloth.

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <span>

#include "tavik_cloth/solver.hpp"

namespace tavik_cloth::detail {

enum class ContactKind : std::uint8_t { vertex_vertex = 0, vertex_triangle = 1, edge_edge = 2 };

struct FeatureContact {
  bool contact = false;
  glm::vec3 normal{0.0f};
  float s = 0.0f, t = 0.0f;  // edge-edge: closest-point parameters
};

// Vertices as the contact list stores them: vertex-vertex (p, q, p, p),
// vertex-triangle (p, a, b, c), edge-edge (a0, a1, b0, b1).
FeatureContact test_feature_pair(ContactKind kind, const std::array<std::int32_t, 4>& vertices,
                                 std::span<const glm::vec3> positions, std::span<const glm::vec3> displacements,
                                 float r1, float r2, float motion_bound);

struct SelfContactInput {
  std::span<const glm::vec3> positions;
  std::span<const ClothTriangle> triangles;
  const ClothSolver::SelfCollisionTopology& topology;
  std::span<const float> base_radii;
  std::span<const glm::vec3> displacements;  // velocity x dt
  float margin = 0.0f;
};

// Fills `out` (cleared first) and reuses `broad_phase`'s storage.
void detect_self_contacts(const SelfContactInput& input, ClothSolver::BroadPhase& broad_phase,
                          ClothSolver::SelfContactList& out);

}  // namespace tavik_cloth::detail
