// The CDF hierarchy built on lavapipe straight from mesh lights (a tiny world:
// a quad, a fan and a strip of forty triangles placed at scaled nodes, one
// node not streamed in, one part that emits nothing), against a CPU sum of
// the triangles' world-space areas times luminance: the constants, every
// leaf's running sums and the (mesh light, triangle) of every slot, then a
// million samples drawn through it (chi-square). With more mesh lights than a
// leaf holds only the first N are covered; without mesh lights nothing is.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "gpu/sample_shader.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/cdf_shared.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_light_sampling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;

using MeshLightHierarchyVec3 = std::array<float, 3>;

// Builds the CDF hierarchy from a small hand-written world and checks it against sums computed
// from the same tables. World holds the meshes, parts, nodes and lights; its weights() gives the
// reference, while the test uploads the tables as GPU buffers. One render graph then builds the
// hierarchy and draws samples through it, and a single readback returns the constants, running
// sums, slots, sample counts and pdfs. Each parameter set changes the leaf size, held in a global
// toggle that the fixture restores, or the number of mesh lights.
struct MeshLightHierarchyMesh {
  std::vector<MeshLightHierarchyVec3> positions;
  std::vector<std::uint32_t> indices;
};

// A strip of `count` triangles of growing height along x.
MeshLightHierarchyMesh mesh_light_hierarchy_strip(std::uint32_t count) {
  MeshLightHierarchyMesh mesh;
  // Column i holds vertex 2i on the x axis and vertex 2i + 1 above it. For 40 triangles this makes
  // 22 columns or 44 vertices, and the highest index used is 41.
  for (std::uint32_t i = 0; i <= count / 2 + 1; ++i) {
    const float x = static_cast<float>(i) * 0.5f;
    mesh.positions.push_back({x, 0, 0});
    // The height runs from 0.25 to 1.25 over five columns and the depth repeats every three, so
    // neighbouring triangles differ in area and a mix-up of slots shows in the sums.
    mesh.positions.push_back({x, 0.25f * static_cast<float>(1 + i % 5), 0.125f * static_cast<float>(i % 3)});
  }
  for (std::uint32_t t = 0; t < count; ++t) {
    // Two triangles share the quad that starts at the even number at or below t: triangle 4 is (4,
    // 6, 5) and triangle 5 is (5, 6, 7).
    const std::uint32_t base = t & ~1u;
    if (t % 2 == 0) {
      mesh.indices.insert(mesh.indices.end(), {base, base + 2, base + 1});
    } else {
      mesh.indices.insert(mesh.indices.end(), {base + 1, base + 2, base + 3});
    }
  }
  return mesh;
}

// Parts, part_mesh and radiance are indexed by part; node_mesh, streamed and placements by node. A
// mesh light pairs a part with a node, and both must name the same mesh, because weights() goes
// through part_mesh while the uploaded mesh data goes through node_mesh. The material of part k is
// k, which lets weights() look up radiance by part.
struct World {
  std::vector<MeshLightHierarchyMesh> meshes{
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}},
      {{{0, 0, 0}, {0.5f, 0, 0.25f}, {0, 0.75f, 0.5f}, {-0.25f, 0.5f, 0}}, {0, 1, 2, 0, 2, 3, 0, 3, 1}},
      mesh_light_hierarchy_strip(40),
  };
  // Global parts: material, first index, index count; part 1 emits nothing.
  std::vector<std::uint32_t> parts{0, 0, 6, 1, 3, 3, 2, 0, 9, 3, 0, 120};
  std::vector<std::uint32_t> part_mesh{0, 0, 1, 2};
  // These values fit rgb9e5 exactly, so packing adds no error to the reference. For the third
  // colour the largest channel, 4, gives steps of 1/64, and 0.25 is 16 of them.
  std::vector<MeshLightHierarchyVec3> radiance{{2, 1, 0.5f}, {0, 0, 0}, {0.25f, 4, 1}, {1, 1, 1}};
  static constexpr std::uint32_t kRecordWords = 3, kRadianceWord = 1;
  // Node 3's mesh has not streamed in.
  std::vector<std::uint32_t> node_mesh{0, 2, 1, 0, 0, 2};
  std::vector<bool> streamed{true, true, true, false, true, true};
  // A uniform scale and then an offset. The offset leaves areas alone and the scale counts
  // squared, so node 5 enlarges them ninefold.
  std::vector<std::pair<float, MeshLightHierarchyVec3>> placements{
      {1, {0, 0, 0}}, {2, {2, 0, -1}}, {0.5f, {-3, 1.5f, 4}}, {1, {1, 1, 1}}, {1.5f, {0, -2, 0}}, {3, {5, 5, 5}}};
  // Their triangle counts are 2, 40, 3, 2, 1, 40, 3 and 2, 93 in all. The light {2, 2} appears
  // twice on purpose of the slot check: each occurrence has its own slots, 42 to 44 and 88 to 90.
  std::vector<GeometryInstanceIndices> mesh_lights{{0, 0}, {3, 1}, {2, 2}, {0, 3}, {1, 0}, {3, 5}, {2, 2}, {0, 4}};

  std::uint32_t triangles_of(const GeometryInstanceIndices& light) const {
    return parts[light.mesh_part_index * 3 + 2] / 3;
  }

  // Area times luminance per triangle, in mesh-light order.
  std::vector<double> weights(std::size_t lights) const {
    std::vector<double> out;
    for (std::size_t l = 0; l < lights; ++l) {
      const GeometryInstanceIndices& light = mesh_lights[l];
      const MeshLightHierarchyMesh& mesh = meshes[part_mesh[light.mesh_part_index]];
      const MeshLightHierarchyVec3& rgb = radiance[light.mesh_part_index];
      // The Rec. 709 luminance weights; for part 0 they give 0.4252 + 0.7152 + 0.0361 = 1.1765.
      const double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
      const auto [scale, offset] = placements[light.node_index];
      for (std::uint32_t t = 0; t < triangles_of(light); ++t) {
        // A triangle of an absent mesh weighs zero but keeps its slot; dropping it would shift the
        // weights of the lights after it.
        if (!streamed[light.node_index]) {
          out.push_back(0);
          continue;
        }
        std::array<std::array<double, 3>, 3> p;
        for (std::uint32_t k = 0; k < 3; ++k) {
          const MeshLightHierarchyVec3& v =
              mesh.positions[mesh.indices[parts[light.mesh_part_index * 3 + 1] + 3 * t + k]];
          for (int a = 0; a < 3; ++a) p[k][a] = double{v[a]} * scale + offset[a];
        }
        std::array<double, 3> e1, e2;
        for (int a = 0; a < 3; ++a) {
          e1[a] = p[1][a] - p[0][a];
          e2[a] = p[2][a] - p[0][a];
        }
        const double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2],
                     z = e1[0] * e2[1] - e1[1] * e2[0];
        // Half the length of the cross product is the area. The quad's first triangle at node 4
        // has edges (1.5, 0, 0) and (1.5, 1.5, 0), so its area is 1.125 and its weight 1.125 *
        // 1.1765, about 1.3236.
        out.push_back(0.5 * std::sqrt(x * x + y * y + z * z) * luminance);
      }
    }
    return out;
  }
};

// A multiple of the shader's group width of 64, so the dispatch of 16384 groups draws exactly this
// many samples.
constexpr std::uint32_t kMeshLightHierarchySamples = 1 << 20;

// Counts each drawn triangle at its place in mesh-light order.
constexpr std::string_view kMeshLightHierarchySampleShader = R"(#version 460
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"
struct Bindings {
  RawBuffer meshLightIndices;
  RawBuffer lightIndices;
  RawBuffer hierarchyConstants;
  RawBuffer cdf;
  RawBuffer maxWeight;
  RawBuffer lights;
  RawBuffer runningCounts;
  RwRawBuffer counts;
  RwRawBuffer pdfs;
};
)" TAVIK_SAMPLE_SHADER_PROLOGUE R"(  const uint h1 = pcg(i ^ 0x9E3779B9u);
  const uint h2 = pcg(h1 + i);
  const vec2 xi = vec2(float(h1 >> 8u), float(h2 >> 8u)) * (1.0 / 16777216.0);
  CdfHierarchySample s = sampleCdfHierarchy(b.hierarchyConstants, b.cdf, b.lightIndices, xi);
  if (!s.valid) return;
  const uint triangle = (s.light.x > 0u ? rawLoad(b.runningCounts, (s.light.x - 1u) * 4u) : 0u) + s.light.y;
  rawAtomicAdd(b.counts, triangle * 4u, 1u);
  rawStore(b.pdfs, triangle * 4u, floatBitsToUint(s.pdf));
}
)";

struct MeshCase {
  const char* name;
  std::size_t max_triangles_per_cdf;
  std::uint32_t mesh_lights;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name in its
// messages.
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

class MeshLightHierarchyGpuTest : public rg::gpu_testing::GpuFrameTest, public ::testing::WithParamInterface<MeshCase> {
 protected:
  // The toggle outlives a test, so it is put back here rather than at the end of the test body,
  // which a failed ASSERT leaves early.
  void TearDown() override {
    kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{kDefaultMaxTrianglesPerCdf});
    GpuFrameTest::TearDown();
  }
  // Creates the buffer on the device, outside the graph, because the mesh data needs its raw
  // handle before the graph is recorded.
  template <class T>
  std::shared_ptr<api::Buffer> device_buffer(const char* name, const std::vector<T>& data) {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(data)));
  }
  template <class T>
  rg::RenderGraphBuffer graph_buffer(rg::RenderGraph& graph, const char* name, const std::vector<T>& data) {
    return graph.create_buffer_from_data(rg::DebugName::borrowed(name), api::MemoryLocation::CpuToGpu,
                                         api::BufferUsage::Storage, std::span<const T>(data));
  }
};

template <class T>
std::vector<T> mesh_light_hierarchy_values(const std::shared_ptr<api::Buffer>& buffer) {
  return cdf_shared::view_readback<T>(buffer->mapped_contents());
}

TEST_P(MeshLightHierarchyGpuTest, RunningSumsAndSamplesFollowTheMeshLightsTriangles) {
  const MeshCase& c = GetParam();
  const std::size_t n = c.max_triangles_per_cdf;
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{n});
  const World w;
  // N limits the mesh lights as well as the triangles in a leaf: with N = 4, the first four lights
  // remain and t is 2 + 40 + 3 + 2 = 47.
  const std::size_t covered = std::min<std::size_t>(c.mesh_lights, n);
  const std::vector<double> weights = w.weights(covered);
  const std::size_t t = weights.size();

  // The mesh data stores bare handle numbers, which own nothing, so these vectors must keep the
  // buffers alive until the graph has run.
  std::vector<std::shared_ptr<api::Buffer>> positions, indices;
  for (const MeshLightHierarchyMesh& mesh : w.meshes) {
    positions.push_back(device_buffer("positions", mesh.positions));
    indices.push_back(device_buffer("indices", mesh.indices));
  }
  std::vector<std::uint32_t> mesh_data;
  std::vector<float> transforms;
  for (std::size_t k = 0; k < w.placements.size(); ++k) {
    const bool present = w.streamed[k];
    const std::uint32_t mesh = w.node_mesh[k];
    // Six words per node, starting with the index and position handles; a node whose mesh is
    // absent gets all ones in place of both.
    mesh_data.insert(mesh_data.end(), {present ? indices[mesh]->render_handle().raw() : ~0u,
                                       present ? positions[mesh]->render_handle().raw() : ~0u, ~0u, ~0u, ~0u, 0});
    const auto [s, o] = w.placements[k];
    transforms.insert(transforms.end(), {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, o[0], o[1], o[2], 1});
  }
  // The words around the radiance are filled with a conspicuous value, so that reading at a wrong
  // offset or stride disturbs the weights instead of passing as zero.
  std::vector<std::uint32_t> materials(w.radiance.size() * World::kRecordWords, 0xDEADBEEF);
  for (std::size_t p = 0; p < w.radiance.size(); ++p) {
    materials[p * World::kRecordWords + World::kRadianceWord] =
        tavik_material_system::pack_rgb9e5(w.radiance[p][0], w.radiance[p][1], w.radiance[p][2]);
  }

  const auto pipeline = device().create_compute_pipeline(
      "sample mesh-light hierarchy",
      rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
          "sample_mesh_light_hierarchy", "comp", std::string(kMeshLightHierarchySampleShader),
          {"-I", TAVIK_TEST_LIGHT_SAMPLING_GLSL.string()})));
  rg::RenderGraph graph = new_graph();
  const std::uint32_t zero = 0;
  const auto filler = [&] { return graph_buffer(graph, "unused", std::vector<std::uint32_t>{zero}); };
  const mb::RenderGraphMeshBindings mesh{.mesh = mb::MeshSlots{.mesh_parts = graph_buffer(graph, "parts", w.parts),
                                                               .node_mesh_part_offsets = filler(),
                                                               .node_selected_lod = filler(),
                                                               .mesh_data = graph_buffer(graph, "mesh data", mesh_data),
                                                               .previous_mesh_data = filler(),
                                                               .node_aabbs = std::nullopt,
                                                               .particle_system_properties = std::nullopt,
                                                               .mesh_aabbs = std::nullopt}};
  const mb::SceneBindings scene{.material_setting = 0,
                                .conductor_coefficients = std::nullopt,
                                .material_data = graph_buffer(graph, "materials", materials),
                                .extra_material = {},
                                .virtual_texturing = std::nullopt};
  const mb::SceneBufferBindings buffers{
      .world = graph_buffer(graph, "transforms", transforms), .inverse_transpose = filler(), .previous = std::nullopt};
  // The hierarchy keeps the address of this buffer, so it has to stay in place until the sampling
  // pass is recorded.
  const rg::RenderGraphBuffer lights = graph_buffer(graph, "mesh lights", w.mesh_lights);
  CdfHierarchy hierarchy =
      CdfHierarchy::build(graph, shaders(),
                          {.mesh_bindings = &mesh,
                           .scene_bindings = &scene,
                           .scene_buffers = &buffers,
                           .mesh_light_bindings = &mesh,
                           .mesh_light_indices = &lights,
                           .num_triangles = t,
                           .num_mesh_lights = c.mesh_lights,
                           .random_seed = 9,
                           .material = {.record_words = World::kRecordWords, .radiance_word = World::kRadianceWord}});
  EXPECT_EQ(hierarchy.debug.num_mesh_lights, covered);
  EXPECT_EQ(hierarchy.mesh_light_indices, &lights) << "passed through";
  EXPECT_EQ(hierarchy.mesh_light_cdf.has_value(), covered > 0);
  EXPECT_EQ(hierarchy.debug.debug_weights.has_value(), covered > 0);
  // At least one element, so that the buffers are not empty when there are no triangles. Starting
  // from zero also lets a count of zero mean that the triangle was not drawn.
  const std::vector<std::uint32_t> zeros(std::max<std::size_t>(t, 1), 0);
  auto counts = graph.create_buffer_from_data("sample counts", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                              std::span(zeros));
  auto pdfs = graph.create_buffer_from_data("sample pdfs", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                            std::span(zeros));
  // The shader adds the running count of the light before to the triangle's number: triangle 5 of
  // light 1 lands in slot 2 + 5 = 7. Without mesh lights a placeholder takes this binding, so the
  // two written buffers keep their positions.
  rg::RenderGraphBuffer running = hierarchy.mesh_light_cdf ? std::move(hierarchy.mesh_light_cdf->output) : filler();
  hierarchy.bind_to_pass(rg::PassBuilder(graph, rg::DebugName::borrowed("sample the CDF hierarchy")))
      .read(running)
      .write(counts)
      .write(pdfs)
      .dispatch(pipeline, kMeshLightHierarchySamples / 64, 1, 1);
  std::vector<rg::RenderGraphBuffer> read;
  // The members may be moved out only now that the sampling pass has bound them. The push order
  // gives the buffer indices used after the readback.
  read.push_back(std::move(hierarchy.hierarchy_constants));
  read.push_back(std::move(hierarchy.cdf));
  read.push_back(std::move(hierarchy.light_indices));
  read.push_back(std::move(counts));
  read.push_back(std::move(pdfs));
  const std::uint64_t readback = graph.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents);

  // The top CDF holds N leaves: triangles past N x N are left out.
  const std::size_t covered_triangles = (t + n - 1) / n >= 2 ? std::min(t, n * n) : t;
  // For 93 triangles and N = 32 this gives 3 leaves. For 47 triangles and N = 4, twelve leaves
  // would be needed, so 16 triangles are covered in 4 leaves.
  const std::size_t leaves = (covered_triangles + n - 1) / n;
  EXPECT_EQ(
      mesh_light_hierarchy_values<CdfHierarchyConstants>(contents->buffers[0]),
      (std::vector<CdfHierarchyConstants>{{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(covered_triangles),
                                           static_cast<std::uint32_t>(leaves)}}));
  const auto cdf = mesh_light_hierarchy_values<float>(contents->buffers[1]);
  const auto slots = mesh_light_hierarchy_values<std::uint32_t>(contents->buffers[2]);
  const auto sample_counts = mesh_light_hierarchy_values<std::uint32_t>(contents->buffers[3]);
  const auto sample_pdfs = mesh_light_hierarchy_values<float>(contents->buffers[4]);
  // Has to return here: with no bins, the unsigned bins - 1 further down would wrap around.
  if (t == 0) {
    EXPECT_EQ(sample_counts, zeros) << "nothing to draw without mesh lights";
    return;
  }
  // Each slot names its mesh light and the triangle within it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> named;
  for (std::uint32_t l = 0; l < covered; ++l) {
    for (std::uint32_t k = 0; k < w.triangles_of(w.mesh_lights[l]); ++k) named.emplace_back(l, k);
  }
  double total = 0;
  for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
    // The last leaf may be partly filled: of 93 triangles with N = 32 it holds 29.
    const std::size_t count = std::min(n, covered_triangles - leaf * n);
    double leaf_total = 0;
    for (std::size_t i = 0; i < count; ++i) leaf_total += weights[leaf * n + i];
    total += leaf_total;
    // Running sums start again in each leaf. The tolerance below is relative to the leaf's total,
    // since an early sum can be much smaller than the rounding error of the whole.
    double running_sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t g = leaf * n + i;
      running_sum += weights[g];
      ASSERT_NEAR(cdf[g], running_sum, 1e-5 * leaf_total) << "leaf " << leaf << " slot " << i;
      ASSERT_EQ(slots[2 * g], named[g].first) << "slot " << g;
      ASSERT_EQ(slots[2 * g + 1], named[g].second) << "slot " << g;
    }
  }
  double chi_square = 0;
  std::size_t bins = 0;
  for (std::size_t i = 0; i < t; ++i) {
    // Zero for triangles past the covered ones and for those of zero weight, such as slots 45 to
    // 47: two of the absent mesh and one that emits nothing. These must have no samples at all,
    // and they stay out of the chi-square, which would divide by zero.
    const double p = i < covered_triangles ? weights[i] / total : 0.0;
    if (p == 0) {
      EXPECT_EQ(sample_counts[i], 0u) << "a triangle that emits nothing was drawn: " << i;
      continue;
    }
    ++bins;
    const double expected = p * kMeshLightHierarchySamples;
    chi_square += (sample_counts[i] - expected) * (sample_counts[i] - expected) / expected;
    // The shader stores a pdf only for a triangle it draws. The pdf is the probability of picking
    // the triangle, not a density over its area; the fixed part of the tolerance is four steps of
    // the 24-bit random numbers.
    if (sample_counts[i] > 0) {
      EXPECT_NEAR(sample_pdfs[i], p, 1e-4 * p + 4.0 / 16777216.0) << "pdf of " << i;
    }
  }
  // A chi-square value has mean dof and variance 2 * dof, so the limit lies six standard
  // deviations above the mean. With 90 bins, dof is 89 and the limit about 169.
  const double dof = static_cast<double>(bins - 1);
  EXPECT_LT(chi_square, dof + 6.0 * std::sqrt(2.0 * dof)) << "over " << bins << " triangles";
}

INSTANTIATE_TEST_SUITE_P(MeshLights, MeshLightHierarchyGpuTest,
                         ::testing::Values(MeshCase{"OneLeaf", kDefaultMaxTrianglesPerCdf, 8},
                                           MeshCase{"SeveralLeaves", 32, 8}, MeshCase{"MoreLightsThanALeaf", 4, 8},
                                           MeshCase{"NoMeshLights", 32, 0}),
                         [](const ::testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik_light_sampling
