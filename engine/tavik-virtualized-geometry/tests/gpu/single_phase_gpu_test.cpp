// The single-phase frame on lavapipe (validation and its synchronization
// checks on): a packed square cluster streamed into the pool is selected,
// kept by the cull and drawn by the mesh shaders, so the visibility buffer
// holds it over exactly the square's pixels; with its page unmapped, or its
// instance past the view, nothing is drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <vector>

#include "square_frames.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/render.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;
namespace cw = tavik_cluster_world;

constexpr std::uint32_t kSize = 64;

class SinglePhaseGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  // The visibility texels of one frame; `x_offset` moves the instance's node.
  testing::Texels frame(bool resident, float x_offset) {
    const PackedClusters packed = testing::square_cluster();
    cw::ClusterPagePool pool(device(), 2 * cw::kClusterPageSize, "Meshlet Cluster Pool");
    testing::put_square_page(device(), pool, packed, resident);

    tavik_render_graph::RenderGraph graph = new_graph();
    std::vector<float> node;
    testing::append_node_transform(node, {1, 0, 0, x_offset, 0, 1, 0, 0, 0, 0, 1, 0});
    const SingleCullOutput output =
        render_single_phase(testing::square_frame_inputs(graph, pool, packed, node, kSize), shaders(), graph);
    const auto copy = testing::vbuffer_copy(graph, output.targets);
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    const auto contents = run_and_read_back(tavik_render_graph::compile(std::move(graph)), id);
    if (!contents) return testing::Texels(std::size_t{kSize} * kSize);
    return testing::vbuffer_texels(*contents, 0, kSize);
  }
};

TEST_F(SinglePhaseGpuTest, TheSelectedClusterCoversExactlyItsSquare) {
  // Resident and in view; its page not resident; moved out of the view.
  const std::tuple<bool, float, std::size_t> cases[] = {{true, 0.0F, 32 * 32}, {false, 0.0F, 0}, {true, 3.0F, 0}};
  for (const auto& [resident, x_offset, expected] : cases) {
    const auto texels = frame(resident, x_offset);
    std::size_t covered = 0, misplaced = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const auto& t = texels[y * kSize + x];
        if (t[0] == 0 && t[1] == 0) continue;
        ++covered;
        // Pixel centres 16.5 to 47.5 lie inside [-0.5, 0.5]; cluster 0 (stored + 1), instance 0, triangle 0 or 1.
        const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
        const bool ours = t[0] == 1 && t[1] == 0 && t[2] == 0 && (t[3] == 0 || t[3] == 256);
        if (!inside || !ours) ++misplaced;
      }
    }
    EXPECT_EQ(covered, expected) << "resident " << resident << ", moved " << x_offset;
    EXPECT_EQ(misplaced, 0u) << "resident " << resident << ", moved " << x_offset;
  }
}

}  // namespace
}  // namespace tavik_virtualized_geometry
