// Every SIMD build of the eight kernels against the scalar reference of its
// rounding: the worked cases of the kernels' contracts, then 10,000 random
// inputs per kernel with n = 0 … 33 and sentinels past every array's end.
// Builds this processor cannot run are skipped with a message.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cloth_test_support.hpp"
#include "kernels/kernel_table.hpp"

namespace tavik_cloth::cloth_simd {
namespace {

using tavik_cloth::testing::build_test_name;
using tavik_cloth::testing::reference_of;

// One more than the 16 floats of a 512-bit vector, so even a whole vector stored right at an
// array's end lands in checked padding.
constexpr std::size_t kPad = 17;
// Exactly representable and far outside the ranges the generators draw from, so a stray write is
// very unlikely to look like padding.
constexpr float kSentinel = -7777.25f;
constexpr std::int32_t kIntSentinel = 0x7eadbeef;
constexpr std::uint8_t kByteSentinel = 0xa5;

// The arrays of one kernel call, each followed by kPad sentinels.
struct Arena {
  // Arrays are found by name so that an arena can be copied: the copy has its own buffers, and a
  // kernel call looks its pointers up again in whichever arena it is given. Adding another name
  // does not move existing buffers, so pointers taken while filling stay valid.
  std::map<std::string, std::vector<float>> floats;
  std::map<std::string, std::vector<std::int32_t>> ints;
  std::map<std::string, std::vector<std::uint8_t>> bytes;

  // Creates or resets an array; the overload without a size only looks one up. Calling this again
  // for the same name overwrites the contents and can invalidate earlier pointers.
  float* f(const std::string& name, std::size_t size) {
    auto& v = floats[name];
    // The live elements start as sentinels too, so an input that a test does not set holds
    // -7777.25 and not a harmless-looking zero.
    v.assign(size + kPad, kSentinel);
    return v.data();
  }
  std::int32_t* i(const std::string& name, std::size_t size) {
    auto& v = ints[name];
    v.assign(size + kPad, kIntSentinel);
    return v.data();
  }
  std::uint8_t* b(const std::string& name, std::size_t size) {
    auto& v = bytes[name];
    v.assign(size + kPad, kByteSentinel);
    return v.data();
  }
  // at() throws for an unknown name, where operator[] would quietly add an empty array and return
  // a pointer to nothing.
  float* f(const std::string& name) { return floats.at(name).data(); }
  std::int32_t* i(const std::string& name) { return ints.at(name).data(); }
  std::uint8_t* b(const std::string& name) { return bytes.at(name).data(); }
  std::size_t size(const std::string& name) const { return floats.at(name).size() - kPad; }
};

ClothVertexArrays vertices_of(Arena& a, std::int32_t n) {
  return {a.f("x"), a.f("y"), a.f("z"), a.f("px"), a.f("py"), a.f("pz"), a.f("w"), n};
}

// One kernel call on an arena; returns the kernel's result (0 when it has none).
using Call = std::function<std::int32_t(Arena&, const KernelTable&)>;

// The call must capture scalars only. A captured array pointer would still refer to the arena it
// was taken from, and the build and the reference would then work on the same memory.
struct Case {
  Arena arena;
  Call call;
};

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Walks the reference's arrays and compares them, padding included, with those of the build. The
// ASSERT macros leave only this function, so the caller has to check for a fatal failure itself.
void expect_identical(const Arena& build, const Arena& reference, const std::string& label) {
  for (const auto& [name, values] : reference.floats) {
    const auto& got = build.floats.at(name);
    for (std::size_t k = 0; k < values.size(); ++k) {
      // Compared as bit patterns because == would accept -0 for +0 and would reject two equal
      // NaNs.
      ASSERT_EQ(bits(got[k]), bits(values[k]))
          << label << ": " << name << "[" << k << "] is " << got[k] << ", the reference " << values[k];
      // Matching bits are not enough: a NaN that both sides produce still fails here.
      ASSERT_FALSE(std::isnan(got[k])) << label << ": " << name << "[" << k << "]";
    }
    for (std::size_t k = values.size() - kPad; k < values.size(); ++k) {
      // The comparison above would miss an overrun that the build and the reference share, so the
      // padding is checked against the sentinel as well.
      ASSERT_EQ(bits(got[k]), bits(kSentinel)) << label << ": wrote " << name << "[" << k << "] past the end";
    }
  }
  for (const auto& [name, values] : reference.ints) ASSERT_EQ(build.ints.at(name), values) << label << ": " << name;
  for (const auto& [name, values] : reference.bytes) {
    ASSERT_EQ(build.bytes.at(name), values) << label << ": " << name;
    // Checking the reference's padding covers the build too, as the two arrays have just been
    // found equal.
    for (std::size_t k = values.size() - kPad; k < values.size(); ++k) ASSERT_EQ(values[k], kByteSentinel);
  }
}

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  bool chance(float p) { return uniform(0.0f, 1.0f) < p; }
  // An inverse mass: a quarter pinned, some of them as -0.
  float weight() {
    // Both zeros mean pinned. The negative one compares equal to 0 but has its sign bit set, so a
    // kernel that tests the sign or the raw bits would treat it differently.
    if (chance(0.25f)) return chance(0.5f) ? -0.0f : 0.0f;
    return uniform(0.1f, 2.0f);
  }
  void unit(float* out) {
    float x, y, z, l;
    // Points outside the unit ball are drawn again so that directions are spread evenly, and those
    // within 0.1 of the centre so that the division below stays well conditioned.
    do {
      x = uniform(-1, 1), y = uniform(-1, 1), z = uniform(-1, 1);
      l = std::sqrt(x * x + y * y + z * z);
    } while (l < 0.1f || l > 1.0f);
    out[0] = x / l, out[1] = y / l, out[2] = z / l;
  }
  std::vector<std::int32_t> permutation(int n) {
    std::vector<std::int32_t> p(n);
    std::iota(p.begin(), p.end(), 0);
    std::shuffle(p.begin(), p.end(), engine_);
    return p;
  }

 private:
  std::mt19937 engine_;
};

void fill_vertices(Arena& a, Random& r, int n, float extent) {
  float* x[3] = {a.f("x", n), a.f("y", n), a.f("z", n)};
  float* p[3] = {a.f("px", n), a.f("py", n), a.f("pz", n)};
  float* w = a.f("w", n);
  for (int v = 0; v < n; ++v) {
    for (int k = 0; k < 3; ++k) {
      x[k][v] = r.uniform(-extent, extent);
      // The start position lies within 0.3 of the current one on each axis, so the kernels see
      // short movements and not unrelated points.
      p[k][v] = x[k][v] + r.uniform(-0.3f, 0.3f);
    }
    w[v] = r.weight();
  }
}

// Capsules (some of zero length) then planes, with the columns the step derives.
void fill_colliders(Arena& a, Random& r, int c) {
  std::uint8_t* shape = a.b("shape", c);
  float *p0 = a.f("p0", 3 * c), *p1 = a.f("p1", 3 * c), *radius = a.f("radius", c), *axis = a.f("axis", 3 * c),
        *length = a.f("length", c), *ortho = a.f("ortho", 3 * c);
  for (int k = 0; k < c; ++k) {
    // Each slot draws its own shape, so planes and capsules can follow each other in any order
    // within one group of vector lanes.
    const bool plane = r.chance(0.3f);
    shape[k] = plane ? 1 : 0;
    if (plane) {
      r.unit(axis + 3 * k);
      const float distance = r.uniform(-1, 1);
      for (int j = 0; j < 3; ++j) p0[3 * k + j] = p1[3 * k + j] = ortho[3 * k + j] = axis[3 * k + j];
      // Has to come after the line above, which sets p0 and p1 to the bare normal. Here both
      // become normal times distance, a point on the plane, while ortho keeps the normal.
      for (int j = 0; j < 3; ++j) p0[3 * k + j] = p1[3 * k + j] = axis[3 * k + j] * distance;
      radius[k] = 0.0f;
      length[k] = 0.0f;
      continue;
    }
    for (int j = 0; j < 3; ++j) p0[3 * k + j] = r.uniform(-1, 1);
    // A fifth of the capsules get p1 equal to p0. Their axis has length 0 and they act as spheres,
    // which takes the kernels through the case with no direction to normalise.
    const bool sphere = r.chance(0.2f);
    float d[3], l2 = 0;
    for (int j = 0; j < 3; ++j) {
      p1[3 * k + j] = sphere ? p0[3 * k + j] : r.uniform(-1, 1);
      d[j] = p1[3 * k + j] - p0[3 * k + j];
      l2 += d[j] * d[j];
    }
    radius[k] = r.uniform(0.1f, 1.0f);
    const float l = std::sqrt(l2);
    // The limit is on the squared length, so axes shorter than about 1e-6 count as points. Length
    // and axis are then 0, which avoids dividing by l, and ortho below falls back to +z.
    length[k] = l2 < 1e-12f ? 0.0f : l;
    for (int j = 0; j < 3; ++j) axis[3 * k + j] = l2 < 1e-12f ? 0.0f : d[j] / l;
    if (l2 < 1e-12f) {
      ortho[3 * k] = 0, ortho[3 * k + 1] = 0, ortho[3 * k + 2] = 1;
    } else {
      const glm::vec3 t = orthonormal_tangent({d[0] / l, d[1] / l, d[2] / l});
      ortho[3 * k] = t.x, ortho[3 * k + 1] = t.y, ortho[3 * k + 2] = t.z;
    }
  }
}

ClothColliderShapes shapes_of(Arena& a) {
  return {a.b("shape"), a.f("p0"), a.f("p1"), a.f("radius"), a.f("axis"), a.f("length"), a.f("ortho")};
}

// Contact slots with random flags and unit normals (for the projection and
// velocity kernels) or sentinel-filled (for detection, which must keep them).
void fill_contacts(Arena& a, Random& r, int n, int c, bool random) {
  // One slot for each pair of vertex and collider. The cast makes the product a size_t, and with n
  // or c at 0 only the padding is left.
  std::uint8_t* flag = a.b("flag", static_cast<std::size_t>(n) * c);
  float* point = a.f("point", 3 * static_cast<std::size_t>(n) * c);
  float* normal = a.f("normal", 3 * static_cast<std::size_t>(n) * c);
  if (!random) return;
  for (int k = 0; k < n * c; ++k) {
    // Flags 1 to 3 all occur, so a kernel that tests for exactly 1 would differ from one that
    // tests for non-zero.
    flag[k] = r.chance(0.4f) ? static_cast<std::uint8_t>(r.integer(1, 3)) : 0;
    for (int j = 0; j < 3; ++j) point[3 * k + j] = r.uniform(-1, 1);
    r.unit(normal + 3 * k);
  }
}

ClothColliderContacts contacts_of(Arena& a, int c) { return {a.b("flag"), a.f("point"), a.f("normal"), c}; }

// Batches of constraints over distinct vertices: `arity` vertices each.
std::vector<std::int32_t> fill_batches(Arena& a, Random& r, int n, int arity,
                                       std::vector<std::vector<std::int32_t>>& v) {
  // Holds one entry more than there are batches. The leading 0 is there even when n is too small
  // for a single constraint, so size() - 1 below gives 0 batches and does not wrap.
  std::vector<std::int32_t> offsets{0};
  if (n < arity) return offsets;
  const int batches = r.integer(1, 3);
  for (int b = 0; b < batches; ++b) {
    // A new permutation for each batch, cut into groups of arity, keeps vertices distinct within a
    // batch while batches may share them. With n = 9 and arity 4 at most two constraints fit, on
    // order[0..3] and order[4..7].
    const auto order = r.permutation(n);
    // A count of 0 is allowed and gives an empty batch, seen as two equal neighbouring offsets.
    const int count = r.integer(0, n / arity);
    for (int e = 0; e < count; ++e) {
      for (int m = 0; m < arity; ++m) v[m].push_back(order[arity * e + m]);
    }
    offsets.push_back(offsets.back() + count);
  }
  (void)a;
  return offsets;
}

std::int32_t* copy_ints(Arena& a, const std::string& name, const std::vector<std::int32_t>& values) {
  std::int32_t* out = a.i(name, values.size());
  std::copy(values.begin(), values.end(), out);
  return out;
}

Case predict_case(Random& r, int n) {
  Case c;
  fill_vertices(c.arena, r, n, 2.0f);
  float* velocity = c.arena.f("velocity", 3 * n);
  for (int k = 0; k < 3 * n; ++k) velocity[k] = r.uniform(-2, 2);
  float* accel = c.arena.f("accel", 3);
  for (int k = 0; k < 3; ++k) accel[k] = r.uniform(-10, 10);
  const float h = r.uniform(0.001f, 0.05f);
  // n and h are copied, while the arrays are fetched from the arena passed in. That lets one Case
  // run on two copies.
  c.call = [n, h](Arena& a, const KernelTable& t) {
    t.predict_positions(vertices_of(a, n), a.f("velocity"), a.f("accel"), h);
    return 0;
  };
  return c;
}

Case detect_case(Random& r, int n) {
  Case c;
  fill_vertices(c.arena, r, n, 1.5f);
  const int colliders = r.integer(0, 3);
  fill_colliders(c.arena, r, colliders);
  // Leaves the slots full of sentinels. The later comparison then shows if a build writes a slot
  // that the reference left alone.
  fill_contacts(c.arena, r, n, colliders, false);
  c.call = [n, colliders](Arena& a, const KernelTable& t) {
    return t.detect_collider_contacts(vertices_of(a, n), shapes_of(a), contacts_of(a, colliders));
  };
  return c;
}

Case distance_case(Random& r, int n) {
  Case c;
  Arena& a = c.arena;
  fill_vertices(a, r, n, 2.0f);
  std::vector<std::vector<std::int32_t>> v(2);
  const auto offsets = fill_batches(a, r, n, 2, v);
  const std::size_t m = v[0].size();
  copy_ints(a, "a", v[0]);
  copy_ints(a, "b", v[1]);
  copy_ints(a, "offsets", offsets);
  float *wa = a.f("wa", m), *wb = a.f("wb", m), *rest = a.f("rest", m), *lambda = a.f("lambda", m);
  for (std::size_t e = 0; e < m; ++e) {
    // The weights belong to the constraint and are drawn apart from the vertices' w. The commas
    // run left to right, so the random sequence is the same on each run.
    wa[e] = r.weight(), wb[e] = r.weight(), rest[e] = r.uniform(0.1f, 2.0f), lambda[e] = r.uniform(-0.1f, 0.1f);
  }
  // Alpha and gamma are each exactly 0 in about half the cases, so the undamped, fully stiff solve
  // is tested as often as the general one.
  const float alpha = r.chance(0.5f) ? 0.0f : r.uniform(0, 0.1f);
  const float gamma = r.chance(0.5f) ? 0.0f : r.uniform(0, 0.5f);
  const auto batches = static_cast<std::int32_t>(offsets.size() - 1);
  c.call = [n, alpha, gamma, batches](Arena& a, const KernelTable& t) {
    t.solve_distance_constraints(
        vertices_of(a, n),
        {a.i("a"), a.i("b"), a.f("wa"), a.f("wb"), a.f("rest"), a.f("lambda"), a.i("offsets"), batches}, alpha, gamma);
    return 0;
  };
  return c;
}

Case bending_case(Random& r, int n) {
  Case c;
  Arena& a = c.arena;
  fill_vertices(a, r, n, 1.0f);
  std::vector<std::vector<std::int32_t>> v(4);
  const auto offsets = fill_batches(a, r, n, 4, v);
  const std::size_t m = v[0].size();
  for (int k = 0; k < 4; ++k) {
    copy_ints(a, "i" + std::to_string(k), v[k]);
    float* w = a.f("w" + std::to_string(k), m);
    float* coeff = a.f("k" + std::to_string(k), m);
    // The coefficients are random and not derived from a rest shape. That is enough here, since
    // the build only has to agree with the reference.
    for (std::size_t e = 0; e < m; ++e) w[e] = r.weight(), coeff[e] = r.uniform(-2, 2);
  }
  copy_ints(a, "offsets", offsets);
  float *rest = a.f("rest", m), *lambda = a.f("lambda", m);
  for (std::size_t e = 0; e < m; ++e) rest[e] = r.uniform(0, 2), lambda[e] = r.uniform(-0.1f, 0.1f);
  const float alpha = r.chance(0.5f) ? 0.0f : r.uniform(0, 0.1f);
  const float gamma = r.chance(0.5f) ? 0.0f : r.uniform(0, 1);
  const auto batches = static_cast<std::int32_t>(offsets.size() - 1);
  c.call = [n, alpha, gamma, batches](Arena& a, const KernelTable& t) {
    t.solve_bending_constraints(
        vertices_of(a, n),
        {a.i("i0"), a.i("i1"), a.i("i2"), a.i("i3"), a.f("w0"), a.f("w1"), a.f("w2"), a.f("w3"), a.f("k0"), a.f("k1"),
         a.f("k2"), a.f("k3"), a.f("rest"), a.f("lambda"), a.i("offsets"), batches},
        alpha, gamma);
    return 0;
  };
  return c;
}

Case tether_case(Random& r, int n) {
  Case c;
  Arena& a = c.arena;
  fill_vertices(a, r, n, 2.0f);
  // Tethered vertices and anchors are disjoint; slots packed, ascending by rest.
  const auto order = r.permutation(n);
  const int tethered = n / 2;
  const int slots = r.integer(1, 4);
  // Keeping anchors out of the tethered half means that no vertex is pulled towards one that moves
  // in the same call, so the result cannot depend on how many vertices are handled at once.
  std::vector<std::int32_t> vertices(order.begin(), order.begin() + tethered);
  std::sort(vertices.begin(), vertices.end());
  // Stored slot by slot, so one slot of neighbouring vertices is contiguous: with 3 tethered
  // vertices, slot 1 of the third is at 1 * 3 + 2 = 5. An anchor of -1 marks an unused slot.
  std::vector<std::int32_t> anchors(static_cast<std::size_t>(tethered) * slots, -1);
  std::vector<float> rest(anchors.size(), 0.0f);
  for (int e = 0; e < tethered; ++e) {
    // The loop body runs only when tethered is at least 1, hence n at least 2, so at least one
    // anchor exists and the range is valid.
    const int filled = r.integer(1, std::min(slots, n - tethered));
    float length = r.uniform(0.1f, 1.0f);
    for (int s = 0; s < filled; ++s) {
      anchors[s * tethered + e] = order[tethered + r.integer(0, n - tethered - 1)];
      rest[s * tethered + e] = length;
      // Leaves the length unchanged about 30 percent of the time to create ties, and otherwise
      // grows it by up to 10 percent, which keeps the slots ascending.
      length *= r.chance(0.3f) ? 1.0f : r.uniform(1.0f, 1.1f);
    }
  }
  copy_ints(a, "vertices", vertices);
  copy_ints(a, "anchors", anchors);
  float* rest_out = a.f("rest", rest.size());
  std::copy(rest.begin(), rest.end(), rest_out);
  const float slack = r.uniform(1.0f, 1.5f), far = r.uniform(0, 1);
  c.call = [n, tethered, slots, slack, far](Arena& a, const KernelTable& t) {
    t.solve_tethers(vertices_of(a, n), {a.i("vertices"), a.i("anchors"), a.f("rest"), tethered, slots}, slack, far,
                    0.03f);
    return 0;
  };
  return c;
}

Case project_case(Random& r, int n) {
  Case c;
  fill_vertices(c.arena, r, n, 1.5f);
  const int colliders = r.integer(0, 3);
  fill_colliders(c.arena, r, colliders);
  // Flags and normals are random and need not fit the geometry, so the projection meets
  // combinations that detection would rarely give.
  fill_contacts(c.arena, r, n, colliders, true);
  c.call = [n, colliders](Arena& a, const KernelTable& t) {
    t.project_collider_contacts(vertices_of(a, n), shapes_of(a), contacts_of(a, colliders));
    return 0;
  };
  return c;
}

Case self_contact_case(Random& r, int n) {
  Case c;
  Arena& a = c.arena;
  fill_vertices(a, r, n, 0.3f);
  for (const char* axis : {"x", "y", "z"}) {
    // The snapshot starts equal to the positions but is an array of its own, because the kernel is
    // given both and writes to x, y and z.
    float* snapshot = a.f(std::string("s") + axis, n);
    std::copy(a.f(axis), a.f(axis) + n, snapshot);
  }
  // Each contact takes the first four entries of a permutation, so fewer than four vertices means
  // no contacts at all.
  const int contacts = n >= 4 ? r.integer(0, 12) : 0;
  std::uint8_t* type = a.b("type", contacts);
  std::vector<std::vector<std::int32_t>> lists(n);
  std::int32_t* vertex[4];
  for (int k = 0; k < 4; ++k) vertex[k] = a.i("v" + std::to_string(k), contacts);
  float* data[6];
  for (int k = 0; k < 6; ++k) data[k] = a.f("d" + std::to_string(k), contacts);
  for (int e = 0; e < contacts; ++e) {
    const int kind = r.integer(0, 3);
    type[e] = static_cast<std::uint8_t>(kind);
    const auto order = r.permutation(n);
    // A vertex pair has only two vertices. Its other two slots repeat the first, so code that
    // loads all four indices still reads a valid vertex.
    for (int k = 0; k < 4; ++k) vertex[k][e] = kind == 0 && k >= 2 ? order[0] : order[k];
    // The filler slots of a pair stay out of the lists; otherwise its first vertex would list the
    // same contact three times.
    const int listed = kind == 0 ? 2 : 4;
    for (int k = 0; k < listed; ++k) lists[vertex[k][e]].push_back(e);
    float u[3];
    r.unit(u);
    data[0][e] = u[0], data[1][e] = u[1], data[2][e] = u[2];
    // Only kind 2, the edge pair, has parameters along its edges; the other kinds get 0.
    data[3][e] = kind == 2 ? r.uniform(0, 1) : 0.0f;
    data[4][e] = kind == 2 ? r.uniform(0, 1) : 0.0f;
    data[5][e] = r.uniform(0.05f, 0.5f);
  }
  // Flattens the lists: the contacts of vertex v are entries[offsets[v]] up to entries[offsets[v +
  // 1]], and a vertex without contacts has two equal offsets.
  std::vector<std::int32_t> offsets{0}, entries;
  for (const auto& list : lists) {
    entries.insert(entries.end(), list.begin(), list.end());
    offsets.push_back(static_cast<std::int32_t>(entries.size()));
  }
  if (n == 0) offsets = {0};
  copy_ints(a, "offsets", offsets);
  copy_ints(a, "entries", entries);
  const float stiffness = r.uniform(0, 1);
  c.call = [n, stiffness](Arena& a, const KernelTable& t) {
    t.solve_self_contacts(vertices_of(a, n), {a.f("sx"), a.f("sy"), a.f("sz")},
                          {a.b("type"), a.i("v0"), a.i("v1"), a.i("v2"), a.i("v3"), a.f("d0"), a.f("d1"), a.f("d2"),
                           a.f("d3"), a.f("d4"), a.f("d5"), a.i("entries"), a.i("offsets")},
                          1.0f, stiffness);
    return 0;
  };
  return c;
}

Case velocity_case(Random& r, int n) {
  Case c;
  fill_vertices(c.arena, r, n, 2.0f);
  const int colliders = r.integer(0, 3);
  fill_contacts(c.arena, r, n, colliders, true);
  float* velocity = c.arena.f("velocity", 3 * n);
  for (int k = 0; k < 3 * n; ++k) velocity[k] = r.uniform(-2, 2);
  // A tenth of the cases use a factor of exactly 0, which removes all the motion taken from the
  // positions.
  const float damp = r.chance(0.1f) ? 0.0f : r.uniform(0, 100), friction = r.uniform(0, 1);
  c.call = [n, colliders, damp, friction](Arena& a, const KernelTable& t) {
    t.update_velocities(vertices_of(a, n), a.f("velocity"), contacts_of(a, colliders), damp, friction);
    return 0;
  };
  return c;
}

struct Generator {
  const char* kernel;
  Case (*make)(Random&, int);
};
// A kernel is covered by the random test only if it has a row here. The name is just a label in
// failure messages.
const Generator kGenerators[] = {
    {"predict_positions", predict_case},
    {"detect_collider_contacts", detect_case},
    {"solve_distance_constraints", distance_case},
    {"solve_bending_constraints", bending_case},
    {"solve_tethers", tether_case},
    {"project_collider_contacts", project_case},
    {"solve_self_contacts", self_contact_case},
    {"update_velocities", velocity_case},
};

class KernelBuildTest : public ::testing::TestWithParam<KernelBuild> {
 protected:
  // Skipping in SetUp keeps the test body from running, so no instruction the processor lacks is
  // executed.
  void SetUp() override { TAVIK_CLOTH_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const KernelTable& build() const { return table_of(GetParam()); }
  // The reference is chosen to match the build's rounding, since fused and separate multiply-adds
  // can differ in the last bit.
  const KernelTable& reference() const { return table_of(reference_of(GetParam())); }
};

TEST_P(KernelBuildTest, RandomInputsMatchTheReferenceBitForBit) {
  for (const Generator& generator : kGenerators) {
    // A new generator for each kernel, so changing how one draws its inputs leaves the others'
    // cases as they were. Case k still depends on all the earlier cases of its kernel.
    Random random(0xc10f + static_cast<std::uint32_t>(GetParam()));
    const int cases = tavik_cloth::testing::kInstrumented ? 1'000 : 10'000;
    for (int k = 0; k < cases; ++k) {
      // Runs through 0 to 33, which gives every remainder for 4, 8 and 16 lanes, and two full
      // 16-lane vectors plus one element at 33.
      const int n = k % 34;
      Case c = generator.make(random, n);
      // Both copies are made before either call, because the kernels write their results over
      // their inputs.
      Arena ours = c.arena, theirs = c.arena;
      const std::int32_t result = c.call(ours, build());
      const std::int32_t expected = c.call(theirs, reference());
      const std::string label =
          std::string(generator.kernel) + " case " + std::to_string(k) + " n " + std::to_string(n);
      ASSERT_EQ(result, expected) << label;
      expect_identical(ours, theirs, label);
      // Without this the loop would go on after a mismatch and repeat similar failures for
      // thousands of cases.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A one-vertex arena at (x, y, z) with start position p and inverse mass w.
Arena single_vertex(glm::vec3 x, glm::vec3 p, float w) {
  Arena a;
  a.f("x", 1)[0] = x.x, a.f("y", 1)[0] = x.y, a.f("z", 1)[0] = x.z;
  a.f("px", 1)[0] = p.x, a.f("py", 1)[0] = p.y, a.f("pz", 1)[0] = p.z;
  a.f("w", 1)[0] = w;
  return a;
}
glm::vec3 position(Arena& a, int v) { return {a.f("x")[v], a.f("y")[v], a.f("z")[v]}; }

// The worked cases of the kernels' contracts, on the build and on its reference.
TEST_P(KernelBuildTest, WorkedCases) {
  // The random test proves only that build and reference agree. Running both against worked
  // numbers also catches an error they share.
  for (const KernelTable* t : {&build(), &reference()}) {
    {  // A free vertex at rest under gravity for 0.01 s; a pinned one keeps still.
      Arena a;
      float* x[3] = {a.f("x", 2), a.f("y", 2), a.f("z", 2)};
      for (auto* axis : x) axis[0] = axis[1] = 0.0f;
      a.f("px", 2), a.f("py", 2), a.f("pz", 2);
      float* w = a.f("w", 2);
      w[0] = 1.0f, w[1] = -0.0f;
      float* velocity = a.f("velocity", 6);
      std::fill(velocity, velocity + 6, 0.0f);
      // The pinned vertex starts with a velocity, so the 0 expected below shows that the kernel
      // clears it and does not merely leave it alone.
      velocity[3] = 5.0f;
      const float g[3] = {0.0f, -9.81f, 0.0f};
      t->predict_positions(vertices_of(a, 2), velocity, g, 0.01f);
      EXPECT_FLOAT_EQ(velocity[1], -0.0981f);
      // The position uses the velocity just updated: -9.81 * 0.01 = -0.0981, and that times 0.01
      // is -0.000981. With the old velocity the vertex would not have moved.
      EXPECT_FLOAT_EQ(x[1][0], -0.000981f);
      EXPECT_EQ(velocity[3], 0.0f);
      EXPECT_EQ(x[1][1], 0.0f);
    }
    {  // Swept through a capsule along z from (-2, 0, 0) to (2, 0, 0).
      // Both ends of the path lie outside the radius of 0.5, so a test of the end position alone
      // would find nothing. The path is 4 long and meets the surface after 1.5.
      Arena a = single_vertex({2, 0, 0}, {-2, 0, 0}, 1.0f);
      *a.b("shape", 1) = 0;
      std::copy_n(std::array{0.0f, 0.0f, -1.0f}.data(), 3, a.f("p0", 3));
      std::copy_n(std::array{0.0f, 0.0f, 1.0f}.data(), 3, a.f("p1", 3));
      *a.f("radius", 1) = 0.5f;
      std::copy_n(std::array{0.0f, 0.0f, 1.0f}.data(), 3, a.f("axis", 3));
      *a.f("length", 1) = 2.0f;
      std::copy_n(std::array{0.0f, 1.0f, 0.0f}.data(), 3, a.f("ortho", 3));
      a.b("flag", 1), a.f("point", 3), a.f("normal", 3);
      EXPECT_EQ(t->detect_collider_contacts(vertices_of(a, 1), shapes_of(a), contacts_of(a, 1)), 1);
      EXPECT_EQ(a.b("flag")[0], 1);
      EXPECT_FLOAT_EQ(a.f("point")[0], -0.5f);  // g = 0.375 of the way
      EXPECT_FLOAT_EQ(a.f("normal")[0], -1.0f);
      // Needs the contact that detection has just written: the vertex goes from x = 2 back to the
      // contact plane at x = -0.5, the side it came from.
      t->project_collider_contacts(vertices_of(a, 1), shapes_of(a), contacts_of(a, 1));
      EXPECT_FLOAT_EQ(position(a, 0).x, -0.5f);
    }
    {  // Capsule (0,0,0)-(2,0,0), radius 1: a flagged vertex behind the contact plane.
      Arena a = single_vertex({1, -3, 0}, {1, -3, 0}, 1.0f);
      *a.b("shape", 1) = 0;
      std::fill_n(a.f("p0", 3), 3, 0.0f);
      std::copy_n(std::array{2.0f, 0.0f, 0.0f}.data(), 3, a.f("p1", 3));
      *a.f("radius", 1) = 1.0f;
      std::copy_n(std::array{1.0f, 0.0f, 0.0f}.data(), 3, a.f("axis", 3));
      *a.f("length", 1) = 2.0f;
      std::copy_n(std::array{0.0f, 1.0f, 0.0f}.data(), 3, a.f("ortho", 3));
      *a.b("flag", 1) = 1;
      std::copy_n(std::array{1.0f, 1.0f, 0.0f}.data(), 3, a.f("point", 3));
      std::copy_n(std::array{0.0f, 1.0f, 0.0f}.data(), 3, a.f("normal", 3));
      t->project_collider_contacts(vertices_of(a, 1), shapes_of(a), contacts_of(a, 1));
      // At 3 from the axis the vertex is well outside the capsule, so only the stored contact can
      // move it. It is 4 below the plane y = 1 and is lifted by exactly that.
      EXPECT_EQ(position(a, 0), glm::vec3(1, 1, 0));
    }
    for (const float wa : {1.0f, 0.0f}) {  // One distance constraint of rest 1 between (0,0,0) and (2,0,0).
      Arena a;
      float* x = a.f("x", 2);
      x[0] = 0, x[1] = 2;
      std::fill_n(a.f("y", 2), 2, 0.0f), std::fill_n(a.f("z", 2), 2, 0.0f);
      a.f("px", 2), a.f("py", 2), a.f("pz", 2), a.f("w", 2);
      const std::int32_t ia = 0, ib = 1, offsets[2] = {0, 1};
      const float wb = 1.0f, rest = 1.0f;
      float lambda = 0.0f;
      // The vertices' own w still holds sentinels, so the expected values can only come from wa
      // and wb. The length is 2 for a rest of 1: equal weights move each end 0.5 with lambda -1/2,
      // while wa = 0 moves the second end by 1 with lambda -1.
      t->solve_distance_constraints(vertices_of(a, 2), {&ia, &ib, &wa, &wb, &rest, &lambda, offsets, 1}, 0.0f, 0.0f);
      EXPECT_FLOAT_EQ(x[0], wa == 1.0f ? 0.5f : 0.0f);
      EXPECT_FLOAT_EQ(x[1], wa == 1.0f ? 1.5f : 1.0f);
      EXPECT_FLOAT_EQ(lambda, wa == 1.0f ? -0.5f : -1.0f);
    }
    {  // Bending: coefficients (1, 1, -1, -1), p0 = p1 = (0,0,1), p2 = p3 = 0.
      Arena a;
      std::fill_n(a.f("x", 4), 4, 0.0f), std::fill_n(a.f("y", 4), 4, 0.0f);
      float* z = a.f("z", 4);
      z[0] = z[1] = 1, z[2] = z[3] = 0;
      a.f("px", 4), a.f("py", 4), a.f("pz", 4), a.f("w", 4);
      const std::int32_t i[4] = {0, 1, 2, 3}, offsets[2] = {0, 1};
      const float one = 1.0f, minus = -1.0f, rest = 0.0f;
      float lambda = 0.0f;
      t->solve_bending_constraints(
          vertices_of(a, 4),
          {&i[0], &i[1], &i[2], &i[3], &one, &one, &one, &one, &one, &one, &minus, &minus, &rest, &lambda, offsets, 1},
          0.0f, 0.0f);
      // The weighted sum of positions is 2 along z, so the energy is 2 * 2 / 2 = 2. Each gradient
      // has length 2 and their squares add up to 16, which gives lambda = -2/16 and moves each
      // vertex by 0.25.
      EXPECT_FLOAT_EQ(lambda, -0.125f);
      EXPECT_FLOAT_EQ(z[0], 0.75f);
      EXPECT_FLOAT_EQ(z[3], 0.25f);
    }
    for (const float distance : {1.1f, 1.5f}) {  // A tether of rest 1 with slack 1.2.
      Arena a;
      float* x = a.f("x", 2);
      x[0] = distance, x[1] = 0;
      std::fill_n(a.f("y", 2), 2, 0.0f), std::fill_n(a.f("z", 2), 2, 0.0f);
      a.f("px", 2), a.f("py", 2), a.f("pz", 2);
      float* w = a.f("w", 2);
      w[0] = 1, w[1] = 0;
      const std::int32_t vertex = 0, anchor = 1;
      const float rest = 1.0f;
      t->solve_tethers(vertices_of(a, 2), {&vertex, &anchor, &rest, 1, 1}, 1.2f, 0.5f, 0.03f);
      // The tether may stretch to 1 * 1.2. A distance of 1.1 is within that and stays untouched;
      // 1.5 is pulled back to 1.2, all of it by vertex 0 because the anchor has weight 0.
      EXPECT_FLOAT_EQ(x[0], distance == 1.1f ? 1.1f : 1.2f);
    }
    for (const float velocity_keep : {1.0f}) {  // One contact, friction 0.25, v = (2, -3, 1).
      Arena a = single_vertex({0.02f, -0.03f, 0.01f}, {0, 0, 0}, 1.0f);
      *a.b("flag", 1) = 2;
      a.f("point", 3);
      std::copy_n(std::array{0.0f, 1.0f, 0.0f}.data(), 3, a.f("normal", 3));
      float* velocity = a.f("velocity", 3);
      // The velocity array still holds sentinels, so the result must come from the positions:
      // (0.02, -0.03, 0.01) times 100 is (2, -3, 1). The contact removes the -3 along its normal,
      // and friction scales the rest by 1 - 0.25 to (1.5, 0, 0.75).
      t->update_velocities(vertices_of(a, 1), velocity, contacts_of(a, 1), 100.0f * velocity_keep, 0.25f);
      EXPECT_NEAR(velocity[0], 1.5f, 1e-5f);
      EXPECT_EQ(velocity[1], 0.0f);
      EXPECT_NEAR(velocity[2], 0.75f, 1e-5f);
    }
  }
}

// The self-contact kernel's worked cases: (positions, contact, expected moves).
struct SelfContactCase {
  const char* name;
  std::uint8_t type;
  std::vector<glm::vec3> positions;
  std::vector<float> weights;
  std::array<std::int32_t, 4> vertices;
  glm::vec3 normal;
  // a and b are the parameters along the two edges and are used by the edge case only. Separation
  // is the distance the contact should reach along its normal.
  float a = 0.0f, b = 0.0f, separation = 0.0f, stiffness = 1.0f;
  int extra_contacts_of_vertex1 = 0;  // further (inactive) candidates in vertex 1's list
  std::vector<glm::vec3> expected;
};

TEST_P(KernelBuildTest, SelfContactWorkedCases) {
  // The pair is 0.2 apart and should be 0.5, so 0.3 is missing: 0.15 for each end, half that at
  // stiffness 0.5, or all of it for the free end when the other is pinned. With three contacts at
  // vertex 1, both ends move 0.15 / 3 = 0.05. For the triangle, 0.2 is missing and the squares of
  // 1, -1.4, 0.2 and 0.2 add up to 3.04. For the edges, four factors of 0.5 give a sum of 1, so
  // each vertex moves 0.1.
  const std::vector<SelfContactCase> cases = {
      {"vertex pair",
       0,
       {{0.2f, 0, 0}, {0, 0, 0}},
       {1, 1},
       {0, 1, 0, 0},
       {1, 0, 0},
       0,
       0,
       0.5f,
       1.0f,
       0,
       {{0.35f, 0, 0}, {-0.15f, 0, 0}}},
      {"vertex pair, half stiffness",
       0,
       {{0.2f, 0, 0}, {0, 0, 0}},
       {1, 1},
       {0, 1, 0, 0},
       {1, 0, 0},
       0,
       0,
       0.5f,
       0.5f,
       0,
       {{0.275f, 0, 0}, {-0.075f, 0, 0}}},
      {"vertex pair, one pinned",
       0,
       {{0.2f, 0, 0}, {0, 0, 0}},
       {1, 0},
       {0, 1, 0, 0},
       {1, 0, 0},
       0,
       0,
       0.5f,
       1.0f,
       0,
       {{0.5f, 0, 0}, {0, 0, 0}}},
      {"vertex pair, K = 3",
       0,
       {{0.2f, 0, 0}, {0, 0, 0}},
       {1, 1},
       {0, 1, 0, 0},
       {1, 0, 0},
       0,
       0,
       0.5f,
       1.0f,
       2,
       {{0.25f, 0, 0}, {-0.05f, 0, 0}}},
      {"vertex against a flipped triangle",
       1,
       {{0.2f, 0.1f, 0.2f}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
       {1, 1, 1, 1},
       {0, 1, 2, 3},
       {0, 1, 0},
       0,
       0,
       0.3f,
       1.0f,
       0,
       {{0.2f, 0.1f + 0.2f / 3.04f, 0.2f},
        {0, -1.4f * 0.2f / 3.04f, 0},
        {1, 0.2f * 0.2f / 3.04f, 0},
        {0, 0.2f * 0.2f / 3.04f, 1}}},
      {"edges",
       2,
       {{-1, 0, 0}, {1, 0, 0}, {0, 0.1f, -1}, {0, 0.1f, 1}},
       {1, 1, 1, 1},
       {0, 1, 2, 3},
       {0, 1, 0},
       0.5f,
       0.5f,
       0.3f,
       1.0f,
       0,
       {{-1, -0.1f, 0}, {1, -0.1f, 0}, {0, 0.2f, -1}, {0, 0.2f, 1}}},
  };
  for (const KernelTable* t : {&build(), &reference()}) {
    for (const auto& c : cases) {
      // Extra contacts need a partner for vertex 1, so one more vertex is added at index n - 1.
      const int n = static_cast<int>(c.positions.size()) + (c.extra_contacts_of_vertex1 > 0 ? 1 : 0);
      Arena a;
      float* x[3] = {a.f("x", n), a.f("y", n), a.f("z", n)};
      float* s[3] = {a.f("sx", n), a.f("sy", n), a.f("sz", n)};
      a.f("px", n), a.f("py", n), a.f("pz", n);
      float* w = a.f("w", n);
      for (int v = 0; v < n; ++v) {
        const glm::vec3 p = v < static_cast<int>(c.positions.size()) ? c.positions[v] : glm::vec3(5, 5, 5);
        for (int k = 0; k < 3; ++k) x[k][v] = s[k][v] = p[k];
        w[v] = v < static_cast<int>(c.weights.size()) ? c.weights[v] : 1.0f;
      }
      // Contact 0 is the case; the extra ones pair vertex 1 with a far vertex and never act.
      const int contacts = 1 + c.extra_contacts_of_vertex1;
      std::uint8_t* type = a.b("type", contacts);
      std::int32_t* vertex[4];
      for (int k = 0; k < 4; ++k) vertex[k] = a.i("v" + std::to_string(k), contacts);
      float* d[6];
      for (int k = 0; k < 6; ++k) d[k] = a.f("d" + std::to_string(k), contacts);
      std::vector<std::vector<std::int32_t>> lists(n);
      for (int e = 0; e < contacts; ++e) {
        const bool extra = e > 0;
        type[e] = extra ? 0 : c.type;
        const std::array<std::int32_t, 4> v = extra ? std::array<std::int32_t, 4>{1, n - 1, 1, 1} : c.vertices;
        for (int k = 0; k < 4; ++k) vertex[k][e] = v[k];
        // From the far vertex at (5, 5, 5) to vertex 1 the offset along (-1, 0, 0) is +5, well
        // above the separation of 0, so the extra contacts push nothing.
        const glm::vec3 u = extra ? glm::vec3(-1, 0, 0) : c.normal;
        d[0][e] = u.x, d[1][e] = u.y, d[2][e] = u.z, d[3][e] = c.a, d[4][e] = c.b;
        d[5][e] = extra ? 0.0f : c.separation;
        // The extra contacts are listed although they do not act, because vertex 1's list length
        // is what raises its count to 3 in the K = 3 case.
        for (int k = 0; k < (type[e] == 0 ? 2 : 4); ++k) lists[v[k]].push_back(e);
      }
      std::vector<std::int32_t> offsets{0}, entries;
      for (const auto& list : lists) {
        entries.insert(entries.end(), list.begin(), list.end());
        offsets.push_back(static_cast<std::int32_t>(entries.size()));
      }
      copy_ints(a, "offsets", offsets);
      copy_ints(a, "entries", entries);
      t->solve_self_contacts(vertices_of(a, n), {s[0], s[1], s[2]},
                             {type, vertex[0], vertex[1], vertex[2], vertex[3], d[0], d[1], d[2], d[3], d[4], d[5],
                              a.i("entries"), a.i("offsets")},
                             1.0f, c.stiffness);
      for (std::size_t v = 0; v < c.expected.size(); ++v) {
        // A tolerance is used because the builds do not all round alike and the expected values
        // are themselves rounded.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k][v], c.expected[v][k], 1e-5f) << c.name << " vertex " << v;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, KernelBuildTest, ::testing::ValuesIn(tavik_cloth::testing::simd_builds()),
                         build_test_name);

}  // namespace
}  // namespace tavik_cloth::cloth_simd
