// The eight cloth kernels in SIMD lanes, compiled once per instruction-set
// level. The build defines TAVIK_CLOTH_BUILD (the namespace of this copy),
// TAVIK_CLOTH_LANES (floats per register) and TAVIK_CLOTH_FMA (whether products
// feed additions with one rounding). Everything here is in that namespace or
// has internal linkage: an inline function or template shared with another
// build would be merged at link time and run this build's instructions on
// another build's path. The order of operations is that of
// reference_kernels.cpp, so each build is bit-identical to the reference of its
// rounding; the lane count changes only how the tail is masked.

#include <immintrin.h>

#include <cstdint>

#include "kernels/kernel_table.hpp"

#if !defined(TAVIK_CLOTH_BUILD) || !defined(TAVIK_CLOTH_LANES) || !defined(TAVIK_CLOTH_FMA)
#error "simd_kernels.cpp is compiled by the tavik-cloth build objects only"
#endif

namespace tavik_cloth::cloth_simd::TAVIK_CLOTH_BUILD {
namespace {

constexpr int W = TAVIK_CLOTH_LANES;
// Operators on these types work lane by lane, and a cast between them keeps the bits. A comparison
// yields a vi with -1 in the lanes where it holds and 0 elsewhere; that is the mask form every
// helper here expects, and why &, | and ~ combine masks.
typedef float vf __attribute__((vector_size(W * 4)));
typedef std::int32_t vi __attribute__((vector_size(W * 4)));

vf splat(float s) {
#if TAVIK_CLOTH_LANES == 16
  return (vf)_mm512_set1_ps(s);
#elif TAVIK_CLOTH_LANES == 8
  return (vf)_mm256_set1_ps(s);
#else
  return (vf)_mm_set1_ps(s);
#endif
}
vi splat_i(std::int32_t s) {
#if TAVIK_CLOTH_LANES == 16
  return (vi)_mm512_set1_epi32(s);
#elif TAVIK_CLOTH_LANES == 8
  return (vi)_mm256_set1_epi32(s);
#else
  return (vi)_mm_set1_epi32(s);
#endif
}
constexpr vf kZero = {};

#if TAVIK_CLOTH_LANES == 16
constexpr vi kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#elif TAVIK_CLOTH_LANES == 8
constexpr vi kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7};
#else
constexpr vi kLaneIndex = {0, 1, 2, 3};
#endif

// Lane l is on when l < count.
vi lanes_below(int count) { return kLaneIndex < splat_i(count); }

// One bit per lane whose mask is set.
unsigned lane_bits(vi m) {
#if TAVIK_CLOTH_LANES == 16
  // The other two variants read only the sign bit of each lane, so a mask lane must be 0 or -1,
  // not just any non-zero value.
  return _mm512_cmpneq_epi32_mask((__m512i)m, _mm512_setzero_si512());
#elif TAVIK_CLOTH_LANES == 8
  return static_cast<unsigned>(_mm256_movemask_ps((__m256)m));
#else
  return static_cast<unsigned>(_mm_movemask_ps((__m128)m));
#endif
}
constexpr unsigned kAllLanes = (1u << W) - 1;
bool any(vi m) { return lane_bits(m) != 0; }

// Both arms are computed before the choice, so an arm may hold NaN or infinity in lanes where it
// is not taken; a division by zero is harmless there.
vf sel(vi m, vf a, vf b) { return m ? a : b; }

vf vsqrt(vf a) {
#if TAVIK_CLOTH_LANES == 16
  return (vf)_mm512_maskz_sqrt_ps(static_cast<__mmask16>(0xffff), (__m512)a);
#elif TAVIK_CLOTH_LANES == 8
  return (vf)_mm256_sqrt_ps((__m256)a);
#else
  return (vf)_mm_sqrt_ps((__m128)a);
#endif
}

// a * b + c
vf mad(vf a, vf b, vf c) {
#if TAVIK_CLOTH_FMA && TAVIK_CLOTH_LANES == 16
  return (vf)_mm512_fmadd_ps((__m512)a, (__m512)b, (__m512)c);
#elif TAVIK_CLOTH_FMA
  // The 256-bit form is the only other fused one, so a fused build needs 8 or 16 lanes.
  return (vf)_mm256_fmadd_ps((__m256)a, (__m256)b, (__m256)c);
#else
  return a * b + c;
#endif
}

// c - a * b
vf nmad(vf a, vf b, vf c) {
#if TAVIK_CLOTH_FMA && TAVIK_CLOTH_LANES == 16
  return (vf)_mm512_fnmadd_ps((__m512)a, (__m512)b, (__m512)c);
#elif TAVIK_CLOTH_FMA
  return (vf)_mm256_fnmadd_ps((__m256)a, (__m256)b, (__m256)c);
#else
  return c - a * b;
#endif
}

struct V3 {
  vf x, y, z;
};

V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, vf s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator/(V3 a, vf s) { return {a.x / s, a.y / s, a.z / s}; }
V3 neg(V3 a) { return {-a.x, -a.y, -a.z}; }
V3 sel(vi m, V3 a, V3 b) { return {sel(m, a.x, b.x), sel(m, a.y, b.y), sel(m, a.z, b.z)}; }
// The nesting fixes the rounding: y is multiplied first, then x is added, then z. Regrouping the
// terms would change the last bits of the results.
vf dot(V3 a, V3 b) { return mad(a.z, b.z, mad(a.x, b.x, a.y * b.y)); }
V3 mad(V3 a, vf s, V3 c) { return {mad(a.x, s, c.x), mad(a.y, s, c.y), mad(a.z, s, c.z)}; }
V3 nmad(V3 a, vf s, V3 c) { return {nmad(a.x, s, c.x), nmad(a.y, s, c.y), nmad(a.z, s, c.z)}; }
// Each component forms its positive product first and subtracts the other through nmad, so in a
// fused build only the positive product is rounded on its own.
V3 cross(V3 a, V3 b) { return {nmad(a.z, b.y, a.y * b.z), nmad(a.x, b.z, a.z * b.x), nmad(a.y, b.x, a.x * b.y)}; }
V3 splat3(const float* p) { return {splat(p[0]), splat(p[1]), splat(p[2])}; }

// Contiguous elements [base, base + W) of which the first `count` exist.
vf load(const float* p, int count) {
  // Missing lanes stay zero and their memory is not touched, so the last group may end at the end
  // of the array. Callers must still mask those lanes, as zero can be a meaningful value such as a
  // pinned vertex's inverse mass.
  vf r = kZero;
  if (count == W) {
    __builtin_memcpy(&r, p, sizeof r);
  } else {
    for (int l = 0; l < count; ++l) r[l] = p[l];
  }
  return r;
}
vi load_i(const std::int32_t* p, int count) {
  vi r = splat_i(0);
  if (count == W) {
    __builtin_memcpy(&r, p, sizeof r);
  } else {
    for (int l = 0; l < count; ++l) r[l] = p[l];
  }
  return r;
}
void store(float* p, vf v, vi m) {
  const unsigned on = lane_bits(m);
  // The whole-register copy needs every lane on; otherwise it would overwrite neighbours that are
  // masked off or lie past the end.
  if (on == kAllLanes) {
    __builtin_memcpy(p, &v, sizeof v);
    return;
  }
  // b &= b - 1 clears the lowest set bit, so the loop visits the set lanes in ascending order:
  // 0b1010 gives lanes 1 and 3.
  for (unsigned b = on; b != 0; b &= b - 1) {
    const int l = __builtin_ctz(b);
    p[l] = v[l];
  }
}

// Per-lane reads and writes by index, only in lanes whose mask is set; writes
// go in lane order.
#define TAVIK_CLOTH_INLINE inline __attribute__((always_inline))

TAVIK_CLOTH_INLINE vf gather(const float* base, vi idx, vi m) {
#if TAVIK_CLOTH_LANES == 16
  return (vf)_mm512_mask_i32gather_ps(_mm512_setzero_ps(), static_cast<__mmask16>(lane_bits(m)), (__m512i)idx, base, 4);
#elif TAVIK_CLOTH_LANES == 8 && TAVIK_CLOTH_FMA
  return (vf)_mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, (__m256i)idx, (__m256)m, 4);
#else
  // Without a gather instruction in this build the lanes are read one by one through arrays. Lanes
  // that are off give zero and their index is not used, as in the masked gathers above.
  std::int32_t at[W];
  float out[W] = {};
  __builtin_memcpy(at, &idx, sizeof at);
  const unsigned on = lane_bits(m);
  if (on == kAllLanes) {
#pragma GCC unroll 16
    for (int l = 0; l < W; ++l) out[l] = base[at[l]];
  } else {
    for (unsigned b = on; b != 0; b &= b - 1) out[__builtin_ctz(b)] = base[at[__builtin_ctz(b)]];
  }
  vf r;
  __builtin_memcpy(&r, out, sizeof r);
  return r;
#endif
}

// Writes go in lane order, so of two lanes naming one element the higher wins.
TAVIK_CLOTH_INLINE void scatter(float* base, vi idx, vf v, vi m) {
#if TAVIK_CLOTH_LANES == 16
  _mm512_mask_i32scatter_ps(base, static_cast<__mmask16>(lane_bits(m)), (__m512i)idx, (__m512)v, 4);
#else
  std::int32_t at[W];
  float value[W];
  __builtin_memcpy(at, &idx, sizeof at);
  __builtin_memcpy(value, &v, sizeof value);
  const unsigned on = lane_bits(m);
  if (on == kAllLanes) {
#pragma GCC unroll 16
    for (int l = 0; l < W; ++l) base[at[l]] = value[l];
  } else {
    for (unsigned b = on; b != 0; b &= b - 1) base[at[__builtin_ctz(b)]] = value[__builtin_ctz(b)];
  }
#endif
}

V3 gather_xyz(const float* x, const float* y, const float* z, vi idx, vi m) {
  return {gather(x, idx, m), gather(y, idx, m), gather(z, idx, m)};
}
V3 gather_position(const ClothVertexArrays& v, vi idx, vi m) { return gather_xyz(v.x, v.y, v.z, idx, m); }
V3 gather_previous(const ClothVertexArrays& v, vi idx, vi m) {
  return gather_xyz(v.prev_x, v.prev_y, v.prev_z, idx, m);
}
void scatter_position(const ClothVertexArrays& v, vi idx, V3 p, vi m) {
  scatter(v.x, idx, p.x, m);
  scatter(v.y, idx, p.y, m);
  scatter(v.z, idx, p.z, m);
}

// Three floats per element: element index (3 * (first + l)) for lane l.
V3 load_triples(const float* p, std::int64_t first, vi m) {
  V3 r{kZero, kZero, kZero};
  for (int l = 0; l < W; ++l) {
    // Skipped lanes keep zero and are not read, so first + l may run past the last element in
    // them.
    if (!m[l]) continue;
    const std::int64_t e = 3 * (first + l);
    r.x[l] = p[e];
    r.y[l] = p[e + 1];
    r.z[l] = p[e + 2];
  }
  return r;
}
void store_triples(float* p, std::int64_t first, V3 v, vi m) {
  for (int l = 0; l < W; ++l) {
    if (!m[l]) continue;
    const std::int64_t e = 3 * (first + l);
    p[e] = v.x[l];
    p[e + 1] = v.y[l];
    p[e + 2] = v.z[l];
  }
}

V3 load_position(const ClothVertexArrays& v, std::int64_t first, int count) {
  return {load(v.x + first, count), load(v.y + first, count), load(v.z + first, count)};
}
V3 load_previous(const ClothVertexArrays& v, std::int64_t first, int count) {
  return {load(v.prev_x + first, count), load(v.prev_y + first, count), load(v.prev_z + first, count)};
}
void store_position(const ClothVertexArrays& v, std::int64_t first, V3 p, vi m) {
  store(v.x + first, p.x, m);
  store(v.y + first, p.y, m);
  store(v.z + first, p.z, m);
}

// Gives W for a full group and the remainder for the last one: with 8 lanes and 19 elements the
// groups are 8, 8 and 3.
int group_size(std::int64_t first, std::int64_t end) { return end - first < W ? static_cast<int>(end - first) : W; }

// NaN fails the comparison and becomes zero here, whereas at_most passes a NaN through. Clamping
// from below first therefore yields a number for NaN input.
vf at_least_zero(vf s) { return sel(s > kZero, s, kZero); }
vf at_most(vf s, vf limit) { return sel(s > limit, limit, s); }

// Steps the velocity first and moves the position with the new velocity. A vertex is pinned when
// its inverse mass is zero: its velocity is zeroed and its position left as it is.
void predict_positions(const ClothVertexArrays& v, float* velocity, const float* accel, float h) {
  const V3 dv{splat(h * accel[0]), splat(h * accel[1]), splat(h * accel[2])};
  const vf hv = splat(h);
  for (std::int64_t i = 0; i < v.vertex_count; i += W) {
    const int count = group_size(i, v.vertex_count);
    const vi on = lanes_below(count);
    // Lanes past the end load a zero mass and would pass for pinned, so the mask with on is what
    // keeps their velocity from being written.
    const vi pinned = (load(v.inv_mass + i, count) == kZero) & on;
    const vi free = ~pinned & on;
    if (any(pinned)) store_triples(velocity, i, {kZero, kZero, kZero}, pinned);
    if (!any(free)) continue;
    V3 vel = load_triples(velocity, i, free);
    vel = {vel.x + dv.x, vel.y + dv.y, vel.z + dv.z};
    store_triples(velocity, i, vel, free);
    // From rest with an acceleration of -10 and h = 0.01 the velocity becomes -0.1 and the
    // position changes by -0.001.
    store_position(v, i, mad(vel, hv, load_position(v, i, count)), free);
  }
}

// The earliest crossing found so far in each lane. t is a fraction of the step and means something
// only where hit is set; centre is the point from which the surface normal is measured.
struct SweptHit {
  vi hit;
  vf t;
  V3 centre;
};

// Intersects the path start + t * d with a sphere by solving dd * t^2 + b * t + c = 0. The caller
// passes only lanes that start outside the sphere, so the smaller root is the point of entry.
void sweep_cap(V3 start, V3 d, vf dd, vf r, V3 centre, bool second, vi moving, SweptHit& best) {
  const V3 f = start - centre;
  const vf b = splat(2.0f) * dot(f, d);
  const vf c = nmad(r, r, dot(f, f));
  const vf disc = nmad(splat(4.0f) * dd, c, b * b);
  // A negative discriminant means that the path misses the sphere. The moving mask also drops
  // lanes where dd is too small to divide by.
  const vi root = (disc >= kZero) & moving;
  if (!any(root)) return;
  // With start at 2, d = -2, radius 1 and centre 0: dd = 4, b = -8, c = 3, disc = 16 and t = (8 -
  // 4) / 8 = 0.5, which is position 1 on the surface.
  const vf t = (-b - vsqrt(disc)) / (splat(2.0f) * dd);
  vi accept = root & (t >= kZero) & (t <= splat(1.0f));
  // The first sphere meets an empty record and needs no comparison. The second replaces it only if
  // it is strictly earlier, so a tie keeps the first.
  if (second) accept &= ~best.hit | (t < best.t);
  best.hit |= accept;
  best.t = sel(accept, t, best.t);
  best.centre = sel(accept, centre, best.centre);
}

// Tests each free vertex against each collider for the step from its previous to its current
// position, and returns the number of contacts. Flags, points and normals are stored per collider
// and vertex at k * vertex_count + i. project_collider_contacts and update_velocities read them
// later, so this has to run first.
std::int32_t detect_collider_contacts(const ClothVertexArrays& v, const ClothColliderShapes& s,
                                      const ClothColliderContacts& c) {
  const std::int64_t n = v.vertex_count;
  if (n <= 0 || c.collider_count <= 0) return 0;
  std::int32_t total = 0;
  for (std::int64_t i = 0; i < n; i += W) {
    const int count = group_size(i, n);
    const vi on = lanes_below(count);
    const vi free = (load(v.inv_mass + i, count) != kZero) & on;
    const V3 end = load_position(v, i, count);
    const V3 start = load_previous(v, i, count);
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      const std::int64_t pair = k * n + i;
      // Flags are cleared before the test for free vertices, so a pinned vertex does not keep a
      // contact from an earlier call. Points and normals are not cleared and are valid only under
      // a set flag.
      for (int l = 0; l < count; ++l) c.contact_flag[pair + l] = 0;
      if (!any(free)) continue;
      const V3 p0 = splat3(s.p0 + 3 * k);
      const V3 a = splat3(s.axis + 3 * k);
      vi hit;
      V3 point, normal;
      // Shape 1 is a half-space with the axis as its outward normal. Only the end position counts:
      // a negative distance is a hit, and the contact point is the end moved back onto the plane.
      if (s.shape[k] == 1) {
        const vf delta = dot(end - p0, a);
        hit = (delta < kZero) & free;
        point = nmad(a, delta, end);
        normal = a;
      } else {
        const vf r = splat(s.radius[k]);
        const float length_s = s.length[k];
        const vf length = splat(length_s);
        V3 closest = p0;
        // The nearest point on the segment to the start of the step. With a length of zero the
        // shape is a sphere about p0.
        if (length_s != 0.0f) closest = mad(a, at_most(at_least_zero(dot(start - p0, a)), length), p0);
        const V3 e = start - closest;
        const vf d2 = dot(e, e);
        const vi inside = (d2 < r * r) & free;
        // Written as the negation of the inside test, so a NaN distance falls into exactly one of
        // the two masks.
        const vi outside = ~(d2 < r * r) & free;
        point = normal = {kZero, kZero, kZero};
        if (any(inside)) {
          const vf dist = vsqrt(d2);
          // On the axis itself there is no radial direction to normalise, so the collider's stored
          // ortho vector is used instead.
          normal = sel(dist > splat(1e-6f), e / dist, splat3(s.ortho + 3 * k));
          point = mad(normal, r, closest);
        }
        hit = inside;
        if (any(outside)) {
          const V3 d = end - start;
          const vf dd = dot(d, d);
          SweptHit best{splat_i(0), kZero, {kZero, kZero, kZero}};
          // 1e-12 is the square of a movement of 1e-6; shorter movements are not swept.
          const vi moving = (dd >= splat(1e-12f)) & outside;
          if (any(moving)) {
            sweep_cap(start, d, dd, r, p0, false, moving, best);
            sweep_cap(start, d, dd, r, splat3(s.p1 + 3 * k), true, moving, best);
          }
          if (length_s != 0.0f) {
            // Removing the axial parts of the movement and of the start offset reduces the side of
            // the capsule to a circle in the plane across the axis. A movement along the axis
            // leaves aa near zero and is left to the two end spheres.
            const V3 dp = nmad(a, dot(d, a), d);
            const vf aa = dot(dp, dp);
            const V3 w = start - p0;
            const V3 wp = nmad(a, dot(w, a), w);
            const vf b = splat(2.0f) * dot(dp, wp);
            const vf cc = nmad(r, r, dot(wp, wp));
            const vf disc = nmad(splat(4.0f) * aa, cc, b * b);
            const vi root = (aa >= splat(1e-12f)) & (disc >= kZero) & outside;
            if (any(root)) {
              const vf t = (-b - vsqrt(disc)) / (splat(2.0f) * aa);
              // The root belongs to an endless cylinder, so the hit counts only if its distance
              // along the axis lies between 0 and length.
              const vf along = dot(mad(d, t, w), a);
              const vi accept = root & (t >= kZero) & (t <= splat(1.0f)) & (along >= kZero) & (along <= length) &
                                (~best.hit | (t < best.t));
              best.hit |= accept;
              best.t = sel(accept, t, best.t);
              best.centre = sel(accept, mad(a, along, p0), best.centre);
            }
          }
          if (any(best.hit)) {
            const V3 x = mad(d, best.t, start);
            point = sel(best.hit, x, point);
            // The hit point lies one radius from the centre, so dividing by r gives a unit normal.
            normal = sel(best.hit, (x - best.centre) / r, normal);
            hit |= best.hit;
          }
        }
      }
      if (!any(hit)) continue;
      for (int l = 0; l < count; ++l) {
        if (!hit[l]) continue;
        c.contact_flag[pair + l] = 1;
        ++total;
      }
      store_triples(c.contact_point, pair, point, hit);
      store_triples(c.contact_normal, pair, normal, hit);
    }
  }
  return total;
}

// Moves the two ends of each constraint towards the rest length and accumulates the multiplier in
// lambda. Lanes gather and scatter at once, so constraints within a batch must not share a vertex:
// one lane's correction would overwrite the other's. Batches run in order, and each sees the
// positions left by the one before.
void solve_distance_constraints(const ClothVertexArrays& v, const ClothDistanceBatches& c, float alpha_s,
                                float gamma_s) {
  const vf alpha = splat(alpha_s), gamma = splat(gamma_s);
  const vf one_plus_gamma = splat(1.0f) + gamma;
  const bool damped = gamma_s != 0.0f;
  for (std::int32_t batch = 0; batch < c.batch_count; ++batch) {
    // The offsets array holds batch_count + 1 entries, the last being the end of the last batch.
    const std::int64_t end = c.batch_offsets[batch + 1];
    for (std::int64_t e = c.batch_offsets[batch]; e < end; e += W) {
      const int count = group_size(e, end);
      const vi on = lanes_below(count);
      const vi a = load_i(c.index_a + e, count), b = load_i(c.index_b + e, count);
      const V3 pa = gather_position(v, a, on), pb = gather_position(v, b, on);
      const V3 d = pb - pa;
      const vf len = vsqrt(dot(d, d));
      const vf wa = load(c.inv_mass_a + e, count), wb = load(c.inv_mass_b + e, count);
      const vf wsum = wa + wb;
      // Two pinned ends or ends that nearly coincide give no usable correction or direction. Lanes
      // past the end have zero masses and drop out here too.
      const vi active = (wsum != kZero) & (len >= splat(1e-6f));
      const V3 n = sel(active, d * (splat(1.0f) / len), d);
      vf damping = kZero;
      if (damped) {
        // How far b has moved relative to a since the previous positions; its part along n is what
        // gamma resists.
        const V3 rel = (pb - gather_previous(v, b, on)) - (pa - gather_previous(v, a, on));
        damping = gamma * dot(n, rel);
      }
      vf lambda = load(c.lambda + e, count);
      const vf numerator = -(mad(alpha, lambda, len - load(c.rest_length + e, count)) + damping);
      // An inactive lane gets zero times the numerator rather than plain zero, so a NaN or
      // infinite input still shows up as NaN.
      const vf dl = sel(active, numerator / mad(one_plus_gamma, wsum, alpha), kZero * numerator);
      lambda = lambda + dl;
      store(c.lambda + e, lambda, on);
      // The signs of ka and kb are opposite. With both masses 1, rest 1, length 1.2 and alpha and
      // gamma 0, dl = -0.2 / 2 = -0.1, so each end moves 0.1 towards the other.
      const vf ka = -wa * dl;
      scatter(v.x, a, mad(n.x, ka, gather(v.x, a, on)), on);
      scatter(v.y, a, mad(n.y, ka, gather(v.y, a, on)), on);
      scatter(v.z, a, mad(n.z, ka, gather(v.z, a, on)), on);
      const vf kb = wb * dl;
      scatter(v.x, b, mad(n.x, kb, gather(v.x, b, on)), on);
      scatter(v.y, b, mad(n.y, kb, gather(v.y, b, on)), on);
      scatter(v.z, b, mad(n.z, kb, gather(v.z, b, on)), on);
    }
  }
}

// Each constraint weights four vertices with fixed coefficients into one vector g and drives half
// of |g|^2 minus the rest value to zero. As with distances, a batch must not hold two constraints
// with a common vertex.
void solve_bending_constraints(const ClothVertexArrays& v, const ClothBendingBatches& c, float alpha_s, float gamma_s) {
  const vf alpha = splat(alpha_s), gamma = splat(gamma_s);
  const vf one_plus_gamma = splat(1.0f + gamma_s);
  const bool damped = gamma_s != 0.0f;
  const std::int32_t* const index[4] = {c.index0, c.index1, c.index2, c.index3};
  const float* const inv_mass[4] = {c.inv_mass0, c.inv_mass1, c.inv_mass2, c.inv_mass3};
  const float* const coeff[4] = {c.coeff0, c.coeff1, c.coeff2, c.coeff3};
  for (std::int32_t batch = 0; batch < c.batch_count; ++batch) {
    const std::int64_t end = c.batch_offsets[batch + 1];
    for (std::int64_t e = c.batch_offsets[batch]; e < end; e += W) {
      const int count = group_size(e, end);
      const vi on = lanes_below(count);
      vi idx[4];
      vf w[4], k[4];
      V3 p[4];
      for (int m = 0; m < 4; ++m) {
        idx[m] = load_i(index[m] + e, count);
        w[m] = load(inv_mass[m] + e, count);
        k[m] = load(coeff[m] + e, count);
        p[m] = gather_position(v, idx[m], on);
      }
      V3 g = p[0] * k[0];
      for (int m = 1; m < 4; ++m) g = mad(p[m], k[m], g);
      const vf s = dot(g, g);
      const vf value = splat(0.5f) * (s - load(c.rest_value + e, count));
      vf weighted = (k[0] * k[0]) * w[0];
      for (int m = 1; m < 4; ++m) weighted = mad(k[m] * k[m], w[m], weighted);
      // The gradient at vertex m is k[m] * g, so the sum of w * |gradient|^2 reduces to |g|^2
      // times the sum of k^2 * w.
      const vf denominator_base = s * weighted;
      vf damping = kZero;
      if (damped) {
        V3 u = (p[0] - gather_previous(v, idx[0], on)) * k[0];
        for (int m = 1; m < 4; ++m) u = mad(p[m] - gather_previous(v, idx[m], on), k[m], u);
        damping = gamma * dot(g, u);
      }
      vf lambda = load(c.lambda + e, count);
      // A vanishing g or four pinned vertices leave nothing to divide by when alpha is zero. Such
      // lanes, and those past the end, get a zero step and keep their multiplier.
      const vi active = denominator_base >= splat(1e-9f);
      const vf dl =
          sel(active, -(damping + mad(alpha, lambda, value)) / mad(denominator_base, one_plus_gamma, alpha), kZero);
      store(c.lambda + e, lambda + dl, on);
      for (int m = 0; m < 4; ++m) {
        const vf f = (w[m] * k[m]) * dl;
        scatter_position(v, idx[m], mad(g, f, gather_position(v, idx[m], on)), on);
      }
    }
  }
}

// Pulls each tethered vertex back within reach of its anchors. The corrections of all slots are
// computed from the same position p and added up, so the slots do not see each other's effect. A
// vertex must have just one entry, because the scatter writes a whole position and a second entry
// in the group would replace the first.
void solve_tethers(const ClothVertexArrays& v, const ClothTetherArrays& t, float slack_s, float far_weight_s,
                   float near_tolerance) {
  const std::int64_t entries = t.tethered_count;
  const vf slack = splat(slack_s), far_weight = splat(far_weight_s);
  const vf near_factor = splat(1.0f + near_tolerance);
  for (std::int64_t e = 0; e < entries; e += W) {
    const int count = group_size(e, entries);
    const vi on = lanes_below(count);
    const vi vertex = load_i(t.tethered_vertex + e, count);
    const vi live = (gather(v.inv_mass, vertex, on) != kZero) & on;
    if (!any(live)) continue;
    const V3 p = gather_position(v, vertex, live);
    // Slot 0 sets the scale for what counts as near, so it has to hold the vertex's shortest
    // tether.
    const vf near_limit = near_factor * load(t.tether_rest + e, count);
    V3 acc{kZero, kZero, kZero};
    for (std::int64_t slot = 0; slot < t.slots_per_vertex; ++slot) {
      // The arrays are laid out slot by slot, with one element per tethered vertex in each.
      const std::int64_t at = slot * entries + e;
      const vi anchor = load_i(t.tether_anchor + at, count);
      const vi filled = (anchor >= splat_i(0)) & live;
      // A negative anchor marks an unused slot. Slots must be filled from the front, since the
      // walk stops at the first one that is empty in every live lane.
      if (!any(filled)) break;
      const V3 d = p - gather_position(v, anchor, filled);
      const vf dist = vsqrt(dot(d, d));
      const vf rest = load(t.tether_rest + at, count);
      const vf limit = slack * rest;
      const vi acts = filled & (limit < dist) & (dist > splat(1e-6f));
      if (!any(acts)) continue;
      // The factor is negative and shortens d to the limit: for a limit of 1 and a distance of
      // 1.25 it is -0.2, which moves the vertex 0.25 towards the anchor.
      const vf f = limit / dist + splat(-1.0f);
      const vf k = sel(rest <= near_limit, f, far_weight * f);
      acc = sel(acts, mad(d, k, acc), acc);
    }
    scatter_position(v, vertex, {p.x + acc.x, p.y + acc.y, p.z + acc.z}, live);
  }
}

// Corrects each free vertex in three passes: out of the capsules, back across contact planes, then
// out of the half-spaces. Each correction starts from the result of the one before, so collider
// order matters and the half-spaces have the last word.
void project_collider_contacts(const ClothVertexArrays& v, const ClothColliderShapes& s,
                               const ClothColliderContacts& c) {
  const std::int64_t n = v.vertex_count;
  if (n <= 0 || c.collider_count <= 0) return;
  for (std::int64_t i = 0; i < n; i += W) {
    const int count = group_size(i, n);
    const vi live = (load(v.inv_mass + i, count) != kZero) & lanes_below(count);
    if (!any(live)) continue;
    V3 p = load_position(v, i, count);
    // Gives the nearest point on the collider's segment and, through d2, the squared distance to
    // it. A length of zero clamps t to 0 and leaves p0.
    auto closest = [&](std::int64_t k, V3 at, vf& d2) {
      const V3 p0 = splat3(s.p0 + 3 * k), a = splat3(s.axis + 3 * k);
      const vf t = at_most(at_least_zero(dot(at - p0, a)), splat(s.length[k]));
      const V3 q = mad(a, t, p0);
      const V3 d = at - q;
      d2 = dot(d, d);
      return q;
    };
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      if (s.shape[k] != 0) continue;
      vf d2;
      const V3 q = closest(k, p, d2);
      const vf r = splat(s.radius[k]);
      // The negated comparison also counts a NaN distance as inside.
      const vi inside = ~(r * r <= d2) & live;
      if (!any(inside)) continue;
      const V3 u = sel(d2 > splat(1e-12f), (p - q) / vsqrt(d2), splat3(s.ortho + 3 * k));
      p = sel(inside, mad(u, r, q), p);
    }
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      if (s.shape[k] != 0) continue;
      const std::int64_t pair = k * n + i;
      vi flagged = splat_i(0);
      for (int l = 0; l < count; ++l) flagged[l] = c.contact_flag[pair + l] != 0 ? -1 : 0;
      flagged &= live;
      if (!any(flagged)) continue;
      vf d2;
      closest(k, p, d2);
      const vf r = splat(s.radius[k]);
      // Catches a vertex that passed right through: it is outside the capsule now but had a
      // contact on the way. If it lies behind the plane of that contact, it is moved back onto the
      // plane.
      const vi outside = ~(d2 < r * r) & flagged;
      if (!any(outside)) continue;
      const V3 normal = load_triples(c.contact_normal, pair, outside);
      const vf side = dot(p - load_triples(c.contact_point, pair, outside), normal);
      p = sel(outside & (side < kZero), nmad(normal, side, p), p);
    }
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      if (s.shape[k] != 1) continue;
      const V3 a = splat3(s.axis + 3 * k);
      const vf side = dot(p - splat3(s.p0 + 3 * k), a);
      // Lanes that are not live may change here too; the store below leaves them out.
      p = sel(side < kZero, nmad(a, side, p), p);
    }
    store_position(v, i, p, live);
  }
}

// Each vertex walks its own contact list and adds up its share of every correction. Positions are
// read from the snapshot and only the vertex's own position is written, so the result does not
// depend on the order in which vertices are handled. A contact is evaluated once for each vertex
// that lists it.
void solve_self_contacts(const ClothVertexArrays& v, const ClothPositionSnapshot& snap, const ClothSelfContacts& c,
                         float scale, float stiffness) {
  const vf f = splat(scale * stiffness);
  const std::int64_t n = v.vertex_count;
  const std::int32_t* const vertex_of[4] = {c.vertex0, c.vertex1, c.vertex2, c.vertex3};
  for (std::int64_t i = 0; i < n; i += W) {
    const int count = group_size(i, n);
    const vf wi = load(v.inv_mass + i, count);
    const vi live = (wi != kZero) & lanes_below(count);
    if (!any(live)) continue;
    vi self = {}, cursor = {}, end = {};
    for (int l = 0; l < W; ++l) {
      self[l] = static_cast<std::int32_t>(i + l);
      // Vertex i owns the entries from offset i up to offset i + 1. Lanes that are not live get an
      // empty range, so the offsets are not read past their end.
      cursor[l] = live[l] ? c.vertex_contact_offsets[i + l] : 0;
      end[l] = live[l] ? c.vertex_contact_offsets[i + l + 1] : 0;
    }
    V3 delta{kZero, kZero, kZero};
    // The lists differ in length, so a lane drops out when its cursor reaches its end while the
    // others go on.
    for (vi walking = (cursor < end) & live; any(walking); walking = (cursor < end) & live) {
      vi contact = splat_i(0), type = splat_i(0), j[4], most = splat_i(1);
      for (int m = 0; m < 4; ++m) j[m] = splat_i(0);
      for (int l = 0; l < W; ++l) {
        if (!walking[l]) continue;
        const std::int32_t k = c.vertex_contacts[cursor[l]];
        contact[l] = k;
        type[l] = c.contact_type[k];
        for (int m = 0; m < 4; ++m) {
          // All four vertex slots are read and used as indices whatever the contact type, so
          // unused ones must hold a valid vertex too.
          const std::int32_t vertex = vertex_of[m][k];
          j[m][l] = vertex;
          const std::int32_t length = c.vertex_contact_offsets[vertex + 1] - c.vertex_contact_offsets[vertex];
          if (length > most[l]) most[l] = length;
        }
      }
      V3 p[4];
      vf w[4];
      for (int m = 0; m < 4; ++m) {
        p[m] = gather_xyz(snap.x, snap.y, snap.z, j[m], walking);
        w[m] = gather(v.inv_mass, j[m], walking);
      }
      const V3 u{gather(c.contact_data0, contact, walking), gather(c.contact_data1, contact, walking),
                 gather(c.contact_data2, contact, walking)};
      const vf pa = gather(c.contact_data3, contact, walking), pb = gather(c.contact_data4, contact, walking);
      const vf sep = gather(c.contact_data5, contact, walking);
      const vf one = splat(1.0f);
      const V3 zero{kZero, kZero, kZero};

      const vi is_pair = type == splat_i(0);
      const vi is_edges = type == splat_i(2);
      // Vertex against vertex and edge against edge.
      vf value = dot(p[0] - p[1], u) - sep;
      V3 g[4] = {u, neg(u), zero, zero};
      if (any(is_edges & walking)) {
        // pa and pb are the positions of the contact points along the two edges, 0 at the first
        // vertex and 1 at the second. The weights of the gradients below follow from them.
        const V3 ea = mad(p[1] - p[0], pa, p[0]);
        const V3 eb = mad(p[3] - p[2], pb, p[2]);
        value = sel(is_edges, dot(eb - ea, u) - sep, value);
        g[0] = sel(is_edges, u * -(one - pa), g[0]);
        g[1] = sel(is_edges, u * -pa, g[1]);
        g[2] = sel(is_edges, u * (one - pb), g[2]);
        g[3] = sel(is_edges, u * pb, g[3]);
      }
      vi valid = splat_i(-1);
      const vi is_triangle = ~(is_pair | is_edges);
      if (any(is_triangle & walking)) {
        const V3 normal = cross(p[2] - p[1], p[3] - p[1]);
        const vf len = vsqrt(dot(normal, normal));
        // A triangle with almost no area has no normal. Its lanes may hold NaN after the division,
        // and this mask keeps them out of the sum.
        valid = ~is_triangle | (len > splat(1e-6f));
        V3 m = normal / len;
        m = sel(dot(m, u) < kZero, neg(m), m);
        const V3 r = p[0] - p[1];
        const vf h = dot(r, m);
        const V3 q = nmad(m, h, r) / len;
        value = sel(is_triangle, h - sep, value);
        g[0] = sel(is_triangle, m, g[0]);
        g[1] = sel(is_triangle, cross(p[2] - p[3], q) - m, g[1]);
        g[2] = sel(is_triangle, cross(p[3] - p[1], q), g[2]);
        g[3] = sel(is_triangle, cross(p[1] - p[2], q), g[3]);
      }
      // Only a negative value, meaning closer than the separation, is corrected; the contact never
      // pulls vertices together.
      vi acts = walking & valid & (value < kZero);
      if (any(acts)) {
        vf s = w[0] * dot(g[0], g[0]);
        for (int m = 1; m < 4; ++m) s = mad(w[m], dot(g[m], g[m]), s);
        acts &= s >= splat(1e-6f);
        if (any(acts)) {
          // Picks the gradient of the vertex being walked. Later selections win, so slot 0 has
          // priority when an index is repeated, and slot 3 is assumed if none of the others match.
          V3 own = g[3];
          own = sel(self == j[2], g[2], own);
          own = sel(self == j[1], g[1], own);
          own = sel(self == j[0], g[0], own);
          vf lists = {};
          for (int l = 0; l < W; ++l) lists[l] = static_cast<float>(most[l]);
          // Dividing by the longest list among the four vertices damps the sum of many contacts,
          // and each vertex of a contact uses the same divisor. For two vertices with w = 1, a
          // value of -0.02 and lists of 2 and 4, s = 2 and lambda = 0.01 / 4 = 0.0025 before scale
          // and stiffness.
          const vf lambda = ((-value) / s) * wi / lists;
          delta = sel(acts, mad(own, lambda, delta), delta);
        }
      }
      cursor = cursor + (walking & splat_i(1));
    }
    store_position(v, i, mad(delta, f, load_position(v, i, count)), live);
  }
}

// Derives the velocity from the movement since the previous positions, so it must run after the
// positions are final. Nothing here divides by the time step, so damp has to include that factor.
// Pinned vertices keep the velocity they have.
void update_velocities(const ClothVertexArrays& v, float* velocity, const ClothColliderContacts& c, float damp_s,
                       float friction) {
  const std::int64_t n = v.vertex_count;
  const vf damp = splat(damp_s), keep = splat(1.0f - friction);
  for (std::int64_t i = 0; i < n; i += W) {
    const int count = group_size(i, n);
    const vi live = (load(v.inv_mass + i, count) != kZero) & lanes_below(count);
    if (!any(live)) continue;
    V3 vel = (load_position(v, i, count) - load_previous(v, i, count)) * damp;
    for (std::int64_t k = 0; k < c.collider_count; ++k) {
      const std::int64_t pair = k * n + i;
      vi flagged = splat_i(0);
      for (int l = 0; l < count; ++l) flagged[l] = c.contact_flag[pair + l] != 0 ? -1 : 0;
      flagged &= live;
      if (!any(flagged)) continue;
      const V3 m = load_triples(c.contact_normal, pair, flagged);
      // Removes the component along the contact normal in either direction and scales the rest by
      // 1 - friction. This happens once per touched collider: two contacts with a friction of 0.5
      // leave at most a quarter.
      vel = sel(flagged, nmad(m, dot(vel, m), vel) * keep, vel);
    }
    store_triples(velocity, i, vel, live);
  }
}

}  // namespace

// The extern declaration in the header gives this const object external linkage. The kernels named
// here hide the dispatching functions of the same names in the enclosing namespace; if one were
// removed or renamed, its name would find the dispatcher, which would then call itself.
const KernelTable table = {
    predict_positions, detect_collider_contacts,  solve_distance_constraints, solve_bending_constraints,
    solve_tethers,     project_collider_contacts, solve_self_contacts,        update_velocities};

}  // namespace tavik_cloth::cloth_simd::TAVIK_CLOTH_BUILD
