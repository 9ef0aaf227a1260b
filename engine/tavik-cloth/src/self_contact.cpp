/*
 * Finds where a moving cloth touches itself, or comes close to it, within one step.
 * detect_self_contacts derives radii per vertex, boxes the motion of the triangles, files the
 * boxes in a hashed grid and walks the grid for overlapping pairs. A pair is split into vertices,
 * edges and faces, and test_feature_pair decides whether two of these meet, asking
 * closest_features for the distance at the positions it tries. The mean displacement is taken out
 * in both stages, so motion shared by the whole cloth adds no candidates. Accepted contacts go
 * into column arrays, which are indexed per vertex at the end.
 */
#include "self_contact.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "tavik_foundation/panic.hpp"

namespace tavik_cloth::detail {
namespace {

// Empty when v has no usable direction: length 0 gives an infinite inverse, an infinite length
// gives 0, and NaN fails the finite test.
std::optional<glm::vec3> normalised(glm::vec3 v) {
  const float inverse = 1.0f / glm::length(v);
  if (!(std::isfinite(inverse) && inverse > 0.0f)) return std::nullopt;
  return v * inverse;
}

struct Closest {
  float distance = 0.0f;
  // Empty when no direction exists, as for coincident points or a triangle without area.
  std::optional<glm::vec3> normal;
  float s = 0.0f, t = 0.0f;
};

// The closest point of triangle abc to p (Voronoi regions), as weights of a, b, c.
glm::vec3 closest_on_triangle(glm::vec3 p, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
  // d1 to d6 measure p along ab and ac, seen from a, b and c in turn. Their signs rule out the
  // corner and edge regions before the interior is considered.
  const glm::vec3 ab = b - a, ac = c - a, ap = p - a;
  const float d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const glm::vec3 bp = p - b;
  const float d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  // vc is not positive when p projects to the outer side of ab. With a = (0, 0, 0), b = (1, 0, 0),
  // c = (0, 1, 0) and p = (0.5, -1, 0), d1 = 0.5, d2 = -1, d3 = -0.5 and d4 = -1, so vc = -1 and
  // the result is a + ab * 0.5.
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    const float denominator = d1 - d3;
    return denominator > 1e-6f ? a + ab * (d1 / denominator) : a;
  }
  const glm::vec3 cp = p - c;
  const float d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    const float denominator = d2 - d6;
    return denominator > 1e-6f ? a + ac * (d2 / denominator) : a;
  }
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    const float denominator = (d4 - d3) + (d5 - d6);
    return denominator > 1e-6f ? b + (c - b) * ((d4 - d3) / denominator) : a;
  }
  const float denominator = va + vb + vc;
  if (!(denominator > 1e-6f)) return a;
  const float v = vb / denominator, w = vc / denominator;
  return a + ab * v + ac * w;
}

// Clamped closest points of segments p1-q1 and p2-q2: parameters (s, t).
void closest_on_segments(glm::vec3 p1, glm::vec3 q1, glm::vec3 p2, glm::vec3 q2, float& s, float& t) {
  const glm::vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  const float a = glm::dot(d1, d1), e = glm::dot(d2, d2), f = glm::dot(d2, r);
  s = t = 0.0f;
  // A squared length up to 1e-12 counts as a point, which keeps the divisions by a and e below
  // away from zero.
  if (a <= 1e-12f && e <= 1e-12f) return;
  if (a <= 1e-12f) {
    t = std::clamp(f / e, 0.0f, 1.0f);
    return;
  }
  const float c = glm::dot(d1, r);
  if (e <= 1e-12f) {
    s = std::clamp(-c / a, 0.0f, 1.0f);
    return;
  }
  const float b = glm::dot(d1, d2);
  const float denominator = a * e - b * b;
  // Near-parallel segments have no unique answer, so s starts at 0 and t follows from it. Scaling
  // the threshold by a * e makes it depend on the angle, not on the lengths.
  s = denominator > 1e-6f * a * e ? std::clamp((b * f - c * e) / denominator, 0.0f, 1.0f) : 0.0f;
  // t is solved for the chosen s; if it leaves [0, 1] it is clamped and s is solved again for that
  // end. For (0, 0, 0)-(1, 0, 0) and (0, -2, 0)-(0.5, -1, 0), s = 1 gives t = 2, so t becomes 1
  // and s drops to 0.5.
  t = (b * s + f) / e;
  if (t < 0.0f) {
    t = 0.0f;
    s = std::clamp(-c / a, 0.0f, 1.0f);
  } else if (t > 1.0f) {
    t = 1.0f;
    s = std::clamp((b - c) / a, 0.0f, 1.0f);
  }
}

Closest closest_features(ContactKind kind, const std::array<glm::vec3, 4>& p) {
  Closest out;
  switch (kind) {
    case ContactKind::vertex_vertex: {
      const glm::vec3 d = p[0] - p[1];
      out.distance = glm::length(d);
      out.normal = normalised(d);
      break;
    }
    case ContactKind::vertex_triangle: {
      const glm::vec3 q = closest_on_triangle(p[0], p[1], p[2], p[3]);
      out.distance = glm::distance(p[0], q);
      // Taking the face normal instead of p[0] - q leaves a direction even when the vertex lies
      // exactly on the triangle; the winding then decides the sign. Otherwise the normal is turned
      // to the vertex's side.
      out.normal = normalised(glm::cross(p[2] - p[1], p[3] - p[1]));
      if (out.normal && glm::dot(*out.normal, p[0] - q) < 0.0f) out.normal = -*out.normal;
      break;
    }
    case ContactKind::edge_edge: {
      closest_on_segments(p[0], p[1], p[2], p[3], out.s, out.t);
      const glm::vec3 a = p[0] + (p[1] - p[0]) * out.s, b = p[2] + (p[3] - p[2]) * out.t;
      out.distance = glm::distance(a, b);
      out.normal = normalised(b - a);
      break;
    }
  }
  return out;
}

// How many of the four slots are distinct vertices of the first feature.
int first_feature_size(ContactKind kind) { return kind == ContactKind::edge_edge ? 2 : 1; }
// Vertex-vertex contacts pad slots 2 and 3 with copies of p, so loops must stop at 2 or p would be
// counted three times.
int feature_vertex_count(ContactKind kind) { return kind == ContactKind::vertex_vertex ? 2 : 4; }

std::int32_t cell_of(float coordinate, float cell_size) {
  const float c = std::floor(coordinate / cell_size);
  // The conversion to int32 is undefined for NaN and out-of-range values, so these are handled
  // first. 2147483647.0f rounds to 2^31, hence the test with >=.
  if (std::isnan(c)) return 0;
  if (c >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (c <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(c);
}

std::uint32_t hash_cell(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t mask) {
  // Unsigned products wrap in a defined way, for negative cells too. mask must be a power of two
  // minus one. Different cells can share a slot, so a reader of a slot has to check positions
  // itself.
  return ((static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u) ^
          (static_cast<std::uint32_t>(z) * 83492791u)) &
         mask;
}

struct CellRange {
  std::array<std::int32_t, 3> first, last;  // inclusive, at most 4 cells per axis
};

CellRange cells_of(glm::vec3 lo, glm::vec3 hi, float cell_size) {
  CellRange r;
  for (int k = 0; k < 3; ++k) {
    r.first[k] = cell_of(lo[k], cell_size);
    const std::int32_t last = cell_of(hi[k], cell_size);
    // Caps the range at four cells per axis: with first = 5, last is at most 8. The sum is 64-bit
    // because first can already be the largest int32.
    const std::int64_t cap = static_cast<std::int64_t>(r.first[k]) + 3;
    r.last[k] = static_cast<std::int32_t>(std::min<std::int64_t>(last, cap));
  }
  return r;
}

template <typename Fn>
void for_each_cell(const CellRange& r, Fn&& fn) {
  // The 64-bit counters let the loop end when last is the largest int32; a 32-bit counter would
  // overflow on the final increment.
  for (std::int64_t x = r.first[0]; x <= r.last[0]; ++x) {
    for (std::int64_t y = r.first[1]; y <= r.last[1]; ++y) {
      for (std::int64_t z = r.first[2]; z <= r.last[2]; ++z) {
        fn(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z));
      }
    }
  }
}

}  // namespace

FeatureContact test_feature_pair(ContactKind kind, const std::array<std::int32_t, 4>& vertices,
                                 std::span<const glm::vec3> positions, std::span<const glm::vec3> displacements,
                                 float r1, float r2, float motion_bound) {
  const float g = r1 + r2;
  std::array<glm::vec3, 4> p;
  for (int k = 0; k < 4; ++k) p[k] = positions[vertices[k]];

  glm::vec3 reference = p[0], centre = p[1];
  float radius = 0.0f;
  if (kind == ContactKind::vertex_triangle) {
    centre = (p[1] + p[2] + p[3]) / 3.0f;
    radius = std::max({glm::distance(centre, p[1]), glm::distance(centre, p[2]), glm::distance(centre, p[3])});
  } else if (kind == ContactKind::edge_edge) {
    reference = (p[0] + p[1]) * 0.5f;
    centre = (p[2] + p[3]) * 0.5f;
    radius = glm::distance(p[0], p[1]) * 0.5f + glm::distance(p[2], p[3]) * 0.5f;
  }
  // A sphere test that drops distant pairs before the costlier work. It allows for the features'
  // size, their gap g and the largest relative motion, and a NaN distance is rejected as well.
  if (!(glm::distance(reference, centre) <= motion_bound + radius + g)) return {};

  const Closest now = closest_features(kind, p);
  // Without a direction there is nothing to push along, so the pair yields no contact, however
  // close it is.
  if (!now.normal) return {};
  const FeatureContact found{true, *now.normal, now.s, now.t};
  if (now.distance < g) return found;

  // Additive conservative advancement over the step's relative motion.
  const int count = feature_vertex_count(kind);
  const int first = first_feature_size(kind);
  glm::vec3 mean(0.0f);
  // Subtracting the mean motion leaves the distances between the features unchanged but shrinks l,
  // which permits longer advances below.
  for (int k = 0; k < count; ++k) mean += displacements[vertices[k]];
  mean /= static_cast<float>(count);
  std::array<glm::vec3, 4> relative{};
  float largest_first = 0.0f, largest_second = 0.0f;
  for (int k = 0; k < count; ++k) {
    relative[k] = displacements[vertices[k]] - mean;
    float& largest = k < first ? largest_first : largest_second;
    largest = std::max(largest, glm::length(relative[k]));
  }
  if (kind == ContactKind::vertex_vertex) relative[2] = relative[3] = relative[0];
  // l bounds how much the gap can close over the full step: the longest relative move on one side
  // plus the longest on the other.
  const float l = largest_first + largest_second;
  float d = now.distance;
  // With no relative motion, or a gap wider than l, the features cannot meet. For d = 0.05, g =
  // 0.01 and l = 0.03 the gap of 0.04 exceeds 0.03.
  if (!(l > 0.0f) || d - g > l) return {};
  const float tolerance = 0.1f * (d - g);
  float m = (d * d - g * g) / (d + g);
  float tau = 0.0f;
  for (int iteration = 0; iteration < 8; ++iteration) {
    // Moves by 90% of the time in which the gap m could close at the earliest, so no step jumps
    // past a contact. With m = 0.04 and l = 0.1 the first advance is 0.36; in a head-on approach
    // 0.004 remains, the next gap is 0.0004, and that is below the tolerance of 0.004.
    const float advance = 0.9f * m / l;
    for (int k = 0; k < 4; ++k) p[k] += relative[k] * advance;
    d = closest_features(kind, p).distance;
    m = (d * d - g * g) / (d + g);
    if (iteration >= 1 && m < tolerance) return found;
    tau += advance;
    // More than the whole step has passed without the gap closing.
    if (tau > 1.0f) return {};
  }
  // If the iterations run out undecided, the pair is reported as a contact. The normal, s and t
  // come from the start of the step.
  return found;
}

void detect_self_contacts(const SelfContactInput& in, ClothSolver::BroadPhase& bp, ClothSolver::SelfContactList& out) {
  const std::size_t n = in.positions.size();
  out.clear(n);
  const auto& topo = in.topology;

  // Radii of this call from the current shortest incident edges.
  std::vector<float> shortest(n, std::numeric_limits<float>::max());
  // Vertices without an edge keep the largest float, so their radii are limited by base_radii and
  // margin alone.
  for (std::size_t e = 0; e < topo.edge_a.size(); ++e) {
    const float length = glm::distance(in.positions[topo.edge_a[e]], in.positions[topo.edge_b[e]]);
    shortest[topo.edge_a[e]] = std::min(shortest[topo.edge_a[e]], length);
    shortest[topo.edge_b[e]] = std::min(shortest[topo.edge_b[e]], length);
  }
  std::vector<float> r1(n), r2(n);
  const float margin = in.margin > 0.0f ? in.margin : 0.0f;
  float expansion = 0.0f;
  for (std::size_t v = 0; v < n; ++v) {
    // Staying below the shortest incident edge keeps the radii in proportion to the mesh as it is
    // now. With an edge of 0.005, a base radius of 0.01 becomes 0.004.
    const float e = 0.8f * shortest[v];
    r1[v] = std::min(in.base_radii[v], e);
    r2[v] = std::min(e, margin);
    expansion = std::max(expansion, r1[v] + r2[v]);
  }
  // Both boxes of a pair grow by half of the largest r1 + r2, so together they cover the gap of
  // any feature pair.
  expansion *= 0.5f;

  glm::vec3 mean(0.0f);
  for (const auto& d : in.displacements) mean += d;
  if (n > 0) mean /= static_cast<float>(n);
  float motion_bound = 0.0f;
  for (const auto& d : in.displacements) motion_bound = std::max(motion_bound, glm::length(d - mean));
  // Two vertices can each stray from the mean by the largest deviation, in opposite directions,
  // hence the factor of two.
  motion_bound *= 2.0f;

  const std::size_t triangle_count = in.triangles.size();
  bp.box_min.resize(triangle_count);
  bp.box_max.resize(triangle_count);
  float cell_size = 1e-6f;
  for (std::size_t t = 0; t < triangle_count; ++t) {
    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (std::size_t v : in.triangles[t]) {
      TAVIK_ASSERT(v < n, "cloth triangle indexes a missing vertex");
      const glm::vec3 now = in.positions[v], later = now + in.displacements[v] - mean;
      lo = glm::min(lo, glm::min(now, later));
      hi = glm::max(hi, glm::max(now, later));
    }
    bp.box_min[t] = lo - expansion;
    bp.box_max[t] = hi + expansion;
    const glm::vec3 extent = bp.box_max[t] - bp.box_min[t];
    cell_size = std::max({cell_size, extent.x, extent.y, extent.z});
  }
  bp.inverse_cell_size = 1.0f / cell_size;

  // Twice the triangle count, rounded up to a power of two so that slots - 1 works as a mask: 600
  // triangles give 2048 slots, 3 give the minimum of 1024.
  const std::size_t slots = std::max<std::size_t>(std::bit_ceil(2 * std::max<std::size_t>(triangle_count, 1)), 1024);
  bp.mask = static_cast<std::uint32_t>(slots - 1);
  bp.cell_start.assign(slots + 1, 0);
  std::vector<CellRange> ranges(triangle_count);
  for (std::size_t t = 0; t < triangle_count; ++t) {
    ranges[t] = cells_of(bp.box_min[t], bp.box_max[t], cell_size);
    for_each_cell(ranges[t], [&](std::int32_t x, std::int32_t y, std::int32_t z) {
      ++bp.cell_start[hash_cell(x, y, z, bp.mask)];
    });
  }
  // Turns the counts into end positions; the fill below then counts each end down to its start.
  // Counts 2, 0, 3 become 2, 2, 5 and finish as 0, 2, 2, with the total of 5 kept in the extra
  // last element.
  for (std::size_t h = 1; h < slots; ++h) bp.cell_start[h] += bp.cell_start[h - 1];
  bp.cell_start[slots] = slots > 0 ? bp.cell_start[slots - 1] : 0;
  bp.cell_entries.assign(static_cast<std::size_t>(bp.cell_start[slots]), 0);
  // Going from the last triangle to the first leaves each slot in ascending order, which puts
  // repeated entries side by side for the check on previous.
  for (std::size_t t = triangle_count; t-- > 0;) {
    for_each_cell(ranges[t], [&](std::int32_t x, std::int32_t y, std::int32_t z) {
      bp.cell_entries[--bp.cell_start[hash_cell(x, y, z, bp.mask)]] = static_cast<std::int32_t>(t);
    });
  }

  // Requires each ring to be sorted. A ring contains its own vertex too, so a vertex never meets
  // itself.
  auto in_ring = [&](std::int32_t v, std::int32_t other) {
    const auto first = topo.ring.begin() + topo.ring_offsets[v];
    const auto last = topo.ring.begin() + topo.ring_offsets[v + 1];
    return std::binary_search(first, last, other);
  };
  // The smallest radii among the vertices involved set the gap, and the smaller r1 is stored as
  // the thickness.
  auto add = [&](ContactKind kind, std::array<std::int32_t, 4> v) {
    const int count = feature_vertex_count(kind);
    float a = std::numeric_limits<float>::infinity(), b = std::numeric_limits<float>::infinity();
    for (int k = 0; k < count; ++k) {
      a = std::min(a, r1[v[k]]);
      b = std::min(b, r2[v[k]]);
    }
    const FeatureContact c = test_feature_pair(kind, v, in.positions, in.displacements, a, b, motion_bound);
    if (!c.contact) return;
    out.kind.push_back(static_cast<std::uint8_t>(kind));
    for (int k = 0; k < 4; ++k) out.vertices[k].push_back(v[k]);
    out.nx.push_back(c.normal.x);
    out.ny.push_back(c.normal.y);
    out.nz.push_back(c.normal.z);
    out.s.push_back(c.s);
    out.t.push_back(c.t);
    out.thickness.push_back(a);
  };
  auto corner = [&](std::size_t t, int k) { return static_cast<std::int32_t>(in.triangles[t][k]); };
  auto vertex_against_triangle = [&](std::size_t a, std::size_t b) {
    for (int k = 0; k < 3; ++k) {
      // A vertex shared by several triangles is tested only through the one that owns it;
      // otherwise the same contact would be added repeatedly.
      if (!(topo.ownership[a] & (1u << k))) continue;
      const std::int32_t p = corner(a, k);
      if (in_ring(p, corner(b, 0)) || in_ring(p, corner(b, 1)) || in_ring(p, corner(b, 2))) continue;
      add(ContactKind::vertex_triangle, {p, corner(b, 0), corner(b, 1), corner(b, 2)});
    }
  };
  auto handle_pair = [&](std::size_t a, std::size_t b) {
    vertex_against_triangle(a, b);
    vertex_against_triangle(b, a);
    for (int i = 0; i < 3; ++i) {
      const std::int32_t ea = topo.triangle_edges[a][i];
      if (!(topo.ownership[a] & (8u << i)) || ea < 0) continue;
      const std::int32_t a0 = topo.edge_a[ea], a1 = topo.edge_b[ea];
      for (int j = 0; j < 3; ++j) {
        const std::int32_t eb = topo.triangle_edges[b][j];
        if (!(topo.ownership[b] & (8u << j)) || eb < 0) continue;
        const std::int32_t b0 = topo.edge_a[eb], b1 = topo.edge_b[eb];
        if (in_ring(a0, b0) || in_ring(a0, b1) || in_ring(a1, b0) || in_ring(a1, b1)) continue;
        add(ContactKind::edge_edge, {a0, a1, b0, b1});
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (!(topo.ownership[a] & (1u << i))) continue;
      for (int j = 0; j < 3; ++j) {
        if (!(topo.ownership[b] & (1u << j))) continue;
        const std::int32_t p = corner(a, i), q = corner(b, j);
        if (in_ring(p, q)) continue;
        add(ContactKind::vertex_vertex, {p, q, p, p});
      }
    }
  };

  for (std::size_t a = 0; a < triangle_count; ++a) {
    for_each_cell(ranges[a], [&](std::int32_t x, std::int32_t y, std::int32_t z) {
      const std::uint32_t h = hash_cell(x, y, z, bp.mask);
      std::int32_t previous = -1;
      for (std::int32_t k = bp.cell_start[h]; k < bp.cell_start[h + 1]; ++k) {
        const std::int32_t b = bp.cell_entries[k];
        // A triangle covering two cells of one hash is listed twice in a row.
        if (b == previous) continue;
        previous = b;
        // Keeps each pair in one order only and drops a triangle against itself.
        if (b <= static_cast<std::int32_t>(a)) continue;
        const glm::vec3 lo = glm::max(bp.box_min[a], bp.box_min[b]);
        const glm::vec3 hi = glm::min(bp.box_max[a], bp.box_max[b]);
        if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) continue;
        // Two boxes can share several cells. Only the cell holding the lower corner of their
        // overlap handles the pair, and this also discards hits from other cells that hash to the
        // same slot.
        if (cell_of(lo.x, cell_size) != x || cell_of(lo.y, cell_size) != y || cell_of(lo.z, cell_size) != z) continue;
        handle_pair(a, static_cast<std::size_t>(b));
      }
    });
  }

  // Per-vertex lists: each contact under its two or four vertices, ascending.
  for (std::size_t c = 0; c < out.kind.size(); ++c) {
    const int count = feature_vertex_count(static_cast<ContactKind>(out.kind[c]));
    for (int k = 0; k < count; ++k) ++out.offsets[out.vertices[k][c]];
  }
  for (std::size_t v = 1; v < n; ++v) out.offsets[v] += out.offsets[v - 1];
  out.offsets[n] = n > 0 ? out.offsets[n - 1] : 0;
  out.entries.assign(static_cast<std::size_t>(out.offsets[n]), 0);
  // The same count, sum and backward fill as for the grid. It relies on clear having zeroed n + 1
  // offsets.
  for (std::size_t c = out.kind.size(); c-- > 0;) {
    const int count = feature_vertex_count(static_cast<ContactKind>(out.kind[c]));
    for (int k = 0; k < count; ++k) out.entries[--out.offsets[out.vertices[k][c]]] = static_cast<std::int32_t>(c);
  }
}

}  // namespace tavik_cloth::detail
