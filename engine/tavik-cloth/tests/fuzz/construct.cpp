// Cloth meshes come from stored assets: whatever positions, indices and
// settings they hold, `ClothSolver::create` must either refuse them with an
// error naming the index or build a solver that steps without crashing. The
// input gives the mesh first, then settings, colliders and pins, then the
// step sizes; what is missing takes a fixed fallback.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tavik_cloth/solver.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/testing/fuzz_input.hpp"

namespace {

using tavik_foundation::testing::FuzzInput;

glm::vec3 vec(FuzzInput& in, glm::vec3 fallback) {
  return {in.number(fallback.x), in.number(fallback.y), in.number(fallback.z)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in({data, size});
  const std::size_t vertex_count = in.byte(4) % 40;
  const std::size_t triangle_count = in.byte(2) % 64;
  std::vector<glm::vec3> positions;
  for (std::size_t v = 0; v < vertex_count; ++v) {
    positions.push_back(vec(in, {static_cast<float>(v % 5) * 0.1f, 0.0f, static_cast<float>(v / 5) * 0.1f}));
  }
  std::vector<tavik_cloth::ClothTriangle> triangles;
  for (std::size_t t = 0; t < triangle_count; ++t) {
    // Indices reach a little past the vertices, so some meshes are refused.
    tavik_cloth::ClothTriangle triangle;
    for (auto& index : triangle) index = in.byte(static_cast<std::uint8_t>(t)) % (vertex_count + 2);
    triangles.push_back(triangle);
  }
  std::vector<float> weights;
  if (in.byte(0) & 1) {
    for (std::size_t v = 0; v < vertex_count; ++v) weights.push_back(in.number(v % 7 == 0 ? 0.0f : 1.0f));
  }

  tavik_cloth::ClothSolverSettings s;
  for (float* field : {&s.density, &s.stretch_compliance, &s.bend_compliance, &s.shear_compliance, &s.stretch_damping,
                       &s.bend_damping, &s.friction, &s.drag, &s.tether_slack, &s.tether_far_weight,
                       &s.self_collision_distance, &s.self_collision_stiffness, &s.self_collision_margin}) {
    *field = in.number(*field);
  }
  s.external_acceleration = vec(in, s.external_acceleration);
  s.random_acceleration = vec(in, s.random_acceleration);
  s.turbulence_seed = in.byte(1);
  s.substeps = in.byte(2) % 5;
  s.solver_iterations = in.byte(2) % 5;
  s.max_tethers_per_vertex = in.byte(2) % 4;
  s.mesh_source = in.byte(0) % 3;
  const std::uint8_t flags = in.byte(0xff);
  s.use_tethers = flags & 1;
  s.use_gravity = flags & 2;
  s.use_self_collision = flags & 4;

  auto solver = tavik_cloth::ClothSolver::create(
      std::move(positions), std::move(triangles),
      weights.empty() ? std::nullopt : std::optional<std::span<const float>>(weights), s);
  if (!solver) {
    TAVIK_ASSERT(!solver.error().message(vertex_count).empty(), "a refusal without a reason");
    return 0;
  }
  // An accepted mesh indexes only its own vertices.
  for (const auto& triangle : solver->triangles()) {
    for (const auto index : triangle)
      TAVIK_ASSERT(index < vertex_count, "index {} of {} vertices", index, vertex_count);
  }
  for (std::uint8_t k = in.byte(1) % 3; k > 0; --k) {
    solver->capsules.push_back({vec(in, {0, -0.5f, 0}), vec(in, {1, -0.5f, 0}), in.number(0.2f)});
  }
  if (in.byte(0) & 1)
    solver->planes.push_back(tavik_cloth::ClothPlane::from_point_normal(vec(in, {}), vec(in, {0, 1, 0})));
  for (std::uint8_t k = in.byte(1) % 3; k > 0; --k) solver->pins.push_back({in.byte(0), vec(in, {})});
  if (in.byte(0) & 1) solver->external_accelerations.assign(vertex_count, vec(in, {1, 0, 0}));
  for (int step = 0; step < 3; ++step) solver->step(in.number(1.0f / 60.0f));
  // Stepping keeps one position, velocity, normal and mass per vertex.
  for (const std::size_t count :
       {solver->positions.size(), solver->velocities.size(), solver->normals.size(), solver->inverse_masses.size()}) {
    TAVIK_ASSERT(count == vertex_count, "{} entries for {} vertices", count, vertex_count);
  }
  return 0;
}
