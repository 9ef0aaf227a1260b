// The mesh-light CDF built on lavapipe: each mesh light's running triangle
// count and the tree's total against a CPU sum over the mesh parts' index
// counts, for one group, a full group, two levels and three levels.
#include <gtest/gtest.h>

#include <random>

#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/cdf_shared.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_light_sampling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;

// Supplies the graph buffers from which the test builds a mesh-light CDF for several light counts.
// The test draws random mesh parts and lights, keeps the running sum on the CPU, records the build
// into a render graph, and reads the output and the tree back for comparison. The random parts are
// shared by the light counts, while each count gets its own lights and its own graph.
class MeshLightCdfGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  rg::RenderGraphBuffer words(rg::RenderGraph& graph, const char* name, std::span<const std::uint32_t> data) {
    return graph.create_buffer_from_data(rg::DebugName::borrowed(name), api::MemoryLocation::CpuToGpu,
                                         api::BufferUsage::Storage, data);
  }
  // Mesh bindings whose only meaningful buffer is the mesh parts; the rest are placeholders the kernels never read.
  mb::RenderGraphMeshBindings bindings(rg::RenderGraph& graph, std::span<const std::uint32_t> parts) {
    const std::uint32_t zero[1] = {};
    // A lambda, so that each slot gets a buffer of its own; the single zero word keeps it from
    // being empty.
    const auto filler = [&] { return words(graph, "unused mesh binding", zero); };
    mb::RenderGraphMeshBindings b{
        .mesh = mb::MeshSlots{.mesh_parts = words(graph, "Mesh Parts", parts),
                              .node_mesh_part_offsets = filler(),
                              .node_selected_lod = filler(),
                              .mesh_data = filler(),
                              .previous_mesh_data = filler(),
                              .node_aabbs = std::nullopt,
                              .particle_system_properties = std::nullopt,
                              .mesh_aabbs = std::nullopt},
    };
    return b;
  }
};

TEST_F(MeshLightCdfGpuTest, RunningTriangleCountsFollowTheMeshParts) {
  std::mt19937 rng(21);
  constexpr std::uint32_t kParts = 40;
  std::vector<std::uint32_t> parts;  // material, first index, index count
  std::vector<std::uint32_t> triangles_of(kParts);
  for (std::uint32_t p = 0; p < kParts; ++p) {
    // Parts 4, 13, 22 and 31 have no triangles, so a light on one of them must repeat the running
    // count before it.
    triangles_of[p] = p % 9 == 4 ? 0 : static_cast<std::uint32_t>(rng() % 500);
    parts.insert(parts.end(), {p, static_cast<std::uint32_t>(rng() % 1000), 3 * triangles_of[p]});
  }
  // With groups of 32, 100 lights take 4 groups and so a second level; 1056 is 33 * 32, and 33
  // groups no longer fit in one group above them, which forces a third.
  for (const std::uint32_t n : {1u, 32u, 100u, 1056u}) {
    std::vector<GeometryInstanceIndices> lights(n);
    std::vector<std::uint32_t> expected;
    std::uint32_t running = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      lights[i] = {static_cast<std::uint32_t>(rng() % kParts), i};
      running += triangles_of[lights[i].mesh_part_index];
      // Stored after this light's own triangles are added, so the sums are inclusive and the last
      // entry equals the total.
      expected.push_back(running);
    }
    rg::RenderGraph graph = new_graph();
    const auto scene = bindings(graph, parts);
    const rg::RenderGraphBuffer indices =
        graph.create_buffer_from_data("mesh lights", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                      std::span<const GeometryInstanceIndices>(lights));
    MeshLightCdf cdf = MeshLightCdf::build(graph, shaders(), scene, scene, &indices, n, 32);
    // This order fixes the readback indices: buffers[0] is the output, buffers[1] the tree. Only
    // these two members are moved out, so cdf.constants can still be read below.
    std::vector<rg::RenderGraphBuffer> read;
    read.push_back(std::move(cdf.output));
    read.push_back(std::move(cdf.tree));
    const std::uint64_t readback = graph.enqueue_readback(read, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    ASSERT_TRUE(contents);
    EXPECT_EQ(cdf_shared::view_readback<std::uint32_t>(contents->buffers[0]->mapped_contents()), expected) << n;
    const auto tree = cdf_shared::view_readback<std::uint32_t>(contents->buffers[1]->mapped_contents());
    // An ASSERT, because the root lookup below indexes into the tree.
    ASSERT_EQ(tree.size(), plan_mesh_light_cdf(n, 32).tree_words) << n;
    EXPECT_EQ(tree[cdf.constants.level_offsets[cdf.constants.tree_depth - 1]], running) << "the root holds the total";
  }
}

}  // namespace
}  // namespace tavik_light_sampling
