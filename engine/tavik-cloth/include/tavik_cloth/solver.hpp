#pragma once
// `ClothSolver`, the CPU cloth simulator: one triangle mesh with its
// stretch, shear, bending and tether constraints and its collision state,
// advanced by extended position-based dynamics (XPBD) in substeps with pins,
// accelerations, capsule and plane colliders and self-contacts. The cloth pass
// builds one solver per cloth instance, writes the per-frame inputs (capsules,
// planes, pins, external accelerations) as plain fields, calls `step` and reads
// positions and normals back.
//
// Single-threaded: the caller holds a solver exclusively for every call; the
// kernels run on the calling thread. Meshes come from stored assets, so
// `create` refuses out-of-range indices and non-finite positions with an
// error; broken invariants later (a caller's out-of-range write) stop the
// program with the message.

#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_cloth/sim_mesh.hpp"

namespace tavik_cloth {

// One record per cloth; the fields of the cloth component.
struct ClothSolverSettings {
  std::uint32_t mesh_source = 0;  // 2: a simplified render mesh (normals are then smoothed)
  std::uint32_t simplified_sim_mesh_vertices = 0;
  float density = 0.1f;  // mass per unit area
  float stretch_compliance = 0.0f;
  float bend_compliance = 1e-4f;
  float shear_compliance = 1e-5f;
  float stretch_damping = 0.0f;
  float bend_damping = 0.0f;
  float friction = 0.2f;  // clamped to [0, 1]
  float drag = 0.0f;      // per second
  float tether_slack = 1.05f;
  float tether_far_weight = 0.5f;
  std::uint32_t max_tethers_per_vertex = 2;  // 0 counts as 1
  glm::vec3 external_acceleration{0.0f};
  glm::vec3 random_acceleration{0.0f};
  std::uint32_t turbulence_seed = 1;
  std::uint32_t substeps = 8;
  std::uint32_t solver_iterations = 4;
  float self_collision_distance = 0.0f;
  float self_collision_stiffness = 1.0f;
  float self_collision_margin = 0.0f;
  float solver_frequency = 60.0f;  // used by the pass only
  bool use_tethers = true;
  bool use_gravity = true;
  bool use_self_collision = false;
};

// The seed a `turbulence_seed` of 0 becomes: xorshift stays at 0 forever.
inline constexpr std::uint32_t kFallbackTurbulenceSeed = 0x9e3779b9u;

struct DistanceConstraint {
  std::size_t a = 0, b = 0;
  float rest_length = 0.0f;
};

// Vertices: edge start, edge end, first opposite, second opposite.
struct BendingConstraint {
  std::array<float, 4> weights{};
  std::array<std::size_t, 4> vertices{};
  float rest_curvature = 0.0f;
};

struct Tether {
  std::size_t vertex = 0, anchor = 0;
  float rest_length = 0.0f;
};

struct ClothCapsule {
  glm::vec3 p0{0.0f};
  glm::vec3 p1{0.0f};
  float radius = 0.0f;
};
static_assert(sizeof(ClothCapsule) == 28);

// The half-space dot(x, normal) - distance < 0 is inside.
struct ClothPlane {
  glm::vec3 normal{0.0f, 1.0f, 0.0f};
  float distance = 0.0f;

  static ClothPlane from_point_normal(glm::vec3 point, glm::vec3 normal);
};

struct ClothPin {
  std::size_t vertex = 0;
  glm::vec3 target{0.0f};
};

// Why `ClothSolver::create` refused a mesh.
struct ClothMeshError {
  enum class Kind : std::uint8_t { index_out_of_range, non_finite_position };
  Kind kind = Kind::index_out_of_range;
  std::size_t index = 0;  // position in the flattened index list, or the vertex
  std::size_t value = 0;  // the offending index (index_out_of_range)

  // "triangle index 7 is 12, past the 9 vertices" / "vertex 3 has a non-finite position"
  std::string message(std::size_t vertex_count) const;
};

class ClothSolver {
 public:
  // Takes the mesh over. `weights` (one per vertex, clamped to [0, 1]) scale
  // the inverse masses; 0 pins a vertex.
  static std::expected<ClothSolver, ClothMeshError> create(std::vector<glm::vec3> positions,
                                                           std::vector<ClothTriangle> triangles,
                                                           std::optional<std::span<const float>> weights,
                                                           const ClothSolverSettings& settings);

  // Copies changed settings into a live solver; a new density rescales masses.
  void apply_settings(const ClothSolverSettings& settings);
  // Recolours the constraints and rebuilds the kernel columns, tethers and
  // self-collision topology from the current constraints and inverse masses.
  void rebuild_kernel_data();
  // Advances by dt seconds; dt <= 0 or NaN, or no substeps, recomputes normals only.
  void step(float dt);

  // Written by the caller before a step.
  std::vector<ClothCapsule> capsules;
  std::vector<ClothPlane> planes;
  std::vector<ClothPin> pins;
  std::vector<glm::vec3> external_accelerations;  // used when there is one per vertex

  // State the caller may read and overwrite (then call rebuild_kernel_data
  // after changing inverse masses).
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> velocities;
  std::vector<glm::vec3> normals;
  std::vector<float> inverse_masses;
  // The solver's copy; the pass may overwrite gravity and the accelerations.
  // `turbulence_seed` is the live generator state.
  ClothSolverSettings settings;
  glm::vec3 gravity{0.0f, -9.81f, 0.0f};

  const std::vector<ClothTriangle>& triangles() const { return triangles_; }
  const std::vector<DistanceConstraint>& stretch_constraints() const { return stretch_; }
  const std::vector<DistanceConstraint>& shear_constraints() const { return shear_; }
  const std::vector<BendingConstraint>& bending_constraints() const { return bending_; }
  const std::vector<Tether>& tethers() const { return tethers_; }
  std::size_t self_contact_count() const { return self_contacts_.kind.size(); }
  std::int64_t collider_contact_count() const { return collider_contact_count_; }
  std::size_t stretch_batch_count() const { return stretch_columns_.batch_count(); }

 private:
  ClothSolver() = default;

  struct DistanceColumns {
    std::vector<std::int32_t> a, b, offsets;
    std::vector<float> rest, inv_mass_a, inv_mass_b;
    std::size_t batch_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  };
  struct BendingColumns {
    std::array<std::vector<std::int32_t>, 4> index;
    std::array<std::vector<float>, 4> inv_mass, weight;
    std::vector<float> rest;
    std::vector<std::int32_t> offsets;
  };
  struct TetherTable {
    std::vector<std::int32_t> vertices, anchors;  // anchors and rest: slot * vertices + entry
    std::vector<float> rest;
    std::int32_t slots = 1;
  };
  struct ColliderTable {
    std::vector<std::uint8_t> kind;
    std::vector<float> a, b, radius, axis, length, tangent;  // vectors are 3 floats
  };

 public:
  // Used by the self-contact detection (self_contact.cpp) and its tests.
  struct SelfCollisionTopology {
    std::vector<float> min_rest_length;
    std::vector<std::int32_t> edge_a, edge_b;
    std::vector<std::array<std::int32_t, 3>> triangle_edges;
    std::vector<std::uint8_t> ownership;
    std::vector<std::int32_t> ring_offsets, ring;
  };
  struct SelfContactList {
    std::vector<std::uint8_t> kind;  // 0 vertex-vertex, 1 vertex-triangle, 2 edge-edge
    std::array<std::vector<std::int32_t>, 4> vertices;
    std::vector<float> nx, ny, nz, s, t, thickness;
    std::vector<std::int32_t> offsets, entries;  // per vertex, compressed rows
    void clear(std::size_t vertex_count);
  };
  struct BroadPhase {
    std::vector<glm::vec3> box_min, box_max;
    std::vector<std::int32_t> cell_start, cell_entries;
    std::uint32_t mask = 0;
    float inverse_cell_size = 0.0f;
  };

 private:
  void compute_masses(std::span<const float> weights);
  void refresh_self_collision_radii();
  void rebuild_tethers();
  void rebuild_topology();
  void build_collider_table();
  void check_self_contacts() const;
  void run_substep(std::uint32_t substep, float h);
  void project_constraints(float h, std::int32_t collider_count);

  std::vector<ClothTriangle> triangles_;
  std::vector<glm::vec3> rest_positions_;
  std::vector<float> weights_;  // clamped, empty when none were given
  std::vector<glm::vec3> normal_scratch_;
  bool smooth_normals_ = false;

  std::vector<DistanceConstraint> stretch_, shear_;
  std::vector<BendingConstraint> bending_;
  std::vector<Tether> tethers_;
  std::vector<float> stretch_lambdas_, shear_lambdas_, bend_lambdas_;
  DistanceColumns stretch_columns_, shear_columns_;
  BendingColumns bending_columns_;
  TetherTable tether_table_;
  SelfCollisionTopology topology_;
  std::size_t rebuilt_vertex_count_ = 0;
  float cached_self_distance_ = 0.0f;
  std::vector<float> self_radii_;

  std::vector<float> x_, y_, z_, px_, py_, pz_;
  std::vector<float> snapshot_x_, snapshot_y_, snapshot_z_;
  std::vector<ClothCapsule> previous_capsules_, scratch_capsules_;
  bool interpolate_capsules_ = false;
  std::vector<glm::vec3> pin_starts_;
  ColliderTable colliders_;
  std::vector<std::uint8_t> contact_flags_;
  std::vector<float> contact_points_, contact_normals_;
  std::int64_t collider_contact_count_ = 0;
  SelfContactList self_contacts_;
  BroadPhase broad_phase_;
};

}  // namespace tavik_cloth
