// The single-phase frame on lavapipe (validation and its synchronization
// checks on): a packed square cluster streamed into the pool is selected,
// kept by the cull and drawn by the mesh shaders, so the visibility buffer
// holds it over exactly the square's pixels; with its page unmapped, or its
// instance past the view, nothing is drawn. Over frames that share one store
// the selection's queue statistics and LOD histogram come back frame by
// frame, each counting the clusters its own frame drew.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "square_frames.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/render.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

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

  // One frame of `in_view` squares side by side, a fifth of the view's size,
  // and one past the view, its read-backs taken and queued through
  // `readbacks`: the instances its visibility buffer shows. A frame not
  // `executed` is dropped, its store taken back.
  std::set<std::uint32_t> counted_frame(InstanceStateReadbacks& readbacks, std::uint32_t in_view,
                                        bool executed = true) {
    tavik_render_graph::RenderGraph graph = new_graph();
    std::vector<float> nodes;
    for (std::uint32_t i = 0; i < in_view; ++i) {
      testing::append_node_transform(nodes, {0.2F, 0, 0, -0.75F + 0.3F * i, 0, 0.2F, 0, 0, 0, 0, 0.2F, 0});
    }
    testing::append_node_transform(nodes, {0.2F, 0, 0, 3.0F, 0, 0.2F, 0, 0, 0, 0, 0.2F, 0});
    SingleCullInputs inputs = testing::square_frame_inputs(graph, *pool_, packed_, nodes, kSize);
    inputs.readbacks = &readbacks;
    const SingleCullOutput output = render_single_phase(std::move(inputs), shaders(), graph);
    std::set<std::uint32_t> shown;
    if (!executed) {
      store_.emplace(std::move(graph.store()));
      return shown;
    }
    const auto copy = testing::vbuffer_copy(graph, output.targets);
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    const auto contents = run_and_read_back(tavik_render_graph::compile(std::move(graph)), id);
    if (!contents) return shown;
    for (const auto& t : testing::vbuffer_texels(*contents, 0, kSize)) {
      if (t[0] != 0 || t[1] != 0) shown.insert(t[2]);
    }
    return shown;
  }

  void SetUp() override {
    GpuFrameTest::SetUp();
    pool_.emplace(device(), 2 * cw::kClusterPageSize, "Meshlet Cluster Pool");
    testing::put_square_page(device(), *pool_, packed_, true);
  }
  void TearDown() override {
    kClusterCapacity.set(tavik_feature_toggles::Usize{12582912});
    pool_.reset();
    GpuFrameTest::TearDown();
  }

  PackedClusters packed_ = testing::square_cluster();
  std::optional<cw::ClusterPagePool> pool_;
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

TEST_F(SinglePhaseGpuTest, EachFramesQueueStatisticsAndHistogramComeBackInFrameOrder) {
  InstanceStateReadbacks readbacks;
  // A frame whose graph never runs leaves nothing for the next ones to wait for.
  readbacks.request_lod_histogram();
  counted_frame(readbacks, 4, false);
  const std::uint32_t in_view[] = {3, 1, 5, 2};
  std::vector<std::set<std::uint32_t>> shown;
  for (std::size_t frame = 0; frame < std::size(in_view); ++frame) {
    readbacks.request_lod_histogram();
    shown.push_back(counted_frame(readbacks, in_view[frame]));
    ASSERT_EQ(shown.back().size(), in_view[frame]) << "frame " << frame;
    // Each frame takes what the one before it read back, never its own.
    if (frame == 0) {
      EXPECT_FALSE(readbacks.stats().last().has_value());
      EXPECT_FALSE(readbacks.lod_histogram().present);
      continue;
    }
    const std::uint32_t drawn = static_cast<std::uint32_t>(shown[frame - 1].size());
    ASSERT_TRUE(readbacks.stats().last().has_value()) << "frame " << frame;
    const MeshletClusterQueueStats& stats = *readbacks.stats().last();
    // Every instance, the one past the view too, is seeded; only those in view survive.
    EXPECT_EQ(stats, (MeshletClusterQueueStats{0, 0, 0, drawn + 1, stats.peak_descend, drawn})) << "frame " << frame;
    const LodHistogram& histogram = readbacks.lod_histogram();
    ASSERT_TRUE(histogram.present) << "frame " << frame;
    EXPECT_EQ(histogram.bins[0], drawn) << "frame " << frame;
    EXPECT_EQ(std::accumulate(histogram.bins.begin(), histogram.bins.end(), 0U), drawn) << "frame " << frame;
  }
}

TEST_F(SinglePhaseGpuTest, ARefusingQueueIsLoggedWithItsFramesCounts) {
  // 70 instances in a queue of 64 entries.
  kClusterCapacity.set(tavik_feature_toggles::Usize{64});
  tavik_foundation::testing::capture_logs().clear();
  InstanceStateReadbacks readbacks;
  for (int frame = 0; frame < 2; ++frame) counted_frame(readbacks, 69);
  std::vector<std::string> lines;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.message.starts_with("meshlet cluster queue: ")) lines.push_back(record.message);
  }
  ASSERT_EQ(lines.size(), 1U);
  ASSERT_TRUE(readbacks.stats().last().has_value());
  const MeshletClusterQueueStats& stats = *readbacks.stats().last();
  EXPECT_EQ(lines[0],
            fmt::format("meshlet cluster queue: cap=64 peak seed/descend/surviving=64/{}/{} refused 6/{}/{}",
                        stats.peak_descend, stats.peak_surviving, stats.refused_descend, stats.refused_surviving));
  EXPECT_LE(stats.peak_surviving, 64U);
}

}  // namespace
}  // namespace tavik_virtualized_geometry
