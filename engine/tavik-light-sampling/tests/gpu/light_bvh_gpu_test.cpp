// The light BVH built on lavapipe over small sets of emissive triangles,
// against a CPU build of the same tree from the same lights: every node's
// children, parents and child bounds, the whole tree's bounds, every light
// reachable once, every stable id found in the hash table. Then a shading
// point's pdf over the lights sums to 1, matches the CPU tree's pdf, and
// 2^18 samples drawn through the tree follow it (chi-square); drawn by power
// alone, each light's chance is its triangle weight's share.
#include "tavik_light_sampling/light_bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numeric>

#include "gpu/sample_shader.hpp"
#include "gpu/triangle_lights.hpp"
#include "tavik_light_sampling/cdf_shared.hpp"
#include "tavik_light_sampling/pass_names.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_light_sampling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
using testing_lights::Triangle;

// Set in a child word that names a leaf position, as in 0x80000003 for leaf 3; when clear, the
// word names an inner node. kNone has this bit set too, so a child word must be compared with
// kNone before the bit is tested.
constexpr std::uint32_t kLeafBit = 0x80000000u;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// As the checks below read a record, words 0-11 are child 0's bounds, 12-23 child 1's, 24 and 25
// the child words, 26 the inner node's parent, 27 the parent of the leaf at this position and 29
// that leaf's light. Inner node k and leaf k share record k; record b, after the leaves, starts
// with the whole tree's bounds.
constexpr std::uint32_t kNodeWords = 30;
constexpr float kLightBvhPi = 3.14159265358979f;

using LightBvhVec3 = std::array<float, 3>;

// A box, a cone of facing directions (axis and half-angle spread), the further angle over which
// emission falls off, and the summed power. The default has zero power, which merge and importance
// treat as absent.
struct Bounds {
  LightBvhVec3 lo{}, hi{}, axis{0, 0, 1};
  float spread = 0, falloff = 0, power = 0;
};

float dot(const LightBvhVec3& a, const LightBvhVec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
LightBvhVec3 sub(const LightBvhVec3& a, const LightBvhVec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
LightBvhVec3 scale(const LightBvhVec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
LightBvhVec3 add(const LightBvhVec3& a, const LightBvhVec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
LightBvhVec3 normalize(const LightBvhVec3& a) { return scale(a, 1.0f / std::sqrt(dot(a, a))); }
LightBvhVec3 cross(const LightBvhVec3& a, const LightBvhVec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Bounds leaf_bounds(const Triangle& t) {
  Bounds b;
  const LightBvhVec3 v1 = add(t.v0, t.edge1);
  const LightBvhVec3 v2 = add(t.v0, t.edge2);
  for (int k = 0; k < 3; ++k) {
    b.lo[k] = std::min({t.v0[k], v1[k], v2[k]});
    b.hi[k] = std::max({t.v0[k], v1[k], v2[k]});
  }
  const LightBvhVec3 n = cross(t.edge1, t.edge2);
  const float length = std::sqrt(dot(n, n));
  // A triangle of zero area has no normal, so dividing by its length has to be avoided.
  b.axis = length > 0 ? scale(n, 1.0f / length) : LightBvhVec3{0, 0, 1};
  b.spread = kLightBvhPi;  // two-sided: the normal and its opposite
  b.falloff = kLightBvhPi / 2;
  b.power = static_cast<float>(testing_lights::weight_of(t));
  return b;
}

// The cone holding both cones; bounds without power take no part.
Bounds merge(Bounds a, Bounds b) {
  // With no power on either side the second argument comes back, box included. The choice matters
  // because the dark cases still compare boxes with the GPU's exactly.
  if (!(b.power > 0)) return a.power > 0 ? a : b;
  if (!(a.power > 0)) return b;
  Bounds u;
  for (int k = 0; k < 3; ++k) {
    u.lo[k] = std::min(a.lo[k], b.lo[k]);
    u.hi[k] = std::max(a.hi[k], b.hi[k]);
  }
  u.power = a.power + b.power;
  u.falloff = std::max(a.falloff, b.falloff);
  // Keeps the wider cone in a, so that only b can stick out of it. On equal spreads nothing is
  // swapped, which fixes the axis: with each leaf's spread at pi, a merged node takes the axis of
  // its first child that has power.
  if (b.spread > a.spread) std::swap(a, b);
  const float between = std::acos(std::clamp(dot(a.axis, b.axis), -1.0f, 1.0f));
  u.axis = a.axis;
  u.spread = a.spread;
  // Grows the cone only when b reaches past a. With spreads 0.5 and 0.3 and axes 1.0 apart, the
  // union runs from -0.5 to 1.3 measured from a's axis, so the new spread is 0.9 and the axis
  // turns by 0.9 - 0.5 = 0.4 towards b.
  if (std::min(between + b.spread, kLightBvhPi) > a.spread) {
    const float spread = (a.spread + between + b.spread) * 0.5f;
    if (spread >= kLightBvhPi) {
      u.spread = kLightBvhPi;
    } else {
      const float turn = spread - a.spread;
      // The part of b's axis at right angles to a's gives the direction of the turn.
      const LightBvhVec3 across = sub(b.axis, scale(a.axis, dot(a.axis, b.axis)));
      const LightBvhVec3 towards =
          dot(across, across) > 1e-12f ? normalize(across) : normalize(cross(a.axis, LightBvhVec3{1, 0, 0}));
      u.axis = normalize(add(scale(a.axis, std::cos(turn)), scale(towards, std::sin(turn))));
      u.spread = spread;
    }
  }
  return u;
}

// Power times the cosine of the angle left between the point and the cone, over the squared
// distance. With power 3, a centre 2 away, a radius of 1 and the point within the cone, the result
// is 3 / 4 = 0.75.
double importance(const LightBvhVec3& p, const Bounds& b) {
  if (!(b.power > 0)) return 0;
  const LightBvhVec3 centre = scale(add(b.lo, b.hi), 0.5f);
  const LightBvhVec3 half = sub(b.hi, centre);
  const double radius2 = dot(half, half);
  const LightBvhVec3 d = sub(p, centre);
  const double d2 = dot(d, d);
  double outside = 0;
  // Inside the bounding sphere the angle stays 0, as the lights may lie in whatever direction.
  // Outside, the spread and the angle the sphere covers, asin(radius / distance), are taken off
  // first. A spread of pi leaves nothing, so the leaves here are weighted by power and distance
  // alone.
  if (d2 > radius2) {
    const double theta = std::acos(std::clamp(dot(b.axis, d) / std::sqrt(d2), -1.0, 1.0));
    outside = std::max(theta - b.spread - std::asin(std::sqrt(radius2 / d2)), 0.0);
  }
  if (outside >= b.falloff) return 0;
  // The floors on the squared distance keep the weight finite for a point at the centre, even of a
  // box without size.
  return b.power * std::cos(outside) / std::max(d2, std::max(radius2, 1e-8));
}

// Moves bit n to bit 3n, leaving room for the other two axes: 5 (binary 101) becomes 65 (binary
// 1000001). Bits above the tenth are dropped, which matches the cap of 1023 at the call.
std::uint32_t spread_bits(std::uint32_t v) {
  std::uint32_t out = 0;
  for (int bit = 0; bit < 10; ++bit) out |= ((v >> bit) & 1u) << (3 * bit);
  return out;
}

// The CPU tree: sorted keys split top-down at their highest differing bit;
// a range's node is named by its first key (the root and right children) or
// its last (left children), as the linear build names them.
struct CpuTree {
  std::vector<Bounds> bounds;              // per light
  std::vector<std::uint32_t> leaf_lights;  // per leaf position
  std::vector<std::array<std::uint32_t, 2>> children;
  std::vector<std::array<Bounds, 2>> child_bounds;
  std::vector<std::uint32_t> parents;       // per inner node
  std::vector<std::uint32_t> leaf_parents;  // per leaf position
  Bounds root;
};

// Needs at least one light, since b - 1 is unsigned and would wrap for an empty list. The leaf
// bounds and their common box come first because the sort keys are positions within that box.
CpuTree cpu_tree(const std::vector<Triangle>& lights) {
  const std::uint32_t b = static_cast<std::uint32_t>(lights.size());
  CpuTree tree;
  LightBvhVec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Triangle& t : lights) {
    tree.bounds.push_back(leaf_bounds(t));
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], tree.bounds.back().lo[k]);
      hi[k] = std::max(hi[k], tree.bounds.back().hi[k]);
    }
  }
  std::vector<std::uint64_t> keys;
  for (std::uint32_t i = 0; i < b; ++i) {
    const LightBvhVec3 centre = scale(add(tree.bounds[i].lo, tree.bounds[i].hi), 0.5f);
    std::uint32_t code = 0;
    for (int k = 0; k < 3; ++k) {
      // An axis along which the common box is flat gives 0 instead of 0 / 0.
      const float size = hi[k] - lo[k];
      const float t = size > 0 ? (centre[k] - lo[k]) / size : 0.0f;
      // x takes the highest bit of each group of three, then y, then z. A centre halfway along x
      // gives 512, whose bit 9 lands at bit 29, the top of the 30-bit code. A value of 1024 at the
      // far side is held to 1023 to fit ten bits.
      code |= spread_bits(static_cast<std::uint32_t>(std::clamp(t * 1024.0f, 0.0f, 1023.0f))) << (2 - k);
    }
    // The light index in the low half keeps the keys distinct where codes are equal, so a
    // differing bit exists for each split and the sorted order has no ties.
    keys.push_back((std::uint64_t{code} << 32) | i);
  }
  std::sort(keys.begin(), keys.end());
  for (const std::uint64_t key : keys) tree.leaf_lights.push_back(static_cast<std::uint32_t>(key));
  const std::size_t inner = std::max<std::size_t>(b - 1, 1);
  tree.children.assign(inner, {kNone, kNone});
  tree.child_bounds.assign(inner, {});
  tree.parents.assign(inner, kNone);
  tree.leaf_parents.assign(b, kNone);
  // One light leaves nothing to split: the root holds leaf 0 as its first child and no second one.
  if (b == 1) {
    tree.children[0] = {kLeafBit, kNone};
    tree.child_bounds[0][0] = tree.bounds[tree.leaf_lights[0]];
    tree.leaf_parents[0] = 0;
    tree.root = tree.child_bounds[0][0];
    return tree;
  }
  const auto prefix = [&](std::uint32_t i, std::uint32_t j) { return std::countl_zero(keys[i] ^ keys[j]); };
  // Builds the range [first, last] as `node`; returns its bounds.
  const auto build = [&](auto& self, std::uint32_t first, std::uint32_t last, std::uint32_t node) -> Bounds {
    const int shared = prefix(first, last);
    // Walks to the last key that shares more leading bits with the first than the whole range
    // does. With top bits 00, 01, 10, 11 the range shares none, key 1 shares one with key 0 and
    // key 2 none, so split is 1: node 1 covers keys 0-1 and node 2 keys 2-3. Stopping short of
    // last leaves the right side at least one key.
    std::uint32_t split = first;
    while (split + 1 < last && prefix(first, split + 1) > shared) ++split;
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 2> ranges = {{{first, split}, {split + 1, last}}};
    const std::array<std::uint32_t, 2> names = {split, split + 1};
    for (int c = 0; c < 2; ++c) {
      const auto [f, l] = ranges[c];
      // A range of one key is a leaf, and f is its sorted position; the light behind it has to be
      // looked up in leaf_lights.
      if (f == l) {
        tree.children[node][c] = kLeafBit | f;
        tree.leaf_parents[f] = node;
        tree.child_bounds[node][c] = tree.bounds[tree.leaf_lights[f]];
      } else {
        tree.children[node][c] = names[c];
        tree.parents[names[c]] = node;
        tree.child_bounds[node][c] = self(self, f, l, names[c]);
      }
    }
    return merge(tree.child_bounds[node][0], tree.child_bounds[node][1]);
  };
  tree.root = build(build, 0, b - 1, 0);
  return tree;
}

// The chance of drawing `leaf` for `p` down the CPU tree's structure, with the
// child bounds `bounds_of` gives (the GPU's, checked against the CPU's own
// within the cone's float error, so the pdf's error is the importance's alone).
double cpu_pdf(const CpuTree& tree, std::uint32_t leaf, const LightBvhVec3& p,
               const std::function<Bounds(std::uint32_t, int)>& bounds_of) {
  // Climbs from the leaf to the root, multiplying in the chance of the branch taken at each node:
  // weights 3 and 1 give the second child a factor of 0.25. Child words mark leaves with the leaf
  // bit, so the first comparison needs the marked word and later ones the plain node number.
  double pdf = 1;
  std::uint32_t child = kLeafBit | leaf;
  for (std::uint32_t node = tree.leaf_parents[leaf]; node != kNone; node = tree.parents[node]) {
    const Bounds c0 = bounds_of(node, 0);
    // An absent second child has no power, which leaves the first a factor of 1.
    const Bounds c1 = tree.children[node][1] == kNone ? Bounds{} : bounds_of(node, 1);
    double w0 = importance(p, c0);
    double w1 = importance(p, c1);
    // When neither child has importance for the point, power decides instead. With no power
    // either, nothing can be drawn and the pdf is 0.
    if (!(w0 + w1 > 0)) {
      w0 = c0.power;
      w1 = c1.power;
    }
    if (!(w0 + w1 > 0)) return 0;
    pdf *= (tree.children[node][0] == child ? w0 : w1) / (w0 + w1);
    child = node;
  }
  return pdf;
}

Bounds gpu_bounds(std::span<const std::uint32_t> words) {
  TAVIK_ASSERT(words.size() >= 12);
  const auto f = [&](std::size_t k) { return std::bit_cast<float>(words[k]); };
  return Bounds{.lo = {f(0), f(1), f(2)},
                .hi = {f(3), f(4), f(5)},
                .axis = {f(6), f(7), f(8)},
                .spread = f(9),
                .falloff = f(10),
                .power = f(11)};
}

// Boxes must match bit for bit, also for nodes without power, since taking minima and maxima adds
// no rounding. Power is a sum, so its tolerance is relative.
void expect_bounds_near(const Bounds& gpu, const Bounds& cpu, const std::string& where) {
  EXPECT_EQ(gpu.lo, cpu.lo) << where;
  EXPECT_EQ(gpu.hi, cpu.hi) << where;
  EXPECT_NEAR(gpu.power, cpu.power, 1e-5 * cpu.power + 1e-30) << where;
  if (!(cpu.power > 0)) return;  // the cone of a powerless node is never looked at
  // acos near 1 turns the float error of a dot product into about 1e-4 radians.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(gpu.axis[k], cpu.axis[k], 1e-3) << where << " axis " << k;
  EXPECT_NEAR(gpu.spread, cpu.spread, 1e-3) << where;
  EXPECT_NEAR(gpu.falloff, cpu.falloff, 1e-6) << where;
}

// Gives the slot where the search for a stable id starts. It has to agree with the hash that
// filled the GPU's table, or the search begins in the wrong place. 0 maps to 0.
std::uint32_t mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

// Has to stay a multiple of 64, since the dispatch divides by 64: 262144 / 64 = 4096 groups.
constexpr std::uint32_t kLightBvhSamples = 1 << 18;

// Each invocation draws one sample; the first userData3 of them also look up light i by its stable
// id and store its pdf, or -1 when the table lacks it. xi is a 24-bit integer over 2^24, so it is
// exact in a float and below 1. The counts need atomic adds because many invocations draw the same
// light, while sampledPdfs keeps one draw's pdf per light.
constexpr std::string_view kLightBvhSampleShader = R"(#version 460
#include "bindless.glsl"
#include "light_bvh.glsl"
struct Bindings {
  RawBuffer lights;
  RawBuffer stableIds;
  RawBuffer nodes;
  RawBuffer hashTable;
  uint hashCapacity;
  RwRawBuffer counts;
  RwRawBuffer pdfs;
  RwRawBuffer sampledPdfs;
};
)" TAVIK_SAMPLE_SHADER_PROLOGUE R"(  const vec3 p = uintBitsToFloat(uvec3(userData0, userData1, userData2));
  const bool byPower = userData4 != 0u;
  if (i < userData3) {
    const uint leaf = lightBvhFindLeaf(b.hashTable, b.hashCapacity, rawLoad2(b.stableIds, i * 8u));
    const float pdf = leaf == LIGHT_BVH_NONE   ? -1.0
                      : byPower                 ? lightBvhLeafPdfByPower(b.nodes, b.hashCapacity, leaf)
                                                : lightBvhLeafPdf(b.nodes, b.hashCapacity, leaf, p);
    rawStore(b.pdfs, i * 4u, floatBitsToUint(pdf));
  }
  const float xi = float(pcg(i ^ 0x9E3779B9u) >> 8u) * (1.0 / 16777216.0);
  const LightBvhSample s =
      byPower ? sampleLightBvhByPower(b.nodes, b.hashCapacity, xi) : sampleLightBvh(b.nodes, b.hashCapacity, p, xi);
  if (!s.valid) return;
  rawAtomicAdd(b.counts, s.light * 4u, 1u);
  rawStore(b.sampledPdfs, s.light * 4u, floatBitsToUint(s.pdf));
}
)";

struct BvhCase {
  const char* name;
  std::size_t lights;
  LightBvhVec3 point;
  bool dark = false;      // every light emits nothing
  bool by_power = false;  // drawn by power alone, as light bags draw before any point is known
};

// gtest finds this overload by argument-dependent lookup and prints the name instead of the raw
// bytes.
void PrintTo(const BvhCase& c, std::ostream* os) { *os << c.name; }

class LightBvhGpuTest : public rg::gpu_testing::GpuFrameTest, public ::testing::WithParamInterface<BvhCase> {
 protected:
  rg::RenderGraphBuffer words(rg::RenderGraph& graph, const char* name, std::span<const std::uint32_t> data) {
    return graph.create_buffer_from_data(rg::DebugName::borrowed(name), api::MemoryLocation::CpuToGpu,
                                         api::BufferUsage::Storage, data);
  }
  // The leaf pass binds the mesh and scene slots; a light list needs none of them.
  mb::RenderGraphMeshBindings mesh_bindings(rg::RenderGraph& graph) {
    const std::uint32_t zero[1] = {};
    const auto filler = [&] { return words(graph, "unused mesh binding", zero); };
    return mb::RenderGraphMeshBindings{.mesh = mb::MeshSlots{.mesh_parts = std::nullopt,
                                                             .node_mesh_part_offsets = filler(),
                                                             .node_selected_lod = filler(),
                                                             .mesh_data = filler(),
                                                             .previous_mesh_data = filler(),
                                                             .node_aabbs = std::nullopt,
                                                             .particle_system_properties = std::nullopt,
                                                             .mesh_aabbs = std::nullopt}};
  }
  mb::SceneBindings scene_bindings(rg::RenderGraph& graph) {
    const std::uint32_t zero[1] = {};
    return mb::SceneBindings{.material_setting = 0,
                             .conductor_coefficients = std::nullopt,
                             .material_data = words(graph, "unused material data", zero),
                             .extra_material = {},
                             .virtual_texturing = std::nullopt};
  }

  // counts, pdfs and sampled_pdfs are indexed by light number. The vectors read from the GPU stay
  // empty when the readback fails, which the size checks in the tests catch.
  struct Result {
    std::vector<std::uint32_t> nodes, hash_table, lights, stable_ids, counts;
    std::vector<float> pdfs, sampled_pdfs;
    std::uint32_t hash_capacity = 0;
    std::vector<std::string> light_bvh_passes;  // the recorded passes of the build, but the sort's
  };

  // Builds the BVH over `triangles` (listed when `listed`) and samples it for
  // `point`, or by power alone.
  Result build_and_sample(const std::vector<Triangle>& triangles, const LightBvhVec3& point, bool listed = true,
                          bool by_power = false) {
    const std::size_t b = triangles.size();
    // An empty list is packed as one default triangle so that the buffer has contents, while
    // num_lights still says 0.
    const std::vector<std::uint32_t> packed =
        testing_lights::pack(triangles.empty() ? std::vector<Triangle>(1) : triangles);
    const auto pipeline = device().create_compute_pipeline(
        "sample light bvh", rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                                "sample_light_bvh", "comp", std::string(kLightBvhSampleShader),
                                {"-I", TAVIK_TEST_LIGHT_SAMPLING_GLSL.string()})));
    rg::RenderGraph graph = new_graph();
    const auto mesh = mesh_bindings(graph);
    const auto scene = scene_bindings(graph);
    std::optional<rg::RenderGraphBuffer> list;
    if (listed) list = words(graph, "light list", packed);
    LightBvh bvh = LightBvh::build(graph, shaders(),
                                   {.mesh_bindings = &mesh,
                                    .scene_bindings = &scene,
                                    .light_list = std::move(list),
                                    .num_lights = b,
                                    .mesh_light_bindings = &mesh});
    Result result;
    for (const rg::PassRecord& pass : graph.passes()) {
      if (pass.name.view().starts_with("LiBVH")) result.light_bvh_passes.emplace_back(pass.name.view());
    }
    const std::vector<std::uint32_t> zeros(std::max<std::size_t>(b, 1), 0);
    const auto zeroed = [&](const char* name) {
      return graph.create_buffer_from_data(rg::DebugName::borrowed(name), api::MemoryLocation::GpuOnly,
                                           api::BufferUsage::Storage, std::span(zeros));
    };
    rg::RenderGraphBuffer counts = zeroed("sample counts"), pdfs = zeroed("light pdfs"),
                          sampled = zeroed("sampled pdfs");
    // The three writes follow the order of counts, pdfs and sampledPdfs in the shader's Bindings,
    // and the push constants fill userData0 to userData4. The two sides have to change together.
    bvh.bind_to_pass(rg::PassBuilder(graph, rg::DebugName::borrowed("sample the light BVH")))
        .write(counts)
        .write(pdfs)
        .write(sampled)
        .push_constants({std::bit_cast<std::uint32_t>(point[0]), std::bit_cast<std::uint32_t>(point[1]),
                         std::bit_cast<std::uint32_t>(point[2]), static_cast<std::uint32_t>(b), by_power ? 1u : 0u})
        .dispatch(pipeline, kLightBvhSamples / 64, 1, 1);
    result.hash_capacity = bvh.hash_capacity;
    // The position in this list is the index that u32 and f32 take below.
    std::vector<rg::RenderGraphBuffer> read;
    read.push_back(std::move(bvh.nodes));
    read.push_back(std::move(bvh.hash_table));
    read.push_back(std::move(bvh.lights));
    read.push_back(std::move(bvh.stable_ids));
    read.push_back(std::move(counts));
    read.push_back(std::move(pdfs));
    read.push_back(std::move(sampled));
    const std::uint64_t readback = graph.enqueue_readback(read, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents) return result;
    const auto u32 = [&](std::size_t k) {
      return cdf_shared::view_readback<std::uint32_t>(contents->buffers[k]->mapped_contents());
    };
    const auto f32 = [&](std::size_t k) {
      return cdf_shared::view_readback<float>(contents->buffers[k]->mapped_contents());
    };
    result.nodes = u32(0);
    result.hash_table = u32(1);
    result.lights = u32(2);
    result.stable_ids = u32(3);
    result.counts = u32(4);
    result.pdfs = f32(5);
    result.sampled_pdfs = f32(6);
    return result;
  }
};

TEST_P(LightBvhGpuTest, TheTreeMatchesACpuBuildAndSamplesFollowItsPdf) {
  const BvhCase& c = GetParam();
  std::vector<Triangle> triangles = testing_lights::random_triangles(c.lights, static_cast<std::uint32_t>(c.lights));
  if (c.dark) {
    for (Triangle& t : triangles) t.luminance = 0;
  }
  const std::uint32_t b = static_cast<std::uint32_t>(c.lights);
  const CpuTree cpu = cpu_tree(triangles);
  const Result gpu = build_and_sample(triangles, c.point, true, c.by_power);
  // Four slots per light at four words each make the 16 * b words checked below. A table a quarter
  // full has empty slots, and those are what ends the search for a missing id.
  ASSERT_EQ(gpu.hash_capacity, 4 * b);
  ASSERT_EQ(gpu.nodes.size(), (b + 1) * kNodeWords);
  ASSERT_EQ(gpu.hash_table.size(), 16 * b);
  EXPECT_EQ(gpu.lights, testing_lights::pack(triangles)) << "the lights are the list's";
  EXPECT_EQ(gpu.light_bvh_passes, std::vector<std::string>(kLightBvhPassNames.begin(), kLightBvhPassNames.end()));
  const auto node = [&](std::uint32_t k) { return std::span(gpu.nodes).subspan(k * kNodeWords, kNodeWords); };

  // The structure and bounds, node by node.
  for (std::uint32_t k = 0; k < cpu.children.size(); ++k) {
    const std::string where = "node " + std::to_string(k);
    EXPECT_EQ(node(k)[24], cpu.children[k][0]) << where;
    EXPECT_EQ(node(k)[25], cpu.children[k][1]) << where;
    EXPECT_EQ(node(k)[26], cpu.parents[k]) << where;
    expect_bounds_near(gpu_bounds(node(k).subspan(0, 12)), cpu.child_bounds[k][0], where + " child 0");
    if (cpu.children[k][1] != kNone) {
      expect_bounds_near(gpu_bounds(node(k).subspan(12, 12)), cpu.child_bounds[k][1], where + " child 1");
    }
  }
  for (std::uint32_t leaf = 0; leaf < b; ++leaf) {
    EXPECT_EQ(node(leaf)[27], cpu.leaf_parents[leaf]) << "leaf " << leaf;
    EXPECT_EQ(node(leaf)[29], cpu.leaf_lights[leaf]) << "leaf " << leaf;
  }
  expect_bounds_near(gpu_bounds(node(b).subspan(0, 12)), cpu.root, "the whole tree");

  // Every light is reached exactly once from the root through the GPU's own child words.
  std::vector<std::uint32_t> reached, stack = {0};
  // The size limit ends the walk once more than b leaves have turned up, so a tree that repeats
  // leaves fails the comparison below instead of growing the list.
  while (!stack.empty() && reached.size() <= b) {
    const std::uint32_t k = stack.back();
    stack.pop_back();
    for (const std::uint32_t child : {node(k)[24], node(k)[25]}) {
      if (child == kNone) continue;
      if ((child & kLeafBit) != 0) {
        reached.push_back(node(child & ~kLeafBit)[29]);
      } else {
        // Checked before the push, as a larger number could take node() past the end of the
        // records.
        ASSERT_LT(child, b) << "node " << k;
        stack.push_back(child);
      }
    }
  }
  std::sort(reached.begin(), reached.end());
  std::vector<std::uint32_t> all(b);
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(reached, all);

  // Every stable id (the light's list index) sits at or after its hash, naming its leaf.
  std::uint32_t occupied = 0;
  for (std::uint32_t s = 0; s < 4 * b; ++s) occupied += gpu.hash_table[4 * s] != 0 ? 1 : 0;
  EXPECT_EQ(occupied, b);
  for (std::uint32_t i = 0; i < b; ++i) {
    ASSERT_EQ(gpu.stable_ids[2 * i], i);
    ASSERT_EQ(gpu.stable_ids[2 * i + 1], 0u);
    // A slot taken by another id moves the search on by one, wrapping from the last slot to slot
    // 0, and an empty slot means the id was not stored. The high word of each id is 0 here, hence
    // mix(0).
    std::uint32_t slot = mix(i ^ mix(0)) % (4 * b);
    while (gpu.hash_table[4 * slot] != 0 && gpu.hash_table[4 * slot + 1] != i) slot = (slot + 1) % (4 * b);
    ASSERT_NE(gpu.hash_table[4 * slot], 0u) << "stable id " << i << " is missing";
    // The leaf is stored plus one, so that 0 can mark an empty slot: leaf 0 is stored as 1.
    const std::uint32_t leaf = gpu.hash_table[4 * slot] - 1;
    EXPECT_EQ(gpu.hash_table[4 * slot + 3], i);
    EXPECT_EQ(cpu.leaf_lights[leaf], i);
  }

  // The pdf over the lights for the shading point.
  const std::vector<std::uint32_t> leaf_of = [&] {
    // Inverts leaf_lights, because the pdfs are listed per light and the tree is climbed from a
    // leaf position.
    std::vector<std::uint32_t> out(b);
    for (std::uint32_t leaf = 0; leaf < b; ++leaf) out[cpu.leaf_lights[leaf]] = leaf;
    return out;
  }();
  double sum = 0, chi_square = 0, rest_expected = 0, rest_observed = 0, total_weight = 0;
  std::size_t bins = 0;
  for (const Triangle& t : triangles) total_weight += testing_lights::weight_of(t);
  for (std::uint32_t i = 0; i < b; ++i) {
    if (c.by_power) {
      // By power the tree must give each triangle its weight's share, whatever its shape.
      const double expected_pdf = total_weight > 0 ? testing_lights::weight_of(triangles[i]) / total_weight : 0.0;
      EXPECT_NEAR(gpu.pdfs[i], expected_pdf, 1e-4 * expected_pdf) << "light " << i;
    } else {
      const double expected_pdf = cpu_pdf(cpu, leaf_of[i], c.point, [&](std::uint32_t k, int child) {
        return gpu_bounds(node(k).subspan(12 * child, 12));
      });
      // Lavapipe's acos and asin are polynomial fits: the angles behind a pdf
      // carry about 1e-4 radians of error, a few parts in a thousand of it.
      EXPECT_NEAR(gpu.pdfs[i], expected_pdf, 1e-2 * expected_pdf) << "light " << i;
    }
    sum += gpu.pdfs[i];
    // A light that was not drawn leaves 0 in sampled_pdfs, so there is nothing to compare.
    if (gpu.counts[i] > 0) {
      EXPECT_NEAR(gpu.sampled_pdfs[i], gpu.pdfs[i], 1e-6 * gpu.pdfs[i]) << "light " << i;
    }
    if (!(gpu.pdfs[i] > 0)) {
      EXPECT_EQ(gpu.counts[i], 0u) << "light " << i << " cannot be drawn";
      continue;
    }
    // The chi-square approximation is poor for bins that expect few hits, so lights with fewer
    // than 5 expected draws, a pdf below about 0.000019, are pooled into one bin.
    const double expected = gpu.pdfs[i] * kLightBvhSamples;
    if (expected < 5) {
      rest_expected += expected;
      rest_observed += gpu.counts[i];
      continue;
    }
    ++bins;
    chi_square += (gpu.counts[i] - expected) * (gpu.counts[i] - expected) / expected;
  }
  // Has to return before the sum is held to 1, since no light can be drawn here.
  if (c.dark) {
    EXPECT_EQ(sum, 0.0) << "nothing to draw when no light emits";
    EXPECT_EQ(std::accumulate(gpu.counts.begin(), gpu.counts.end(), 0u), 0u);
    return;
  }
  EXPECT_NEAR(sum, 1.0, 1e-4);
  if (rest_expected > 0) {
    ++bins;
    chi_square += (rest_observed - rest_expected) * (rest_observed - rest_expected) / rest_expected;
  }
  // A single bin has no degrees of freedom. The limit is the distribution's mean plus six standard
  // deviations: 64 bins have 63 degrees, so it is 63 + 6 * sqrt(126), about 130.
  if (bins > 1) {
    const double dof = static_cast<double>(bins - 1);
    EXPECT_LT(chi_square, dof + 6.0 * std::sqrt(2.0 * dof)) << "over " << bins << " bins";
  }
}

// One light takes the path without a split, and two make the smallest tree with one. The trailing
// booleans are dark, then by_power. The names become part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    LightSets, LightBvhGpuTest,
    ::testing::Values(BvhCase{"OneLight", 1, {0.5f, 3.0f, -1.25f}}, BvhCase{"TwoLights", 2, {0.5f, 3.0f, -1.25f}},
                      BvhCase{"OneGroup", 64, {2.0f, -1.0f, 4.0f}}, BvhCase{"TwoGroups", 65, {-3.0f, 0.25f, 1.0f}},
                      BvhCase{"Many", 300, {0.0f, 0.0f, 0.0f}}, BvhCase{"NoLightEmits", 40, {1.0f, 1.0f, 1.0f}, true},
                      BvhCase{"TwoGroupsByPower", 65, {-3.0f, 0.25f, 1.0f}, false, true},
                      BvhCase{"ManyByPower", 300, {0.0f, 0.0f, 0.0f}, false, true},
                      BvhCase{"NoLightEmitsByPower", 40, {1.0f, 1.0f, 1.0f}, true, true}),
    [](const ::testing::TestParamInfo<BvhCase>& info) { return std::string(info.param.name); });

TEST_F(LightBvhGpuTest, WithoutLightsOrAListNothingIsBuiltAndNothingIsDrawn) {
  // First an empty list, then five lights with no list handed over. num_lights is still 5 in the
  // second, so nodes has 6 records (180 words) against 1 record (30 words) in the first.
  for (const auto& [lights, listed] : {std::pair{std::size_t{0}, true}, std::pair{std::size_t{5}, false}}) {
    const Result gpu = build_and_sample(testing_lights::random_triangles(lights, 3), {0, 0, 0}, listed);
    EXPECT_EQ(gpu.hash_capacity, 0u) << lights;
    EXPECT_EQ(gpu.light_bvh_passes, std::vector<std::string>{"LiBVH Hash Table Zero"}) << lights;
    EXPECT_EQ(gpu.lights.size(), 8u) << "one dummy light";
    EXPECT_EQ(gpu.stable_ids.size(), 2u) << "one dummy stable id";
    EXPECT_EQ(gpu.nodes.size(), (lights + 1) * kNodeWords);
    EXPECT_EQ(std::accumulate(gpu.counts.begin(), gpu.counts.end(), 0u), 0u) << lights;
  }
}

// Emission is two-sided: of two equal lights at the same distance, the one
// whose cross(edge1, edge2) points away from the point is drawn as often as
// the one facing it.
TEST_F(LightBvhGpuTest, ALightSeenFromBehindIsDrawnAsOftenAsOneSeenFromTheFront) {
  // Both centres are 2 away from the point in x and 0.2 off in y and z, so the squared distance is
  // 4.08 for each, and area and luminance are equal too. What differs is the side turned to the
  // point.
  const std::vector<Triangle> triangles{
      {.v0 = {-2, 0, 0}, .edge1 = {0, 1, 0}, .edge2 = {0, 0, 1}, .luminance = 3},  // faces +x, the point
      {.v0 = {2, 0, 0}, .edge1 = {0, 1, 0}, .edge2 = {0, 0, 1}, .luminance = 3},   // faces +x, away from it
  };
  const Result gpu = build_and_sample(triangles, {0.0f, 0.3f, 0.3f});
  ASSERT_EQ(gpu.counts.size(), 2u);
  ASSERT_EQ(gpu.pdfs.size(), 2u);
  const double total = static_cast<double>(gpu.counts[0]) + gpu.counts[1];
  // Each invocation must have drawn a valid light, so the shares below are of the full sample
  // count.
  ASSERT_EQ(total, kLightBvhSamples);
  for (std::size_t i = 0; i < 2; ++i) {
    // The standard deviation of a share over 2^18 draws is about 0.001, so the tolerance spans
    // about ten of them.
    EXPECT_NEAR(gpu.counts[i] / total, 0.5, 0.01) << "light " << i;
    EXPECT_NEAR(gpu.pdfs[i], 0.5, 1e-3) << "light " << i;
  }
}

}  // namespace
}  // namespace tavik_light_sampling
