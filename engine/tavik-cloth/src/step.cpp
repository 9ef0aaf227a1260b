// One call of ClothSolver::step: the substeps around the eight kernels.

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <mutex>

#include "constraint_order.hpp"
#include "self_contact.hpp"
#include "tavik_cloth/cloth_simd.hpp"
#include "tavik_cloth/solver.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_cloth {
namespace {

namespace simd = cloth_simd;

// Three floats per vertex give 3 * 715'827'882 = 2'147'483'646, one below the largest i32; one
// vertex more would overflow the kernels' signed indices.
constexpr std::size_t kMaxKernelCount = 715'827'882;  // 3 n fits in i32

// The static flag makes this one log line per process, however many solvers call step and from
// whichever threads.
void log_kernel_choice() {
  static std::once_flag logged;
  std::call_once(logged, [] {
    TAVIK_INFO("tavik_cloth", "cloth kernels: instruction-set level {}, {} build", simd::detect_isa_level(),
               simd::build_name(simd::active_build()));
  });
}

// max(value, floor) and min(value, ceiling) where a NaN value gives the bound.
float at_least(float value, float floor) { return value > floor ? value : floor; }
float at_most(float value, float ceiling) { return value < ceiling ? value : ceiling; }

// Blends both ends and the radius by weight. At alpha 1 the from term is multiplied by zero, so
// finite input lands on the target pose without rounding drift.
ClothCapsule lerp(const ClothCapsule& from, const ClothCapsule& to, float alpha) {
  return {from.p0 * (1.0f - alpha) + to.p0 * alpha, from.p1 * (1.0f - alpha) + to.p1 * alpha,
          from.radius * (1.0f - alpha) + to.radius * alpha};
}

// Finds the closest point c on the capsule's segment and, if the target is nearer than the radius,
// moves it along the line from c to the surface. With p0 (0,0,0), p1 (0,2,0), radius 0.5 and
// target (0.1,1,0), t is 0.5, c is (0,1,0) and the result is (0.5,1,0).
glm::vec3 push_out_of_capsule(glm::vec3 target, const ClothCapsule& capsule) {
  const glm::vec3 d = capsule.p1 - capsule.p0;
  const float dd = glm::dot(d, d);
  // A segment of almost no length is treated as a sphere around p0, which also avoids dividing by
  // zero.
  const float t = dd < 1e-12f ? 0.0f : std::clamp(glm::dot(target - capsule.p0, d) / dd, 0.0f, 1.0f);
  const glm::vec3 c = capsule.p0 + t * d;
  const float distance = glm::distance(target, c);
  // Written as a negated less-than so that a NaN distance also returns the target unchanged.
  if (!(distance < capsule.radius)) return target;
  const float inverse = 1.0f / distance;
  // A target exactly on the segment has distance 0 and an infinite inverse, so there is no
  // direction to push along and +y is used.
  if (!(std::isfinite(inverse) && inverse > 0.0f)) return c + glm::vec3(0.0f, capsule.radius, 0.0f);
  return c + (target - c) * inverse * capsule.radius;
}

// The kernels receive bare pointers and a separate count, so a vector of the wrong length has to
// be caught here, before its data() is handed over.
template <typename T>
void check_length(const std::vector<T>& v, std::size_t expected) {
  TAVIK_ASSERT(v.size() == expected, "cloth kernel array has {} entries where {} are due", v.size(), expected);
}

// glm::vec3 is three packed floats.
// The kernel record of the solver's collider table (its type is the solver's own).
template <typename Table>
simd::ClothColliderShapes shapes_of(const Table& t) {
  return {t.kind.data(), t.a.data(), t.b.data(), t.radius.data(), t.axis.data(), t.length.data(), t.tangent.data()};
}

// The result points into the vector and is valid only until it reallocates. The size assertion
// below is what lets n vectors be read as 3 n consecutive floats.
float* floats(std::vector<glm::vec3>& v) { return reinterpret_cast<float*>(v.data()); }
static_assert(sizeof(glm::vec3) == 3 * sizeof(float));

}  // namespace

// Rebuilds the per-vertex radii only when the distance setting or the vertex count differs from
// the cached one, so calling it from step and again from each substep costs little.
void ClothSolver::refresh_self_collision_radii() {
  const float distance = settings.self_collision_distance;
  if (distance == cached_self_distance_ && self_radii_.size() == positions.size()) return;
  self_radii_ = detail::self_contact_radii(topology_.min_rest_length, distance);
  // Forces one radius per vertex, filling any missing ones with the distance itself, or 0 if that
  // is negative or NaN. The size test above depends on this to recognise a current cache.
  self_radii_.resize(positions.size(), at_least(distance, 0.0f));
  cached_self_distance_ = distance;
}

// Copies positions into per-axis arrays, detects self-contacts once, runs the substeps and copies
// the result back. A zero, negative or NaN dt, or zero substeps, skips all of that, yet the
// normals are still recomputed from the current positions.
void ClothSolver::step(float dt) {
  TAVIK_PROFILE_SCOPE("tavik_cloth::ClothSolver::step");
  log_kernel_choice();
  if (dt > 0.0f && settings.substeps != 0) {
    const std::size_t n = positions.size();
    for (auto* axis : {&x_, &y_, &z_, &px_, &py_, &pz_}) axis->assign(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      x_[i] = positions[i].x;
      y_[i] = positions[i].y;
      z_[i] = positions[i].z;
    }
    // Keeps the end-of-step capsules aside, because each substep overwrites capsules with an
    // interpolated pose.
    scratch_capsules_ = capsules;
    // Old and new capsules are paired by index, so blending needs equal counts. After a capsule is
    // added or removed, and on the first step, the new pose holds for every substep.
    interpolate_capsules_ = !scratch_capsules_.empty() && previous_capsules_.size() == scratch_capsules_.size();
    // Must come before the substeps, which overwrite the positions of pinned vertices.
    pin_starts_ = detail::previous_pin_targets(pins, positions);

    if (settings.use_self_collision) refresh_self_collision_radii();
    self_contacts_.clear(n);
    if (settings.use_self_collision && settings.self_collision_stiffness > 0.0f &&
        settings.self_collision_distance > 0.0f && n >= 2) {
      // Detection runs once for the whole dt, not per substep, so it is given velocities and the
      // full dt to account for motion still to come.
      const std::vector<glm::vec3> displacements = detail::frame_displacements(velocities, dt);
      detail::detect_self_contacts(
          {positions, triangles_, topology_, self_radii_, displacements, settings.self_collision_margin}, broad_phase_,
          self_contacts_);
    }

    const float h = dt / static_cast<float>(settings.substeps);
    for (std::uint32_t s = 0; s < settings.substeps; ++s) run_substep(s, h);

    // During the substeps the per-axis arrays hold the solved state and positions receives only
    // pin targets, so the result becomes visible here.
    for (std::size_t i = 0; i < n; ++i) positions[i] = {x_[i], y_[i], z_[i]};
    // Gives the caller's capsules back unblended, and the next line makes them the start pose of
    // the next step.
    capsules = scratch_capsules_;
    previous_capsules_ = scratch_capsules_;
  }
  compute_vertex_normals(positions, triangles_, normals, normal_scratch_, smooth_normals_);
}

void ClothSolver::run_substep(std::uint32_t substep, float h) {
  const std::size_t n = positions.size();
  // Uses substep + 1 so the last substep reaches the full pose: four substeps give 0.25, 0.5, 0.75
  // and 1.
  const float alpha = static_cast<float>(substep + 1) / static_cast<float>(settings.substeps);

  capsules.resize(scratch_capsules_.size());
  for (std::size_t c = 0; c < scratch_capsules_.size(); ++c) {
    capsules[c] =
        interpolate_capsules_ ? lerp(previous_capsules_[c], scratch_capsules_[c], alpha) : scratch_capsules_[c];
  }

  for (std::size_t k = 0; k < pins.size(); ++k) {
    const std::size_t v = pins[k].vertex;
    // A pin acts only on an existing vertex whose inverse mass is zero; a pin on a movable or
    // missing vertex is ignored.
    if (v >= inverse_masses.size() || v >= n || inverse_masses[v] != 0.0f) continue;
    glm::vec3 target = pins[k].target * alpha + pin_starts_[k] * (1.0f - alpha);
    // Pushes are applied in list order, each starting from the result of the one before.
    for (const auto& capsule : capsules) target = push_out_of_capsule(target, capsule);
    positions[v] = target;
    x_[v] = target.x;
    y_[v] = target.y;
    z_[v] = target.z;
  }
  // Copied after the pins have moved, so a pinned vertex starts with equal current and previous
  // positions and its jump to the target does not count as motion.
  px_ = x_;
  py_ = y_;
  pz_ = z_;

  glm::vec3 random(0.0f);
  const glm::vec3 amplitude = settings.random_acceleration;
  if (amplitude.x != 0.0f || amplitude.y != 0.0f || amplitude.z != 0.0f) {
    // A xorshift generator gives one random acceleration for the whole cloth per substep, scaled
    // from the 32-bit range to -1..1; g = 2^31 gives 0. The seed must not be zero, since shifts
    // and XORs keep it at zero and each component would then be -amplitude.
    std::uint32_t g = settings.turbulence_seed;
    for (int k = 0; k < 3; ++k) {
      g ^= g << 13;
      g ^= g >> 17;
      g ^= g << 5;
      random[k] = (static_cast<float>(g) * 0x1p-32f * 2.0f - 1.0f) * amplitude[k];
    }
    // Stored back so the next substep continues the sequence instead of repeating it.
    settings.turbulence_seed = g;
  }
  const glm::vec3 acceleration = gravity + settings.external_acceleration + random;

  // Per-vertex accelerations go straight into the velocities because predict_positions takes a
  // single acceleration for all vertices. An array of any other length is ignored.
  if (external_accelerations.size() == n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (inverse_masses[i] != 0.0f) velocities[i] += external_accelerations[i] * h;
    }
  }
  if (n > kMaxKernelCount) TAVIK_PANIC("cloth vertex count must fit in i32");
  check_length(inverse_masses, n);
  check_length(velocities, n);
  const simd::ClothVertexArrays vertices{x_.data(),
                                         y_.data(),
                                         z_.data(),
                                         px_.data(),
                                         py_.data(),
                                         pz_.data(),
                                         inverse_masses.data(),
                                         static_cast<std::int32_t>(n)};
  const float accel[3] = {acceleration.x, acceleration.y, acceleration.z};
  simd::predict_positions(vertices, floats(velocities), accel, h);

  const std::size_t collider_count = capsules.size() + planes.size();
  if (collider_count > 0) {
    // Divides rather than multiplies so the test itself cannot overflow. With two colliders the
    // limit is 357'913'941 vertices, which keeps 3 n * collider_count within i32.
    if (n > kMaxKernelCount / collider_count) TAVIK_PANIC("cloth vertex and collider counts must fit in i32");
    build_collider_table();
    // resize zero-fills only added elements, so values from an earlier substep may still be
    // present when detection starts.
    contact_flags_.resize(n * collider_count, 0);
    contact_points_.resize(3 * n * collider_count, 0.0f);
    contact_normals_.resize(3 * n * collider_count, 0.0f);
  } else {
    colliders_ = {};
    contact_flags_.clear();
    contact_points_.clear();
    contact_normals_.clear();
  }
  const std::int32_t colliders = static_cast<std::int32_t>(collider_count);
  if (collider_count > 0) {
    const simd::ClothColliderShapes shapes = shapes_of(colliders_);
    const simd::ClothColliderContacts contacts{contact_flags_.data(), contact_points_.data(), contact_normals_.data(),
                                               colliders};
    collider_contact_count_ = std::max(simd::detect_collider_contacts(vertices, shapes, contacts), 0);
  } else {
    collider_contact_count_ = 0;
  }

  // The multipliers accumulate over the iterations of one substep, so they are reset here and not
  // inside the iteration loop. assign also gives them the constraint counts that
  // project_constraints checks.
  stretch_lambdas_.assign(stretch_.size(), 0.0f);
  shear_lambdas_.assign(shear_.size(), 0.0f);
  bend_lambdas_.assign(bending_.size(), 0.0f);
  // Compares counts, not contents. The empty-offsets test catches the first run of a cloth without
  // constraints, where all sizes would match at zero, and a tether limit of 0 counts as 1.
  if (n != rebuilt_vertex_count_ || stretch_columns_.a.size() != stretch_.size() ||
      shear_columns_.a.size() != shear_.size() || bending_columns_.rest.size() != bending_.size() ||
      stretch_columns_.offsets.empty() ||
      static_cast<std::int32_t>(std::max(settings.max_tethers_per_vertex, 1u)) != tether_table_.slots) {
    rebuild_kernel_data();
  }
  if (settings.use_self_collision) refresh_self_collision_radii();

  project_constraints(h, colliders);

  const simd::ClothColliderContacts contacts{contact_flags_.data(), contact_points_.data(), contact_normals_.data(),
                                             colliders};
  // Drag shrinks the factor and dividing by h turns displacement into velocity: drag 2 and h 0.01
  // give 0.98 / 0.01 = 98. The floor stops strong drag from reversing the motion.
  const float damp = at_least(1.0f - settings.drag * h, 0.0f) / h;
  simd::update_velocities(vertices, floats(velocities), contacts, damp, detail::clamp01(settings.friction));
}

// Gathers raw views of all constraint data once, then loops over the solvers. None of the viewed
// vectors may be resized inside the loop, or the pointers would dangle.
void ClothSolver::project_constraints(float h, std::int32_t collider_count) {
  const std::size_t n = positions.size();
  const float h2 = h * h;
  const simd::ClothVertexArrays vertices{x_.data(),
                                         y_.data(),
                                         z_.data(),
                                         px_.data(),
                                         py_.data(),
                                         pz_.data(),
                                         inverse_masses.data(),
                                         static_cast<std::int32_t>(n)};
  auto batches = [](const DistanceColumns& c, std::vector<float>& lambdas) {
    check_length(lambdas, c.a.size());
    return simd::ClothDistanceBatches{
        c.a.data(),    c.b.data(),     c.inv_mass_a.data(), c.inv_mass_b.data(),
        c.rest.data(), lambdas.data(), c.offsets.data(),    static_cast<std::int32_t>(c.batch_count())};
  };
  const simd::ClothDistanceBatches stretch = batches(stretch_columns_, stretch_lambdas_);
  const simd::ClothDistanceBatches shear = batches(shear_columns_, shear_lambdas_);
  const BendingColumns& b = bending_columns_;
  check_length(bend_lambdas_, b.rest.size());
  // The offsets hold one entry more than there are batches, so 3 offsets mean 2 batches. Empty
  // offsets are handled apart because 0 - 1 would wrap around in an unsigned size.
  const simd::ClothBendingBatches bending{
      b.index[0].data(),    b.index[1].data(),
      b.index[2].data(),    b.index[3].data(),
      b.inv_mass[0].data(), b.inv_mass[1].data(),
      b.inv_mass[2].data(), b.inv_mass[3].data(),
      b.weight[0].data(),   b.weight[1].data(),
      b.weight[2].data(),   b.weight[3].data(),
      b.rest.data(),        bend_lambdas_.data(),
      b.offsets.data(),     static_cast<std::int32_t>(b.offsets.empty() ? 0 : b.offsets.size() - 1)};
  const bool tethered = settings.use_tethers && !tether_table_.vertices.empty();
  if (tethered) {
    TAVIK_ASSERT(tether_table_.slots > 0, "assertion failed: slots > 0");
    // Each tethered vertex owns a fixed run of slots, so 10 vertices with 4 slots need 40 anchors
    // and 40 rest lengths.
    check_length(tether_table_.anchors, tether_table_.vertices.size() * static_cast<std::size_t>(tether_table_.slots));
    check_length(tether_table_.rest, tether_table_.anchors.size());
  }
  const simd::ClothTetherArrays tethers{tether_table_.vertices.data(), tether_table_.anchors.data(),
                                        tether_table_.rest.data(),
                                        static_cast<std::int32_t>(tether_table_.vertices.size()), tether_table_.slots};
  const simd::ClothColliderShapes shapes = shapes_of(colliders_);
  const simd::ClothColliderContacts contacts{contact_flags_.data(), contact_points_.data(), contact_normals_.data(),
                                             collider_count};
  const bool self_colliding = settings.use_self_collision && settings.self_collision_stiffness > 0.0f &&
                              settings.self_collision_distance > 0.0f && n > 1 && !self_contacts_.kind.empty();
  const SelfContactList& sc = self_contacts_;
  const simd::ClothSelfContacts self{
      sc.kind.data(),      sc.vertices[0].data(), sc.vertices[1].data(), sc.vertices[2].data(), sc.vertices[3].data(),
      sc.nx.data(),        sc.ny.data(),          sc.nz.data(),          sc.s.data(),           sc.t.data(),
      sc.thickness.data(), sc.entries.data(),     sc.offsets.data()};

  // Dividing compliance by h squared keeps stiffness independent of the substep length: compliance
  // 1e-6 at h 0.01 gives 0.01, and zero compliance gives a rigid constraint.
  const float stretch_alpha = settings.stretch_compliance / h2;
  const float stretch_gamma = settings.stretch_damping * settings.stretch_compliance / h;
  const float shear_alpha = settings.shear_compliance / h2;
  const float bend_alpha = settings.bend_compliance / h2;
  const float bend_gamma = at_most(settings.bend_damping * settings.bend_compliance / h, 1.0f);
  // A slack below 1 would pull tethers shorter than their rest length, so 1 is the minimum.
  const float slack = at_least(settings.tether_slack, 1.0f);
  const float far_weight = detail::clamp01(settings.tether_far_weight);
  const float stiffness = detail::clamp01(settings.self_collision_stiffness);

  // Each solver works on positions the previous one has already changed, so order matters:
  // collider and self-contact corrections come last and are not undone within the same iteration.
  for (std::uint32_t iteration = 0; iteration < settings.solver_iterations; ++iteration) {
    simd::solve_distance_constraints(vertices, stretch, stretch_alpha, stretch_gamma);
    if (!shear_.empty()) simd::solve_distance_constraints(vertices, shear, shear_alpha, 0.0f);
    simd::solve_bending_constraints(vertices, bending, bend_alpha, bend_gamma);
    if (tethered) simd::solve_tethers(vertices, tethers, slack, far_weight, 0.03f);
    if (collider_count > 0) simd::project_collider_contacts(vertices, shapes, contacts);
    if (self_colliding) {
      // The self-contact solver gets a copy of the positions as they stood before its pass,
      // alongside the live arrays. It is refreshed every iteration because the other solvers have
      // moved the vertices since.
      snapshot_x_ = x_;
      snapshot_y_ = y_;
      snapshot_z_ = z_;
      check_self_contacts();
      simd::solve_self_contacts(vertices, {snapshot_x_.data(), snapshot_y_.data(), snapshot_z_.data()}, self, 1.0f,
                                stiffness);
    }
  }
}

// Writes capsules as kind 0 and then planes as kind 1. Every collider must append to all seven
// columns, or later rows would no longer line up.
void ClothSolver::build_collider_table() {
  ColliderTable& t = colliders_;
  t = {};
  auto push3 = [](std::vector<float>& v, glm::vec3 p) { v.insert(v.end(), {p.x, p.y, p.z}); };
  for (const auto& capsule : capsules) {
    const glm::vec3 d = capsule.p1 - capsule.p0;
    const float dd = glm::dot(d, d);
    const bool degenerate = dd < 1e-12f;
    const float length = degenerate ? 0.0f : std::sqrt(dd);
    // Tested apart from the degenerate flag: a dd of 1e-14 gives a zero axis and length but still
    // a finite inverse of 1e7, so the tangent follows d. Only when the inverse is unusable does +z
    // stand in.
    const float inverse = 1.0f / std::sqrt(dd);
    t.kind.push_back(0);
    push3(t.a, capsule.p0);
    push3(t.b, capsule.p1);
    t.radius.push_back(capsule.radius);
    push3(t.axis, degenerate ? glm::vec3(0.0f) : d / length);
    t.length.push_back(length);
    push3(t.tangent,
          std::isfinite(inverse) && inverse > 0.0f ? orthonormal_tangent(d * inverse) : glm::vec3(0.0f, 0.0f, 1.0f));
  }
  for (const auto& plane : planes) {
    const float inverse = 1.0f / glm::length(plane.normal);
    // The normal need not have unit length, but distance is measured along the normalised one:
    // normal (0,2,0) with distance 3 gives the point (0,3,0). A zero normal becomes +y.
    const glm::vec3 n = std::isfinite(inverse) && inverse > 0.0f ? plane.normal * inverse : glm::vec3(0.0f, 1.0f, 0.0f);
    t.kind.push_back(1);
    push3(t.a, n * plane.distance);
    push3(t.b, n * plane.distance);
    t.radius.push_back(0.0f);
    push3(t.axis, n);
    t.length.push_back(0.0f);
    push3(t.tangent, n);
  }
}

// Checks every index before the kernel follows it, since the self-contact view carries pointers
// without lengths. The entries of vertex v lie from offsets[v] up to offsets[v + 1], so offsets
// {0,2,3} give vertex 0 two entries and vertex 1 one.
void ClothSolver::check_self_contacts() const {
  const SelfContactList& c = self_contacts_;
  const std::size_t n = positions.size();
  const std::size_t count = c.kind.size();
  for (const auto* column : {&c.nx, &c.ny, &c.nz, &c.s, &c.t, &c.thickness}) {
    TAVIK_ASSERT(column->size() == count, "self-contact columns must have equal lengths");
  }
  for (const auto& column : c.vertices) {
    TAVIK_ASSERT(column.size() == count, "self-contact columns must have equal lengths");
    for (std::int32_t v : column) {
      TAVIK_ASSERT(v >= 0 && static_cast<std::size_t>(v) < n, "self-contact indexes a missing vertex");
    }
  }
  // Has to precede the loop and the front() and back() reads below, which rely on n + 1 offsets
  // being there.
  TAVIK_ASSERT(c.offsets.size() == n + 1, "per-vertex contact offsets must have one entry per vertex and one more");
  for (std::size_t v = 0; v < n; ++v) {
    TAVIK_ASSERT(c.offsets[v] <= c.offsets[v + 1], "per-vertex contact offsets must be non-decreasing");
  }
  // Together with the non-decreasing test, this proves that every vertex's run lies inside entries
  // and that no entry is left over.
  TAVIK_ASSERT(c.offsets.front() == 0 && static_cast<std::size_t>(c.offsets.back()) == c.entries.size(),
               "per-vertex contact offsets must end at the entry count");
  for (std::int32_t e : c.entries) {
    TAVIK_ASSERT(e >= 0 && static_cast<std::size_t>(e) < count, "per-vertex contact entry out of range");
  }
}

}  // namespace tavik_cloth
