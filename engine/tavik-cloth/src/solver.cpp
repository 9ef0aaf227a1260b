// Construction of a cloth solver, its settings and its constraint data.

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include <cmath>
#include <deque>
#include <limits>

#include "constraint_order.hpp"
#include "tavik_cloth/solver.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_cloth {
namespace {

using detail::VertexPair;

constexpr std::size_t kMaxVertices = 715'827'882;  // 3 n fits in i32
constexpr std::size_t kMaxConstraints = 2'147'483'647;

glm::vec3 gravity_of(const ClothSolverSettings& s) {
  return s.use_gravity ? glm::vec3(0.0f, -9.81f, 0.0f) : glm::vec3(0.0f);
}

// dot / |cross| at `p` between q - p and r - p; nothing when |cross| <= 1e-6.
std::optional<float> cotangent(glm::vec3 p, glm::vec3 q, glm::vec3 r) {
  const glm::vec3 u = q - p, v = r - p;
  const float sine = glm::length(glm::cross(u, v));
  if (!(sine > 1e-6f)) return std::nullopt;
  return glm::dot(u, v) / sine;
}

// Maps each edge to the vertices opposite it, then derives the constraints in two passes over that
// map. It must be filled first, since both passes need to know whether an edge has a second
// triangle. Where more than two triangles meet at an edge, only the first two count.
void build_constraints(const std::vector<glm::vec3>& x, const std::vector<ClothTriangle>& triangles,
                       std::vector<DistanceConstraint>& stretch, std::vector<DistanceConstraint>& shear,
                       std::vector<BendingConstraint>& bending) {
  detail::EdgeOpposites edges;
  for (const auto& [u, v, w] : triangles) {
    edges[VertexPair::of(u, v)].push_back(w);
    edges[VertexPair::of(v, w)].push_back(u);
    edges[VertexPair::of(w, u)].push_back(v);
  }
  detail::PairSet added_diagonals;
  for (const auto& [key, opposite] : edges) {
    const auto [a, b] = key;
    const float length = glm::distance(x[a], x[b]);
    if (opposite.size() < 2) {
      stretch.push_back({a, b, length});
      continue;
    }
    const std::size_t c = opposite[0], d = opposite[1];
    const float cross_length = glm::distance(x[c], x[d]);
    const float tolerance = std::max(length, 1e-6f) * 0.01f;
    // An edge is taken for the diagonal of a rectangle when the line between the opposite vertices
    // has the same length and midpoint, within 1%. In a unit square both lines measure about 1.414
    // and cross at the centre, so both become shear constraints.
    const bool diagonal = std::abs(cross_length - length) <= tolerance &&
                          glm::distance((x[a] + x[b]) * 0.5f, (x[c] + x[d]) * 0.5f) <= tolerance;
    if (!diagonal) {
      stretch.push_back({a, b, length});
      continue;
    }
    shear.push_back({a, b, length});
    const VertexPair cross = VertexPair::of(c, d);
    // The crossing line is added only if it is not a mesh edge, which gets its own turn in this
    // loop, and not already added from another edge.
    if (!edges.contains(cross) && added_diagonals.insert(cross).second) {
      shear.push_back({cross.low, cross.high, cross_length});
    }
  }
  for (const auto& [key, opposite] : edges) {
    if (opposite.size() < 2) continue;
    const auto [c, d] = key;
    const std::size_t f = opposite[0], e = opposite[1];
    const auto cCF = cotangent(x[c], x[d], x[f]), cDF = cotangent(x[d], x[c], x[f]);
    const auto cCE = cotangent(x[c], x[d], x[e]), cDE = cotangent(x[d], x[c], x[e]);
    // A triangle that is almost a line has no usable cotangent, so the edge gets no bending
    // constraint.
    if (!cCF || !cDF || !cCE || !cDE) continue;
    BendingConstraint bend;
    bend.vertices = {c, d, f, e};
    // The weights add up to 0, so moving the cloth as a whole changes nothing, and their order
    // must match bend.vertices. With c = (0, 0, 0), d = (1, 0, 0), f = (0.5, 0.5, 0) and e = (0.5,
    // -0.5, 0) they are -2, -2, 2, 2 and the weighted sum is 0; folding f up to (0.5, 0, 0.5)
    // gives a squared sum of 2.
    bend.weights = {-(*cDF + *cDE), -(*cCF + *cCE), *cCF + *cDF, *cCE + *cDE};
    glm::vec3 sum(0.0f);
    for (int j = 0; j < 4; ++j) sum += bend.weights[j] * x[bend.vertices[j]];
    bend.rest_curvature = glm::dot(sum, sum);
    bending.push_back(bend);
  }
}

// Reorders list in place, so indices into the old order no longer apply afterwards. Data held in
// parallel to list has to be rebuilt.
template <typename Constraint>
void order_by_colour(std::vector<Constraint>& list, std::size_t vertex_count, std::vector<std::int32_t>& offsets) {
  const std::vector<std::uint32_t> colours =
      detail::colour_constraints(std::span<const Constraint>(list), vertex_count);
  const std::vector<std::size_t> order = detail::order_by_colour(colours);
  list = detail::reorder(std::span<const Constraint>(list), std::span<const std::size_t>(order));
  std::vector<std::uint32_t> sorted;
  sorted.reserve(order.size());
  // The colours have to be listed in the new order, as the offsets describe the reordered list.
  for (std::size_t i : order) sorted.push_back(colours[i]);
  offsets = detail::batch_offsets(sorted);
}

}  // namespace

std::string ClothMeshError::message(std::size_t vertex_count) const {
  if (kind == Kind::non_finite_position) return fmt::format("cloth vertex {} has a non-finite position", index);
  return fmt::format("cloth triangle index {} is {}, past the {} vertices", index, value, vertex_count);
}

// The stored offset is the dot product of the plane's points with n: point (0, 2, 0) with normal
// (0, 5, 0) gives n = (0, 1, 0) and 2. A normal of zero, infinite or NaN length is replaced by up.
ClothPlane ClothPlane::from_point_normal(glm::vec3 point, glm::vec3 normal) {
  const float inverse = 1.0f / glm::length(normal);
  const glm::vec3 n = std::isfinite(inverse) && inverse > 0.0f ? normal * inverse : glm::vec3(0.0f, 1.0f, 0.0f);
  return {n, glm::dot(point, n)};
}

void ClothSolver::SelfContactList::clear(std::size_t vertex_count) {
  kind.clear();
  for (auto& column : vertices) column.clear();
  for (auto* column : {&nx, &ny, &nz, &s, &t, &thickness}) column->clear();
  // One more element than there are vertices, so the range of vertex v can be read as offsets[v]
  // to offsets[v + 1], and is empty here.
  offsets.assign(vertex_count + 1, 0);
  entries.clear();
}

std::expected<ClothSolver, ClothMeshError> ClothSolver::create(std::vector<glm::vec3> positions,
                                                               std::vector<ClothTriangle> triangles,
                                                               std::optional<std::span<const float>> weights,
                                                               const ClothSolverSettings& settings) {
  // Positions and indices are checked before anything else, because build_constraints uses the
  // indices without testing them.
  for (std::size_t v = 0; v < positions.size(); ++v) {
    const glm::vec3 p = positions[v];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      return std::unexpected(ClothMeshError{ClothMeshError::Kind::non_finite_position, v, 0});
    }
  }
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (triangles[t][k] >= positions.size()) {
        // The reported index counts through the flat index list: corner 2 of triangle 4 is 14.
        return std::unexpected(ClothMeshError{ClothMeshError::Kind::index_out_of_range, 3 * t + k, triangles[t][k]});
      }
    }
  }
  if (positions.size() > kMaxVertices) TAVIK_PANIC("cloth vertex and constraint counts must fit in i32");
  if (weights && weights->size() != positions.size()) TAVIK_PANIC("cloth weights must have one entry per vertex");

  ClothSolver solver;
  solver.positions = std::move(positions);
  solver.triangles_ = std::move(triangles);
  build_constraints(solver.positions, solver.triangles_, solver.stretch_, solver.shear_, solver.bending_);
  // compute_masses reads the density from the solver's settings, so it has to be there before that
  // call.
  solver.settings.density = settings.density;
  if (weights) {
    solver.weights_.reserve(weights->size());
    for (float w : *weights) solver.weights_.push_back(detail::clamp01(w));
  }
  solver.compute_masses(solver.weights_);

  const std::size_t n = solver.positions.size();
  solver.velocities.assign(n, glm::vec3(0.0f));
  // Keeps the starting shape, from which rebuild_tethers takes the tether lengths.
  solver.rest_positions_ = solver.positions;
  solver.normals.assign(n, glm::vec3(0.0f));
  solver.normal_scratch_.assign(n, glm::vec3(0.0f));
  solver.stretch_lambdas_.assign(solver.stretch_.size(), 0.0f);
  solver.shear_lambdas_.assign(solver.shear_.size(), 0.0f);
  solver.bend_lambdas_.assign(solver.bending_.size(), 0.0f);
  solver.self_contacts_.clear(n);
  solver.apply_settings(settings);
  solver.settings.density = settings.density;
  // The fields from here on are not copied by apply_settings, so they are fixed at creation as far
  // as that function goes.
  solver.settings.mesh_source = settings.mesh_source;
  solver.settings.simplified_sim_mesh_vertices = settings.simplified_sim_mesh_vertices;
  solver.settings.solver_frequency = settings.solver_frequency;
  // xorshift never leaves 0: a zero seed would push the cloth by a constant
  // -random_acceleration instead of turbulence.
  solver.settings.turbulence_seed = settings.turbulence_seed != 0 ? settings.turbulence_seed : kFallbackTurbulenceSeed;
  solver.smooth_normals_ = settings.mesh_source == 2;
  // Has to follow the settings and the masses: the columns copy the inverse masses, and the
  // tethers depend on max_tethers_per_vertex.
  solver.rebuild_kernel_data();
  compute_vertex_normals(solver.positions, solver.triangles_, solver.normals, solver.normal_scratch_,
                         solver.smooth_normals_);
  return solver;
}

// Inverse masses from the triangle areas at the current density, scaled by the weights.
void ClothSolver::compute_masses(std::span<const float> weights) {
  std::vector<float> mass(positions.size(), 0.0f);
  for (const auto& [a, b, c] : triangles_) {
    // Each corner receives a third of the triangle's mass. With area 0.5 and density 0.3 that is
    // 0.05, or an inverse mass of 20 if no other triangle adds to it.
    const float area = glm::length(glm::cross(positions[b] - positions[a], positions[c] - positions[a])) * 0.5f;
    const float share = area * settings.density / 3.0f;
    mass[a] += share;
    mass[b] += share;
    mass[c] += share;
  }
  inverse_masses.resize(positions.size());
  for (std::size_t v = 0; v < mass.size(); ++v) {
    // An inverse mass of 0 means the vertex is pinned. That applies to vertices with next to no
    // mass, which also avoids dividing by zero, and to those with weight 0; a weight of 0.5 halves
    // the inverse mass.
    inverse_masses[v] = mass[v] > 1e-12f ? 1.0f / mass[v] : 0.0f;
    if (!weights.empty()) inverse_masses[v] *= weights[v];
  }
}

void ClothSolver::apply_settings(const ClothSolverSettings& s) {
  const float old_density = settings.density;
  // A new density that is zero, negative or NaN is ignored and the old one stays in force.
  if (s.density > 0.0f && (s.density != old_density || std::isnan(old_density))) {
    settings.density = s.density;
    if (!(old_density > 0.0f) || !std::isfinite(old_density)) {
      // Scaling by old / new would keep a massless cloth massless, or poison
      // every mass with NaN: derive the masses afresh.
      compute_masses(weights_);
      // The columns hold copies of the inverse masses, and the tethers depend on which of them are
      // 0, so both must be derived again.
      rebuild_kernel_data();
    } else {
      // Inverse mass falls as density rises: going from 0.2 to 0.4 scales it by 0.5. Zeros stay
      // zero, so pinned vertices stay pinned and the tethers remain valid.
      const float scale = old_density / s.density;
      for (float& w : inverse_masses) w *= scale;
      // The columns carry their own copies of the inverse masses and must be scaled along with
      // them, or the constraints would work with stale values.
      for (auto* columns : {&stretch_columns_, &shear_columns_}) {
        for (float& w : columns->inv_mass_a) w *= scale;
        for (float& w : columns->inv_mass_b) w *= scale;
      }
      for (auto& column : bending_columns_.inv_mass) {
        for (float& w : column) w *= scale;
      }
    }
  }
  settings.friction = s.friction;
  settings.drag = s.drag;
  settings.use_tethers = s.use_tethers;
  settings.tether_slack = s.tether_slack;
  settings.tether_far_weight = s.tether_far_weight;
  // At least one slot is kept. The assignment does not resize the tether table, which takes its
  // slot count in rebuild_tethers.
  settings.max_tethers_per_vertex = std::max(s.max_tethers_per_vertex, 1u);
  settings.use_gravity = s.use_gravity;
  // Overwrites whatever gravity held before, including a value set directly.
  gravity = gravity_of(s);
  settings.external_acceleration = s.external_acceleration;
  settings.random_acceleration = s.random_acceleration;
  settings.substeps = s.substeps;
  settings.solver_iterations = s.solver_iterations;
  settings.use_self_collision = s.use_self_collision;
  settings.self_collision_distance = s.self_collision_distance;
  settings.self_collision_stiffness = s.self_collision_stiffness;
  settings.self_collision_margin = s.self_collision_margin;
  settings.stretch_compliance = s.stretch_compliance;
  settings.bend_compliance = s.bend_compliance;
  settings.shear_compliance = s.shear_compliance;
  settings.stretch_damping = s.stretch_damping;
  settings.bend_damping = s.bend_damping;
}

// Turns the constraint lists into columns of 32-bit indices and floats and refreshes what is
// derived from them. It has to run again when vertices, constraints or pins change.
void ClothSolver::rebuild_kernel_data() {
  const std::size_t n = positions.size();
  // Checked before the narrowing casts below, which would otherwise cut off large indices without
  // notice.
  if (n >= kMaxVertices + 1 || stretch_.size() > kMaxConstraints || shear_.size() > kMaxConstraints ||
      bending_.size() > kMaxConstraints) {
    TAVIK_PANIC("cloth vertex and constraint counts must fit in i32");
  }
  for (const auto* list : {&stretch_, &shear_}) {
    for (const auto& c : *list) TAVIK_ASSERT(c.a < n && c.b < n, "distance constraint indexes a missing vertex");
  }
  for (const auto& c : bending_) {
    for (std::size_t v : c.vertices) TAVIK_ASSERT(v < n, "bending constraint indexes a missing vertex");
  }
  TAVIK_ASSERT(inverse_masses.size() == n, "cloth inverse masses must have one entry per vertex");
  rebuilt_vertex_count_ = n;

  auto fill_distance = [&](std::vector<DistanceConstraint>& list, std::vector<float>& lambdas,
                           DistanceColumns& columns) {
    // Sorting comes first so that list, columns and lambdas share one numbering. The lambdas are
    // reset at the end, since their old values belonged to the former order.
    order_by_colour(list, n, columns.offsets);
    columns.a.clear();
    columns.b.clear();
    columns.rest.clear();
    columns.inv_mass_a.clear();
    columns.inv_mass_b.clear();
    for (const auto& c : list) {
      columns.a.push_back(static_cast<std::int32_t>(c.a));
      columns.b.push_back(static_cast<std::int32_t>(c.b));
      columns.rest.push_back(c.rest_length);
      columns.inv_mass_a.push_back(inverse_masses[c.a]);
      columns.inv_mass_b.push_back(inverse_masses[c.b]);
    }
    lambdas.assign(list.size(), 0.0f);
  };
  fill_distance(stretch_, stretch_lambdas_, stretch_columns_);
  fill_distance(shear_, shear_lambdas_, shear_columns_);

  order_by_colour(bending_, n, bending_columns_.offsets);
  for (int m = 0; m < 4; ++m) {
    bending_columns_.index[m].clear();
    bending_columns_.inv_mass[m].clear();
    bending_columns_.weight[m].clear();
  }
  bending_columns_.rest.clear();
  for (const auto& c : bending_) {
    for (int m = 0; m < 4; ++m) {
      bending_columns_.index[m].push_back(static_cast<std::int32_t>(c.vertices[m]));
      bending_columns_.inv_mass[m].push_back(inverse_masses[c.vertices[m]]);
      bending_columns_.weight[m].push_back(c.weights[m]);
    }
    bending_columns_.rest.push_back(c.rest_curvature);
  }
  bend_lambdas_.assign(bending_.size(), 0.0f);

  rebuild_tethers();
  rebuild_topology();
  // NaN is equal to nothing, so comparing any distance with the cached one reports a difference
  // after a rebuild.
  cached_self_distance_ = std::numeric_limits<float>::quiet_NaN();
}

// Spreads outwards from the pinned vertices along stretch and shear constraints and gives each
// vertex up to slots anchors. The summed path length only orders the search; a tether's rest
// length is the straight distance in the rest shape.
void ClothSolver::rebuild_tethers() {
  const std::size_t n = positions.size();
  const std::uint32_t slots = std::max(settings.max_tethers_per_vertex, 1u);
  tethers_.clear();
  tether_table_ = {};
  tether_table_.slots = static_cast<std::int32_t>(slots);
  bool any_pinned = false;
  for (float w : inverse_masses) any_pinned = any_pinned || w == 0.0f;
  // Without pinned vertices there is nothing to tether to, and the table stays empty apart from
  // its slot count.
  if (!any_pinned) return;
  if (rest_positions_.size() != n) rest_positions_ = positions;

  std::vector<std::vector<std::pair<std::size_t, float>>> adjacency(n);
  for (const auto* list : {&stretch_, &shear_}) {
    for (const auto& c : *list) {
      adjacency[c.a].push_back({c.b, c.rest_length});
      adjacency[c.b].push_back({c.a, c.rest_length});
    }
  }
  std::vector<std::vector<std::uint32_t>> sources(n);
  auto holds = [&](std::size_t v, std::uint32_t s) {
    return std::find(sources[v].begin(), sources[v].end(), s) != sources[v].end();
  };
  detail::TetherQueue queue;
  for (std::size_t v = 0; v < n; ++v) {
    // Each pinned vertex starts as its own source at distance 0.
    if (inverse_masses[v] == 0.0f) {
      queue.push({0.0f, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v)});
    }
  }
  while (auto popped = queue.pop()) {
    const auto [distance, v, s] = *popped;
    // A vertex can be queued several times for one source, or fill up while entries wait, so the
    // test made when queuing is repeated here. The first entries popped win the slots.
    if (sources[v].size() >= slots || holds(v, s)) continue;
    sources[v].push_back(s);
    // Only an accepted source travels on. With one slot, a vertex passes on just the source that
    // reached it first, which splits the cloth into one region per pinned vertex.
    for (const auto& [u, length] : adjacency[v]) {
      if (sources[u].size() < slots && !holds(u, s)) {
        queue.push({distance + length, static_cast<std::uint32_t>(u), s});
      }
    }
  }
  std::vector<std::size_t> first_of;
  for (std::size_t v = 0; v < n; ++v) {
    // Pinned vertices take part in the search but need no tether of their own.
    if (!(inverse_masses[v] > 0.0f) || sources[v].empty()) continue;
    const std::size_t first = tethers_.size();
    for (std::uint32_t s : sources[v]) {
      tethers_.push_back({v, s, glm::distance(rest_positions_[v], rest_positions_[s])});
    }
    detail::sort_tethers(std::span(tethers_).subspan(first));
    // first_of runs parallel to tether_table_.vertices; the start of the next entry marks the end
    // of this one.
    first_of.push_back(first);
    tether_table_.vertices.push_back(static_cast<std::int32_t>(v));
  }
  const std::size_t count = tether_table_.vertices.size();
  // Stored slot by slot, with one value per tethered vertex in each. With count = 10, slot 2 of
  // entry 3 is element 23. An anchor of -1 marks an unused slot.
  tether_table_.anchors.assign(count * slots, -1);
  tether_table_.rest.assign(count * slots, 0.0f);
  for (std::size_t e = 0; e < count; ++e) {
    const std::size_t end = e + 1 < count ? first_of[e + 1] : tethers_.size();
    for (std::size_t k = first_of[e]; k < end; ++k) {
      const std::size_t slot = k - first_of[e];
      tether_table_.anchors[slot * count + e] = static_cast<std::int32_t>(tethers_[k].anchor);
      tether_table_.rest[slot * count + e] = tethers_[k].rest_length;
    }
  }
}

void ClothSolver::rebuild_topology() {
  const std::size_t n = positions.size();
  SelfCollisionTopology& t = topology_;
  t = {};
  t.min_rest_length.assign(n, std::numeric_limits<float>::max());
  for (const auto* list : {&stretch_, &shear_}) {
    for (const auto& c : *list) {
      t.min_rest_length[c.a] = std::min(t.min_rest_length[c.a], c.rest_length);
      t.min_rest_length[c.b] = std::min(t.min_rest_length[c.b], c.rest_length);
    }
  }
  // The set keeps an edge shared by two triangles from appearing twice, and VertexPair makes the
  // direction irrelevant.
  detail::PairSet unique;
  for (const auto& [a, b, c] : triangles_) {
    unique.insert(VertexPair::of(a, b));
    unique.insert(VertexPair::of(b, c));
    unique.insert(VertexPair::of(c, a));
  }
  detail::PairIndex index_of;
  for (const auto& pair : unique) {
    index_of.emplace(pair, static_cast<std::uint32_t>(t.edge_a.size()));
    t.edge_a.push_back(static_cast<std::int32_t>(pair.low));
    t.edge_b.push_back(static_cast<std::int32_t>(pair.high));
  }
  // The first triangle that uses a vertex or edge owns it, so that detect_self_contacts tests it
  // once. Bits 0 to 2 stand for the corners, bits 3 to 5 for the edges from corner k to the next.
  // After (0, 1, 2), triangle (2, 1, 3) owns vertex 3 and the edges 1-3 and 3-2, so its bits are 4
  // + 16 + 32 = 52.
  std::vector<bool> vertex_owned(n, false), edge_owned(t.edge_a.size(), false);
  for (const auto& tri : triangles_) {
    std::array<std::int32_t, 3> edges;
    std::uint8_t bits = 0;
    for (int k = 0; k < 3; ++k) {
      const auto found = index_of.find(VertexPair::of(tri[k], tri[(k + 1) % 3]));
      edges[k] = found == index_of.end() ? -1 : static_cast<std::int32_t>(found->second);
      if (!vertex_owned[tri[k]]) {
        vertex_owned[tri[k]] = true;
        bits |= static_cast<std::uint8_t>(1u << k);
      }
      if (edges[k] >= 0 && !edge_owned[edges[k]]) {
        edge_owned[edges[k]] = true;
        bits |= static_cast<std::uint8_t>(1u << (3 + k));
      }
    }
    t.triangle_edges.push_back(edges);
    t.ownership.push_back(bits);
  }
  std::vector<std::vector<std::int32_t>> ring1(n);
  for (std::size_t e = 0; e < t.edge_a.size(); ++e) {
    ring1[t.edge_a[e]].push_back(t.edge_b[e]);
    ring1[t.edge_b[e]].push_back(t.edge_a[e]);
  }
  t.ring_offsets.assign(1, 0);
  for (std::size_t v = 0; v < n; ++v) {
    // Collects the vertex, its neighbours and their neighbours, which are the vertices exempt from
    // contact with it. A vertex without edges has a ring of just itself.
    std::vector<std::int32_t> ring{static_cast<std::int32_t>(v)};
    for (std::int32_t u : ring1[v]) {
      ring.push_back(u);
      for (std::int32_t w : ring1[u]) ring.push_back(w);
    }
    // The order matters beyond removing duplicates: detect_self_contacts looks vertices up by
    // binary search.
    std::sort(ring.begin(), ring.end());
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    t.ring.insert(t.ring.end(), ring.begin(), ring.end());
    t.ring_offsets.push_back(static_cast<std::int32_t>(t.ring.size()));
  }
}

}  // namespace tavik_cloth
