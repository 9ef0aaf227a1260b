// The emissive triangle lights gathered on lavapipe from a tiny world (two
// meshes, four placed nodes, one of them not streamed in, four mesh lights) against a CPU gather of the
// same records: world-space corners, edges, luminance and radiance (its
// material record's word, in colour) per triangle, in
// mesh-light order, with the triangle bound exact, generous and short; every
// pass it records and every pipeline it dispatches is one the library
// publishes.
#include "tavik_light_sampling/emissive_triangles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <variant>

#include "tavik_light_sampling/cdf_shared.hpp"
#include "tavik_light_sampling/pass_names.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_light_sampling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;

using EmissiveTrianglesVec3 = std::array<float, 3>;

// Decodes a 16-bit half float exactly: the implicit leading bit joins the ten mantissa bits and
// the scale is 2^(exponent - 25). For 0x3C00 the exponent is 15 and the significand 1024, so the
// result is 1024 * 2^-10 = 1. An exponent of 31 gets no infinity or NaN treatment: 0x7C00 reads as
// 65536.
float half_to_float(std::uint32_t half) {
  const std::uint32_t exponent = (half >> 10) & 0x1F;
  // Exponent zero means zero or a subnormal: there is no implicit bit and the step is fixed at
  // 2^-24.
  const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(half & 0x3FF), -24)
                                        : std::ldexp(static_cast<float>((half & 0x3FF) | 0x400), int(exponent) - 25);
  return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// A value-initialised Light is all zeros, which is what the test expects both for triangles that
// are not streamed in and for slots past the last triangle. The radiance stays packed so that it
// can be compared bit for bit.
struct Light {
  EmissiveTrianglesVec3 v0, edge1, edge2;
  float luminance = 0;
  std::uint32_t radiance = 0;
};

// Splits one eight-word record: three full floats for v0, six halves for the edges with the low
// half first, then the luminance as a float and the packed colour untouched. edge1 ends in the low
// half of w[4] and edge2 begins in its high half, so the two share that word.
Light unpack(std::span<const std::uint32_t, 8> w) {
  const auto lo = [](std::uint32_t word) { return half_to_float(word & 0xFFFF); };
  const auto hi = [](std::uint32_t word) { return half_to_float(word >> 16); };
  return Light{{std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1]), std::bit_cast<float>(w[2])},
               {lo(w[3]), hi(w[3]), lo(w[4])},
               {hi(w[4]), lo(w[5]), hi(w[5])},
               std::bit_cast<float>(w[6]),
               w[7]};
}

// A node's transform: a uniform scale, then a translation (exact in floats).
struct Placement {
  float scale = 1;
  EmissiveTrianglesVec3 offset{};
  // Scales before it offsets, the order the matrices in the test encode. Node 2 takes (0.5, 0,
  // 0.25) to (0.25 - 3, 0 + 1.5, 0.125 + 4) = (-2.75, 1.5, 4.125). The exact comparisons of
  // corners and edges at the end rely on scales that are powers of two and on coordinates with
  // short binary fractions.
  EmissiveTrianglesVec3 apply(const EmissiveTrianglesVec3& p) const {
    return {p[0] * scale + offset[0], p[1] * scale + offset[1], p[2] * scale + offset[2]};
  }
};

struct Mesh {
  std::vector<EmissiveTrianglesVec3> positions;
  std::vector<std::uint32_t> indices;
};

class EmissiveTrianglesGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Created on the device rather than in a graph, so that its raw handle can be written into the
  // mesh data before a graph exists and serve each of the graphs built later.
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

TEST_F(EmissiveTrianglesGpuTest, GathersWorldSpaceTrianglesInMeshLightOrder) {
  // Mesh 0: a unit quad in z = 0 (two triangles); mesh 1: a tilted fan whose
  // part starts three indices in.
  const std::vector<Mesh> meshes{
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}},
      {{{0, 0, 0}, {0.5f, 0, 0.25f}, {0, 0.75f, 0.5f}, {-0.25f, 0.5f, 0}}, {3, 2, 1, 0, 1, 2, 0, 2, 3, 0, 3, 1}},
  };
  // Global parts: material, first index, index count. Part 1 is mesh 0's unlit second part.
  const std::vector<std::uint32_t> parts{0, 0, 6, 1, 0, 3, 2, 3, 9};
  // Part 2 takes nine indices of mesh 1 from index 3 on, which skips the leading {3, 2, 1} and
  // ends at the twelfth index. A gather that ignored the first index would start with that skipped
  // triangle and fail.
  const std::vector<std::uint32_t> part_mesh{0, 0, 1};
  constexpr std::uint32_t kRecordWords = 3, kRadianceWord = 1;
  const std::vector<EmissiveTrianglesVec3> radiance{{2, 1, 0.5f}, {0, 0, 0}, {0.25f, 4, 1}};
  // Words other than the radiance word keep 0xDEADBEEF, so a wrong stride or word offset shows up
  // as a wrong colour. Each part's material number equals the part's own number, which is why the
  // CPU side can index materials and radiance by part.
  std::vector<std::uint32_t> materials(parts.size() / 3 * kRecordWords, 0xDEADBEEF);
  for (std::size_t p = 0; p < radiance.size(); ++p) {
    materials[p * kRecordWords + kRadianceWord] =
        tavik_material_system::pack_rgb9e5(radiance[p][0], radiance[p][1], radiance[p][2]);
  }
  // Node 3's mesh has not streamed in: its record names no buffer, and its triangles stay dark.
  const std::vector<std::uint32_t> node_mesh{0, 0, 1, 0};
  const std::vector<bool> streamed{true, true, true, false};
  const std::vector<Placement> nodes{{1, {0, 0, 0}}, {2, {2, 0, -1}}, {0.5f, {-3, 1.5f, 4}}, {1, {1, 1, 1}}};
  // Each entry is a part, then a node. Slots 0-1 are the quad at node 1, 2-3 are dark for node 3,
  // 4-6 are the fan at node 2 and 7-8 the quad at node 0. The nodes are out of order on purpose of
  // the check: output sorted by node would not match.
  const std::vector<GeometryInstanceIndices> mesh_lights{{0, 1}, {0, 3}, {2, 2}, {0, 0}};

  // The mesh data carries raw handles, which own nothing, so these vectors hold on to the buffers
  // until the last readback is done.
  std::vector<std::shared_ptr<api::Buffer>> position_buffers, index_buffers;
  for (const Mesh& mesh : meshes) {
    position_buffers.push_back(device_buffer("positions", mesh.positions));
    index_buffers.push_back(device_buffer("indices", mesh.indices));
  }
  std::vector<std::uint32_t> mesh_data;  // six words per node
  std::vector<float> transforms;         // column-major 4x4 per node
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const std::uint32_t indices = streamed[n] ? index_buffers[node_mesh[n]]->render_handle().raw() : ~0u;
    const std::uint32_t positions = streamed[n] ? position_buffers[node_mesh[n]]->render_handle().raw() : ~0u;
    mesh_data.insert(mesh_data.end(), {indices, positions, ~0u, ~0u, ~0u, 0});
    const Placement& p = nodes[n];
    transforms.insert(transforms.end(),
                      {p.scale, 0, 0, 0, 0, p.scale, 0, 0, 0, 0, p.scale, 0, p.offset[0], p.offset[1], p.offset[2], 1});
  }

  std::vector<Light> expected;
  for (const GeometryInstanceIndices& light : mesh_lights) {
    const Mesh& mesh = meshes[part_mesh[light.mesh_part_index]];
    const EmissiveTrianglesVec3& rgb = radiance[light.mesh_part_index];
    // For part 0 this is 0.4252 + 0.7152 + 0.0361 = 1.1765. The colours fit the shared-exponent
    // packing without loss, so starting from the unpacked values adds no error.
    const float luminance = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
    for (std::uint32_t i = 0; i < parts[light.mesh_part_index * 3 + 2]; i += 3) {
      if (!streamed[light.node_index]) {
        // A dark triangle still takes its slot; leaving it out would shift the triangles of the
        // mesh lights after it.
        expected.push_back({});
        continue;
      }
      std::array<EmissiveTrianglesVec3, 3> p;
      for (std::uint32_t k = 0; k < 3; ++k) {
        p[k] =
            nodes[light.node_index].apply(mesh.positions[mesh.indices[parts[light.mesh_part_index * 3 + 1] + i + k]]);
      }
      const auto edge = [&](const EmissiveTrianglesVec3& to) {
        return EmissiveTrianglesVec3{to[0] - p[0][0], to[1] - p[0][1], to[2] - p[0][2]};
      };
      expected.push_back(
          {p[0], edge(p[1]), edge(p[2]), luminance, materials[light.mesh_part_index * kRecordWords + kRadianceWord]});
    }
  }
  ASSERT_EQ(expected.size(), 9u);

  const std::uint32_t zero = 0;
  // Nine slots fit exactly, eleven leave two that must read as zero, and six cut the list inside
  // the third mesh light, after two of the fan's three triangles. Each bound needs a new graph
  // because compile takes the previous one by move.
  for (const std::size_t bound : {expected.size(), expected.size() + 2, expected.size() - 3}) {
    rg::RenderGraph graph = new_graph();
    const auto filler = [&] { return graph_buffer(graph, "unused", std::vector<std::uint32_t>{zero}); };
    const mb::WorldRenderGraphBindings world{
        .scene = {.material_setting = 0,
                  .conductor_coefficients = std::nullopt,
                  .material_data = graph_buffer(graph, "materials", materials),
                  .extra_material = {},
                  .virtual_texturing = std::nullopt},
        .scene_buffers = {.world = graph_buffer(graph, "transforms", transforms),
                          .inverse_transpose = filler(),
                          .previous = std::nullopt},
        .valid_node_indices = filler(),
        .parent_indices = filler(),
        .mesh_bindings = {.mesh = mb::MeshSlots{.mesh_parts = graph_buffer(graph, "parts", parts),
                                                .node_mesh_part_offsets = filler(),
                                                .node_selected_lod = filler(),
                                                .mesh_data = graph_buffer(graph, "mesh data", mesh_data),
                                                .previous_mesh_data = filler(),
                                                .node_aabbs = std::nullopt,
                                                .particle_system_properties = std::nullopt,
                                                .mesh_aabbs = std::nullopt}},
        .extra_buffer_a = std::nullopt,
        .extra_buffer_b = std::nullopt,
        .indirect = std::nullopt,
    };
    const rg::RenderGraphBuffer indices = graph_buffer(graph, "mesh lights", mesh_lights);
    EmissiveTriangleLights gathered = gather_emissive_triangle_lights(
        graph, shaders(), world, indices, static_cast<std::uint32_t>(mesh_lights.size()), bound,
        {.record_words = kRecordWords, .radiance_word = kRadianceWord});
    ASSERT_EQ(gathered.num_triangles, bound);
    // A dispatch is timed under its pipeline's name, so the pipelines are
    // published as well as the passes.
    for (const rg::PassRecord& pass : graph.passes()) {
      const std::string_view name = pass.name.view();
      EXPECT_TRUE(std::ranges::find(kPassNames, name) != kPassNames.end() ||
                  std::ranges::find(kEmissiveTrianglePassNames, name) != kEmissiveTrianglePassNames.end())
          << "unpublished pass " << name;
      const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind);
      // Passes of other kinds have no pipeline name to look up.
      if (dispatch == nullptr) continue;
      const std::string_view pipeline = dispatch->pipeline->name();
      EXPECT_TRUE(std::ranges::find(kPipelineNames, pipeline) != kPipelineNames.end() ||
                  std::ranges::find(kEmissiveTrianglePipelineNames, pipeline) != kEmissiveTrianglePipelineNames.end())
          << "unpublished pipeline " << pipeline;
    }
    const std::uint64_t readback = graph.enqueue_readback(std::span(&gathered.lights, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    ASSERT_TRUE(contents);
    const auto words = cdf_shared::view_readback<std::uint32_t>(contents->buffers[0]->mapped_contents());
    // The buffer covers the whole bound at eight words a slot, including slots that no triangle
    // fills.
    ASSERT_EQ(words.size(), bound * 8);
    for (std::size_t t = 0; t < bound; ++t) {
      const Light got = unpack(std::span<const std::uint32_t, 8>(words.data() + t * 8, 8));
      const Light want = t < expected.size() ? expected[t] : Light{};
      EXPECT_EQ(got.v0, want.v0) << "bound " << bound << " triangle " << t;
      EXPECT_EQ(got.edge1, want.edge1) << "bound " << bound << " triangle " << t;
      EXPECT_EQ(got.edge2, want.edge2) << "bound " << bound << " triangle " << t;
      // Only the luminance gets a tolerance, as a weighted sum may round differently on the GPU.
      // Corners and edges are exact in the formats used, and the colour must be the material's
      // word itself.
      EXPECT_NEAR(got.luminance, want.luminance, 1e-5f) << "bound " << bound << " triangle " << t;
      EXPECT_EQ(got.radiance, want.radiance) << "bound " << bound << " triangle " << t;
    }
  }
}

}  // namespace
}  // namespace tavik_light_sampling
