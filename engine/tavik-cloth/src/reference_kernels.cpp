// The scalar references of the eight kernels: one element at a time, in the
// order of operations every SIMD build follows. `Fused` = true forms each
// product-plus-sum with one rounding (std::fma), as the AVX2 and AVX-512
// builds do; false rounds every product, as the SSE2, SSE4 and AVX builds do.
// They are the oracle of the builds' tests and the baseline of the benchmarks.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/kernel_table.hpp"

namespace tavik_cloth::cloth_simd::reference {
namespace {

template <bool Fused>
float mad(float a, float b, float c) {
  if constexpr (Fused) {
    return std::fma(a, b, c);
  } else {
    // Needs a build with floating-point contraction off; a compiler allowed to contract may fuse
    // this expression, and the unfused table would then round like the fused one.
    return a * b + c;
  }
}

// c - a * b
template <bool Fused>
float nmad(float a, float b, float c) {
  if constexpr (Fused) {
    // Negating a is exact, so the whole expression still rounds once.
    return std::fma(-a, b, c);
  } else {
    return c - a * b;
  }
}

struct V3 {
  float x, y, z;
};

V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator/(V3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
V3 neg(V3 a) { return {-a.x, -a.y, -a.z}; }

// The y product first, then x and z added in turn.
template <bool F>
float dot(V3 a, V3 b) {
  // With F true the y product is the one product rounded on its own, so reordering the terms
  // changes the last bits.
  return mad<F>(a.z, b.z, mad<F>(a.x, b.x, a.y * b.y));
}
// c + a * s
template <bool F>
V3 mad(V3 a, float s, V3 c) {
  return {mad<F>(a.x, s, c.x), mad<F>(a.y, s, c.y), mad<F>(a.z, s, c.z)};
}
// c - a * s
template <bool F>
V3 nmad(V3 a, float s, V3 c) {
  return {nmad<F>(a.x, s, c.x), nmad<F>(a.y, s, c.y), nmad<F>(a.z, s, c.z)};
}
template <bool F>
V3 cross(V3 a, V3 b) {
  // The second product of each component is rounded before the fused step, so with F true parallel
  // inputs can leave a tiny residue instead of exact zero.
  return {nmad<F>(a.z, b.y, a.y * b.z), nmad<F>(a.x, b.z, a.z * b.x), nmad<F>(a.y, b.x, a.x * b.y)};
}

// Here p holds packed xyz triples, unlike the vertex positions, which sit in one array per axis.
V3 load3(const float* p, std::int64_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
void store3(float* p, std::int64_t i, V3 v) {
  p[3 * i] = v.x;
  p[3 * i + 1] = v.y;
  p[3 * i + 2] = v.z;
}
V3 position(const ClothVertexArrays& v, std::int64_t i) { return {v.x[i], v.y[i], v.z[i]}; }
V3 previous(const ClothVertexArrays& v, std::int64_t i) { return {v.prev_x[i], v.prev_y[i], v.prev_z[i]}; }
void set_position(const ClothVertexArrays& v, std::int64_t i, V3 p) {
  v.x[i] = p.x;
  v.y[i] = p.y;
  v.z[i] = p.z;
}

// Both select forms map NaN as the SIMD builds' compare-and-blend does.
float at_least_zero(float s) { return s > 0.0f ? s : 0.0f; }
// NaN fails the comparison and passes through here, while at_least_zero turns it into 0; nested as
// at_most(at_least_zero(s), limit), a NaN s therefore ends as 0.
float at_most(float s, float limit) { return s > limit ? limit : s; }

template <bool F>
void predict_positions(const ClothVertexArrays& v, float* velocity, const float* accel, float h) {
  const V3 dv{h * accel[0], h * accel[1], h * accel[2]};
  for (std::int64_t i = 0; i < v.vertex_count; ++i) {
    // Zero inverse mass marks a vertex that must not move: its position stays and any velocity
    // left over is cleared.
    if (v.inv_mass[i] == 0.0f) {
      store3(velocity, i, {0.0f, 0.0f, 0.0f});
      continue;
    }
    V3 vel = load3(velocity, i);
    vel = {vel.x + dv.x, vel.y + dv.y, vel.z + dv.z};
    store3(velocity, i, vel);
    set_position(v, i, mad<F>(vel, h, position(v, i)));
  }
}

// Earliest hit so far: t is the fraction of the path from start to end, centre the point on the
// capsule axis from which the normal is later taken.
struct SweptHit {
  bool hit = false;
  float t = 0.0f;
  V3 centre{};
};

// Solves |f + t * d|^2 = r^2 for the smaller root, the entry into the sphere. With start x = -3, d
// x = 4, r = 1 and centre 0: b = -24, c = 8, disc = 64, t = (24 - 8) / 32 = 0.5, so contact is at
// x = -1. The caller must keep dd away from zero, as it is a divisor.
template <bool F>
void sweep_cap(V3 start, V3 d, float dd, float r, V3 centre, bool second, SweptHit& best) {
  const V3 f = start - centre;
  const float b = 2.0f * dot<F>(f, d);
  const float c = nmad<F>(r, r, dot<F>(f, f));
  const float disc = nmad<F>(4.0f * dd, c, b * b);
  // Written as a negated test so that a NaN discriminant also counts as a miss.
  if (!(disc >= 0.0f)) return;
  const float t = (-b - std::sqrt(disc)) / (2.0f * dd);
  if (!(t >= 0.0f && t <= 1.0f)) return;
  // On a tie the first cap's hit is kept.
  if (second && best.hit && !(t < best.t)) return;
  best = {true, t, centre};
}

// Tests for overlap at the start, then sweeps both caps and the side and keeps the earliest entry.
// Expects a and ortho to be unit vectors and p1 to equal p0 + a * length, since the side uses a
// and length but the cap uses p1. On a miss, point and normal are left as they were.
template <bool F>
bool capsule_contact(V3 start, V3 end, V3 p0, V3 p1, float r, V3 a, float length, V3 ortho, V3& point, V3& normal) {
  V3 closest = p0;
  // Zero length means a sphere: the axis is never used, here or in the side test.
  if (length != 0.0f) {
    const float s = at_most(at_least_zero(dot<F>(start - p0, a)), length);
    closest = mad<F>(a, s, p0);
  }
  const V3 e = start - closest;
  const float d2 = dot<F>(e, e);
  // Already inside at the start, so there is no entry to find and the nearest surface point is
  // used. A start exactly on the surface goes on to the sweep, which finds t = 0 when moving
  // inwards.
  if (d2 < r * r) {
    const float dist = std::sqrt(d2);
    // On the axis itself there is no outward direction to normalise, so ortho supplies one.
    normal = dist > 1e-6f ? e / dist : ortho;
    point = mad<F>(normal, r, closest);
    return true;
  }
  const V3 d = end - start;
  const float dd = dot<F>(d, d);
  SweptHit best;
  if (dd >= 1e-12f) {
    sweep_cap<F>(start, d, dd, r, p0, false, best);
    sweep_cap<F>(start, d, dd, r, p1, true, best);
  }
  if (length != 0.0f) {
    // Removing the axial part of the motion and of the offset reduces the side to a circle of
    // radius r in the plane across the axis.
    const V3 dp = nmad<F>(a, dot<F>(d, a), d);
    const float aa = dot<F>(dp, dp);
    const V3 w = start - p0;
    const V3 wp = nmad<F>(a, dot<F>(w, a), w);
    const float b = 2.0f * dot<F>(dp, wp);
    const float c = nmad<F>(r, r, dot<F>(wp, wp));
    const float disc = nmad<F>(4.0f * aa, c, b * b);
    // A tiny aa means motion parallel to the axis, which can enter only through a cap; the test
    // also rejects the division by zero below.
    if (aa >= 1e-12f && disc >= 0.0f) {
      const float t = (-b - std::sqrt(disc)) / (2.0f * aa);
      const float along = dot<F>(mad<F>(d, t, w), a);
      // The quadratic describes an endless cylinder; hits with along outside 0..length lie beyond
      // its ends, where the caps decide.
      if (t >= 0.0f && t <= 1.0f && along >= 0.0f && along <= length && (!best.hit || t < best.t)) {
        best = {true, t, mad<F>(a, along, p0)};
      }
    }
  }
  if (!best.hit) return false;
  const V3 x = mad<F>(d, best.t, start);
  point = x;
  // The hit lies r away from its centre, so dividing by r gives a unit normal without a square
  // root.
  normal = (x - best.centre) / r;
  return true;
}

template <bool F>
std::int32_t detect_collider_contacts(const ClothVertexArrays& v, const ClothColliderShapes& s,
                                      const ClothColliderContacts& c) {
  const std::int64_t n = v.vertex_count;
  if (n <= 0 || c.collider_count <= 0) return 0;
  std::int32_t count = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      // Pairs are grouped by collider: with n = 100, vertex 5 against collider 2 is entry 205. The
      // projection and velocity kernels use the same layout.
      const std::int64_t pair = k * n + i;
      // Cleared before the pinned test so no flag survives from an earlier call. Point and normal
      // are written only on a hit, so they mean something only where the flag is 1.
      c.contact_flag[pair] = 0;
      if (v.inv_mass[i] == 0.0f) continue;
      const V3 end = position(v, i);
      const V3 p0 = load3(s.p0, k);
      const V3 a = load3(s.axis, k);
      V3 point{}, normal{};
      bool hit = false;
      // Shape 1 is a plane through p0 with normal a. Only the end position is tested, since being
      // behind the plane is enough however the vertex got there.
      if (s.shape[k] == 1) {
        const float delta = dot<F>(end - p0, a);
        if (delta < 0.0f) {
          hit = true;
          point = nmad<F>(a, delta, end);
          normal = a;
        }
      } else {
        hit = capsule_contact<F>(previous(v, i), end, p0, load3(s.p1, k), s.radius[k], a, s.length[k],
                                 load3(s.ortho, k), point, normal);
      }
      if (hit) {
        c.contact_flag[pair] = 1;
        store3(c.contact_point, pair, point);
        store3(c.contact_normal, pair, normal);
        ++count;
      }
    }
  }
  return count;
}

// Each correction is written at once, so later constraints see it and the order of entries affects
// the result. With both inverse masses 1, length 1.2, rest 1.0 and alpha, gamma and lambda 0, dl =
// -0.2 / 2 = -0.1 and the ends each move 0.1 towards each other.
template <bool F>
void solve_distance_constraints(const ClothVertexArrays& v, const ClothDistanceBatches& c, float alpha, float gamma) {
  for (std::int32_t batch = 0; batch < c.batch_count; ++batch) {
    for (std::int64_t e = c.batch_offsets[batch]; e < c.batch_offsets[batch + 1]; ++e) {
      const std::int64_t a = c.index_a[e], b = c.index_b[e];
      const V3 pa = position(v, a), pb = position(v, b);
      const V3 d = pb - pa;
      const float len = std::sqrt(dot<F>(d, d));
      const float wa = c.inv_mass_a[e], wb = c.inv_mass_b[e];
      const float wsum = wa + wb;
      // Two pinned ends, or ends too close to give a direction, make the constraint inactive.
      const bool active = wsum != 0.0f && len >= 1e-6f;
      const V3 n = active ? d * (1.0f / len) : d;
      float damping = 0.0f;
      if (gamma != 0.0f) {
        // Change in the edge vector since the previous positions; its part along n is what gets
        // damped.
        const V3 rel = (pb - previous(v, b)) - (pa - previous(v, a));
        damping = gamma * dot<F>(n, rel);
      }
      const float numerator = -(mad<F>(alpha, c.lambda[e], len - c.rest_length[e]) + damping);
      // The product, unlike a literal zero, keeps the sign of zero and turns an infinite or NaN
      // numerator into NaN.
      const float dl = active ? numerator / mad<F>(1.0f + gamma, wsum, alpha) : 0.0f * numerator;
      c.lambda[e] += dl;
      set_position(v, a, mad<F>(n, -wa * dl, position(v, a)));
      set_position(v, b, mad<F>(n, wb * dl, position(v, b)));
    }
  }
}

// The constraint is half of |g|^2 minus the rest value, where g is the coefficient-weighted sum of
// the four positions, so the gradient for vertex m is k[m] * g. With |g|^2 = 4, rest 0, weighted =
// 2 and alpha, gamma and lambda 0, dl = -2 / 8 = -0.25; g is halved and |g|^2 falls to 1.
template <bool F>
void solve_bending_constraints(const ClothVertexArrays& v, const ClothBendingBatches& c, float alpha, float gamma) {
  const float one_plus_gamma = 1.0f + gamma;
  for (std::int32_t batch = 0; batch < c.batch_count; ++batch) {
    for (std::int64_t e = c.batch_offsets[batch]; e < c.batch_offsets[batch + 1]; ++e) {
      const std::int64_t idx[4] = {c.index0[e], c.index1[e], c.index2[e], c.index3[e]};
      const float w[4] = {c.inv_mass0[e], c.inv_mass1[e], c.inv_mass2[e], c.inv_mass3[e]};
      const float k[4] = {c.coeff0[e], c.coeff1[e], c.coeff2[e], c.coeff3[e]};
      V3 p[4];
      for (int m = 0; m < 4; ++m) p[m] = position(v, idx[m]);
      V3 g = p[0] * k[0];
      for (int m = 1; m < 4; ++m) g = mad<F>(p[m], k[m], g);
      const float s = dot<F>(g, g);
      const float value = 0.5f * (s - c.rest_value[e]);
      float weighted = (k[0] * k[0]) * w[0];
      for (int m = 1; m < 4; ++m) weighted = mad<F>(k[m] * k[m], w[m], weighted);
      const float denominator_base = s * weighted;
      float damping = 0.0f;
      if (gamma != 0.0f) {
        V3 u = (p[0] - previous(v, idx[0])) * k[0];
        for (int m = 1; m < 4; ++m) u = mad<F>(p[m] - previous(v, idx[m]), k[m], u);
        damping = gamma * dot<F>(g, u);
      }
      float dl = 0.0f;
      // Fails when g is almost zero or the weighted masses vanish; lambda and positions then stay
      // unchanged.
      if (denominator_base >= 1e-9f) {
        dl = -(damping + mad<F>(alpha, c.lambda[e], value)) / mad<F>(denominator_base, one_plus_gamma, alpha);
      }
      c.lambda[e] += dl;
      for (int m = 0; m < 4; ++m) set_position(v, idx[m], mad<F>(g, (w[m] * k[m]) * dl, position(v, idx[m])));
    }
  }
}

// Pulls a vertex back towards its anchors when it is beyond slack * rest. Slots are all measured
// from the same p and their corrections summed, so slot order does not change which tethers act.
// Anchors are not moved.
template <bool F>
void solve_tethers(const ClothVertexArrays& v, const ClothTetherArrays& t, float slack, float far_weight,
                   float near_tolerance) {
  const std::int64_t count = t.tethered_count;
  const float near_factor = 1.0f + near_tolerance;
  for (std::int64_t e = 0; e < count; ++e) {
    const std::int64_t vertex = t.tethered_vertex[e];
    if (v.inv_mass[vertex] == 0.0f) continue;
    const V3 p = position(v, vertex);
    // The rest length in slot 0 is the reference: with a tolerance of 0.1 and a rest of 2, tethers
    // up to 2.2 pull at full strength and longer ones are scaled by far_weight.
    const float near_limit = near_factor * t.tether_rest[e];
    V3 acc{0.0f, 0.0f, 0.0f};
    for (std::int64_t slot = 0; slot < t.slots_per_vertex; ++slot) {
      const std::int64_t anchor = t.tether_anchor[slot * count + e];
      // A negative anchor marks an empty slot.
      if (anchor < 0) continue;
      const V3 d = p - position(v, anchor);
      const float dist = std::sqrt(dot<F>(d, d));
      const float rest = t.tether_rest[slot * count + e];
      const float limit = slack * rest;
      if (limit < dist && dist > 1e-6f) {
        // Negative, so it pulls along -d: limit 1 and dist 1.25 give -0.2, which moves the vertex
        // 0.25, exactly back to the limit.
        const float f = limit / dist + -1.0f;
        const float k = rest <= near_limit ? f : far_weight * f;
        acc = mad<F>(d, k, acc);
      }
    }
    set_position(v, vertex, {p.x + acc.x, p.y + acc.y, p.z + acc.z});
  }
}

// Works on a local p in three passes: push out of capsules, undo pass-throughs recorded by
// detection, then planes. Planes come last, so a capsule cannot leave the vertex behind one it was
// just lifted from. The contact arrays must come from detection with the same vertex and collider
// counts.
template <bool F>
void project_collider_contacts(const ClothVertexArrays& v, const ClothColliderShapes& s,
                               const ClothColliderContacts& c) {
  const std::int64_t n = v.vertex_count;
  if (n <= 0 || c.collider_count <= 0) return;
  for (std::int64_t i = 0; i < n; ++i) {
    if (v.inv_mass[i] == 0.0f) continue;
    V3 p = position(v, i);
    auto closest = [&](std::int64_t k, V3 at, float& d2) {
      const V3 p0 = load3(s.p0, k), a = load3(s.axis, k);
      const float t = at_most(at_least_zero(dot<F>(at - p0, a)), s.length[k]);
      const V3 q = mad<F>(a, t, p0);
      const V3 d = at - q;
      d2 = dot<F>(d, d);
      return q;
    };
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      if (s.shape[k] != 0) continue;
      float d2;
      const V3 q = closest(k, p, d2);
      const float r = s.radius[k];
      if (r * r <= d2) continue;
      const V3 u = d2 > 1e-12f ? (p - q) / std::sqrt(d2) : load3(s.ortho, k);
      p = mad<F>(u, r, q);
    }
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      const std::int64_t pair = k * n + i;
      if (s.shape[k] != 0 || c.contact_flag[pair] == 0) continue;
      float d2;
      closest(k, p, d2);
      // A vertex still inside this capsule is left alone; this pass is for one that came out on
      // the far side.
      if (d2 < s.radius[k] * s.radius[k]) continue;
      const V3 normal = load3(c.contact_normal, pair);
      const float side = dot<F>(p - load3(c.contact_point, pair), normal);
      // Negative side means the vertex is behind the tangent plane at the recorded contact. With
      // the contact at x = -1, normal x = -1 and p at x = 2, side = -3 and p returns to x = -1.
      if (side < 0.0f) p = nmad<F>(normal, side, p);
    }
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      if (s.shape[k] != 1) continue;
      const V3 a = load3(s.axis, k);
      const float side = dot<F>(p - load3(s.p0, k), a);
      if (side < 0.0f) p = nmad<F>(a, side, p);
    }
    set_position(v, i, p);
  }
}

// Each vertex gathers its own share of its contacts, reading positions from the snapshot and
// writing only itself, so the result does not depend on vertex order. The snapshot must not alias
// the live positions.
template <bool F>
void solve_self_contacts(const ClothVertexArrays& v, const ClothPositionSnapshot& snap, const ClothSelfContacts& c,
                         float scale, float stiffness) {
  const float f = scale * stiffness;
  const std::int64_t n = v.vertex_count;
  auto list_length = [&](std::int64_t j) { return c.vertex_contact_offsets[j + 1] - c.vertex_contact_offsets[j]; };
  for (std::int64_t i = 0; i < n; ++i) {
    const float wi = v.inv_mass[i];
    if (wi == 0.0f) continue;
    V3 delta{0.0f, 0.0f, 0.0f};
    for (std::int32_t e = c.vertex_contact_offsets[i]; e < c.vertex_contact_offsets[i + 1]; ++e) {
      const std::int64_t k = c.vertex_contacts[e];
      // All four indices must be valid even for type 0, since snapshot, mass and list length are
      // read for each.
      const std::int64_t j[4] = {c.vertex0[k], c.vertex1[k], c.vertex2[k], c.vertex3[k]};
      V3 p[4];
      for (int m = 0; m < 4; ++m) p[m] = {snap.x[j[m]], snap.y[j[m]], snap.z[j[m]]};
      const V3 u{c.contact_data0[k], c.contact_data1[k], c.contact_data2[k]};
      const float pa = c.contact_data3[k], pb = c.contact_data4[k], sep = c.contact_data5[k];
      float value;
      V3 g[4];
      bool valid = true;
      if (c.contact_type[k] == 0) {
        value = dot<F>(p[0] - p[1], u) - sep;
        g[0] = u;
        g[1] = neg(u);
        g[2] = g[3] = {0.0f, 0.0f, 0.0f};
      } else if (c.contact_type[k] == 2) {
        // pa and pb are fractions along the two edges and also split the push: pa = 0.25 gives the
        // first edge's ends weights 0.75 and 0.25.
        const V3 ea = mad<F>(p[1] - p[0], pa, p[0]);
        const V3 eb = mad<F>(p[3] - p[2], pb, p[2]);
        value = dot<F>(eb - ea, u) - sep;
        g[0] = u * -(1.0f - pa);
        g[1] = u * -pa;
        g[2] = u * (1.0f - pb);
        g[3] = u * pb;
      } else {
        const V3 normal = cross<F>(p[2] - p[1], p[3] - p[1]);
        const float len = std::sqrt(dot<F>(normal, normal));
        // The division below still runs for a degenerate triangle; its infinities or NaNs are
        // discarded by the valid test before reaching delta.
        valid = len > 1e-6f;
        V3 m = normal / len;
        if (dot<F>(m, u) < 0.0f) m = neg(m);
        const V3 r = p[0] - p[1];
        const float h = dot<F>(r, m);
        value = h - sep;
        const V3 q = nmad<F>(m, h, r) / len;
        g[0] = m;
        g[1] = cross<F>(p[2] - p[3], q) - m;
        g[2] = cross<F>(p[3] - p[1], q);
        g[3] = cross<F>(p[1] - p[2], q);
      }
      if (!(valid && value < 0.0f)) continue;
      float s = v.inv_mass[j[0]] * dot<F>(g[0], g[0]);
      for (int m = 1; m < 4; ++m) s = mad<F>(v.inv_mass[j[m]], dot<F>(g[m], g[m]), s);
      if (!(s >= 1e-6f)) continue;
      const V3 own = i == j[0] ? g[0] : i == j[1] ? g[1] : i == j[2] ? g[2] : g[3];
      std::int32_t most = 1;
      for (int m = 0; m < 4; ++m) most = std::max(most, list_length(j[m]));
      // Dividing by the longest contact list among the four vertices keeps summed corrections from
      // overshooting, and all four use the same divisor. For type 0 with value -0.2, both masses 1
      // and a longest list of 4: 0.2 / 2 / 4 = 0.025.
      const float lambda = ((-value) / s) * wi / static_cast<float>(most);
      delta = mad<F>(own, lambda, delta);
    }
    set_position(v, i, mad<F>(delta, f, position(v, i)));
  }
}

// Rebuilds velocity from the distance moved since the previous positions, so it belongs after the
// position solvers. No step length is passed, so damp has to include the division by it.
template <bool F>
void update_velocities(const ClothVertexArrays& v, float* velocity, const ClothColliderContacts& c, float damp,
                       float friction) {
  const std::int64_t n = v.vertex_count;
  const float keep = 1.0f - friction;
  for (std::int64_t i = 0; i < n; ++i) {
    if (v.inv_mass[i] == 0.0f) continue;
    V3 vel = (position(v, i) - previous(v, i)) * damp;
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      const std::int64_t pair = k * n + i;
      if (c.contact_flag[pair] == 0) continue;
      const V3 m = load3(c.contact_normal, pair);
      // Drops the normal part in either direction and scales the rest: (2, -3, 0) with normal (0,
      // 1, 0) and friction 0.25 becomes (1.5, 0, 0). Several contacts compound, two of them
      // keeping 0.5625.
      vel = nmad<F>(m, dot<F>(vel, m), vel) * keep;
    }
    store3(velocity, i, vel);
  }
}

// Entries are matched to the fields of KernelTable by position, so their order must follow its
// declaration.
template <bool F>
constexpr KernelTable table() {
  return {
      predict_positions<F>, detect_collider_contacts<F>,  solve_distance_constraints<F>, solve_bending_constraints<F>,
      solve_tethers<F>,     project_collider_contacts<F>, solve_self_contacts<F>,        update_velocities<F>};
}

}  // namespace

const KernelTable unfused = table<false>();
const KernelTable fused = table<true>();

}  // namespace tavik_cloth::cloth_simd::reference
