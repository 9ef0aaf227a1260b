// What the frame keeps of each instance besides its clusters, on lavapipe
// (validation and its synchronization checks on), with the square cluster of
// the frame fixtures: water instances drawn apart into the water targets,
// each instance's visibility history carried across frames in the seed
// state, and the sphere around a skinned instance's posed copy read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "square_frames.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/render.hpp"
#include "tavik_virtualized_geometry/sizes.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;
namespace cw = tavik_cluster_world;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kStateSide = 64;
constexpr std::uint32_t kSkinnedFlag = 1, kWaterFlag = 2;

// Texels per instance of a visibility buffer, and how many lie outside the
// instance's expected pixel rectangle (x0, x1, y0, y1; half open).
struct Coverage {
  std::map<std::uint32_t, std::size_t> texels;
  std::size_t misplaced = 0;
};
using Rectangle = std::array<std::uint32_t, 4>;

Coverage coverage_of(const testing::Texels& texels, const std::map<std::uint32_t, Rectangle>& expected) {
  Coverage coverage;
  for (std::uint32_t y = 0; y < kStateSide; ++y) {
    for (std::uint32_t x = 0; x < kStateSide; ++x) {
      const auto& t = texels[y * kStateSide + x];
      if (t[0] == 0 && t[1] == 0) continue;
      ++coverage.texels[t[2]];
      const auto found = expected.find(t[2]);
      const bool inside = found != expected.end() && x >= found->second[0] && x < found->second[1] &&
                          y >= found->second[2] && y < found->second[3];
      if (!inside) ++coverage.misplaced;
    }
  }
  return coverage;
}

class InstanceStateGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    pool_.emplace(device(), 2 * cw::kClusterPageSize, "Meshlet Cluster Pool");
    testing::put_square_page(device(), *pool_, packed_, true);
  }
  void TearDown() override {
    skinned_pool_.reset();
    pool_.reset();
    GpuFrameTest::TearDown();
  }

  // Runs the frame and reads back `buffers`; empty when nothing came back.
  std::vector<std::vector<std::uint32_t>> run_reading(rg::RenderGraph graph,
                                                      const std::vector<rg::RenderGraphHandle>& buffers) {
    const std::uint64_t id = graph.readback_handles(buffers, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    std::vector<std::vector<std::uint32_t>> words;
    if (!contents) return words;
    for (std::size_t i = 0; i < buffers.size(); ++i) words.push_back(testing::readback_words(*contents, i));
    return words;
  }

  PackedClusters packed_ = testing::square_cluster();
  std::optional<cw::ClusterPagePool> pool_;
  std::optional<cw::ClusterPagePool> skinned_pool_;
};

// The opaque square (instance 0) sits left at depth 0.5, the water square
// (instance 1) right and behind it at depth 0.25, overlapping it over
// x = 24..40. Drawn apart, the water leaves the main visibility buffer and
// covers all of its square in the water targets, the overlap too: its depth
// is its own. Otherwise it is an opaque square in the main buffer, hidden in
// the overlap.
TEST_F(InstanceStateGpuTest, WaterInstancesDrawApartIntoTheWaterTargets) {
  const Rectangle opaque{8, 40, 16, 48}, water{24, 56, 16, 48}, water_beside{40, 56, 16, 48};
  struct Case {
    const char* name;
    bool apart;
    std::uint32_t water_flag;
    bool two_phase;
    std::map<std::uint32_t, Rectangle> main, in_water;
  };
  const Case cases[] = {
      {"drawn apart", true, kWaterFlag, false, {{0, opaque}}, {{1, water}}},
      {"drawn apart, culled in two phases", true, kWaterFlag, true, {{0, opaque}}, {{1, water}}},
      {"not apart: the water is opaque", false, kWaterFlag, false, {{0, opaque}, {1, water_beside}}, {}},
      {"apart, but the world has no water instance", true, 0, false, {{0, opaque}, {1, water_beside}}, {}},
  };
  PersistentHandleSlot flags, hzb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rg::RenderGraph graph = new_graph();
    std::vector<float> nodes;
    testing::append_node_transform(nodes, {1, 0, 0, -0.25F, 0, 1, 0, 0, 0, 0, 1, 0});
    testing::append_node_transform(nodes, {1, 0, 0, 0.25F, 0, 1, 0, 0, 0, 0, 1, -0.25F});
    SingleCullInputs inputs =
        testing::square_frame_inputs(graph, *pool_, packed_, nodes, kStateSide, {0, c.water_flag});
    inputs.water = c.apart;
    inputs.water_instance_count = c.water_flag != 0 ? 1 : 0;
    inputs.water_cluster_count = inputs.water_instance_count;
    const SingleCullOutput output =
        c.two_phase ? render_two_phase(std::move(inputs), {.visibility_flags = flags.get(graph), .hzb = hzb.get(graph)},
                                       shaders(), graph)
                    : render_single_phase(std::move(inputs), shaders(), graph);
    ASSERT_EQ(output.water_vbuffer.has_value(), !c.in_water.empty());
    ASSERT_EQ(output.water_depth.has_value(), !c.in_water.empty());
    std::vector<rg::RenderGraphHandle> read{testing::vbuffer_copy(graph, output.targets).handle.current()};
    if (output.water_vbuffer) {
      read.push_back(testing::vbuffer_copy(graph, *output.water_vbuffer, "water texels").handle.current());
    }
    const std::uint64_t id = graph.readback_handles(read, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    ASSERT_TRUE(contents.has_value());
    const auto expect_covers = [&](std::size_t at, const std::map<std::uint32_t, Rectangle>& expected) {
      const Coverage coverage = coverage_of(testing::vbuffer_texels(*contents, at, kStateSide), expected);
      std::map<std::uint32_t, std::size_t> areas;
      for (const auto& [instance, r] : expected) areas[instance] = std::size_t{r[1] - r[0]} * (r[3] - r[2]);
      EXPECT_EQ(coverage.texels, areas);
      EXPECT_EQ(coverage.misplaced, 0u);
    };
    expect_covers(0, c.main);
    if (output.water_vbuffer) expect_covers(1, c.in_water);
  }
}

// Three instances over three frames: instance 0 stays in view, instance 1
// leaves it in the second frame and comes back, instance 2 stays beside it.
// Each frame shifts in whether the instance was seen, so after the third the
// state reads 0b111, 0b101 and 0; the fourth slot (three instances round up
// to four) has no instance.
TEST_F(InstanceStateGpuTest, TheSeedStateKeepsEachInstancesVisibilityAcrossFrames) {
  InstanceStateReadbacks readbacks;
  const float instance_1_x[] = {0.0F, 3.0F, 0.0F};
  for (const float x : instance_1_x) {
    rg::RenderGraph graph = new_graph();
    std::vector<float> nodes;
    testing::append_node_transform(nodes, {0.2F, 0, 0, -0.5F, 0, 0.2F, 0, 0, 0, 0, 0.2F, 0});
    testing::append_node_transform(nodes, {0.2F, 0, 0, x, 0, 0.2F, 0, 0, 0, 0, 0.2F, 0});
    testing::append_node_transform(nodes, {0.2F, 0, 0, -3.0F, 0, 0.2F, 0, 0, 0, 0, 0.2F, 0});
    SingleCullInputs inputs = testing::square_frame_inputs(graph, *pool_, packed_, nodes, kStateSide);
    inputs.readbacks = &readbacks;
    render_single_phase(std::move(inputs), shaders(), graph);
    run(rg::compile(std::move(graph)));
  }
  // The state as the next frame finds it.
  rg::RenderGraph graph = new_graph();
  const std::uint64_t size = lod_selection_sizes(3, 64, 1, false, false).seed_state;
  auto [state, kept] = graph.persistent_buffer(readbacks.seed_state_handle(graph), "meshlet instance seed state", size,
                                               api::MemoryLocation::GpuOnly, api::BufferUsage::Storage);
  ASSERT_TRUE(kept) << "the state persists";
  const rg::RenderGraphBuffer copy = testing::readable_copy(graph, state, "seed state");
  const auto words = run_reading(std::move(graph), {copy.handle.current()});
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], (std::vector<std::uint32_t>{0b111, 0b101, 0, 0}));
}

// A skinned instance reads its clusters from its posed copy in the frame's
// skinned pool: here the square stretched by 1.4 and moved, placed by a node
// moved along x. Its record is a sphere holding every posed vertex in the
// world and no larger than the half diagonal of their box (the rest pose's
// corners lie outside it); an instance that is not skinned, and a skinned one
// without a copy, get none. The records come back a frame later.
TEST_F(InstanceStateGpuTest, TheSkinnedPosedBoundsHoldEveryPosedVertex) {
  const std::vector<std::array<float, 3>> posed{
      {-0.6F, -0.6F, 0.5F}, {0.8F, -0.6F, 0.5F}, {0.8F, 0.8F, 0.5F}, {-0.6F, 0.8F, 0.5F}};
  const std::vector<std::uint32_t> indices{0, 1, 2, 3};
  const std::vector<std::uint8_t> corners{0, 1, 2, 0, 2, 3};
  const std::array<ClusterSource, 1> cluster{{{0, 4, 0, 2, {0.1F, 0.1F, 0.5F, 1.0F}, 0, 0, 0, kNoFinerGroup}}};
  const PackedClusters posed_page = *pack_clusters({posed, indices, corners, cluster, {}, {}});
  skinned_pool_.emplace(device(), 2 * cw::kClusterPageSize, "Meshlet Skinned Pool 0", cw::PoolKind::Skinned);
  testing::put_square_page(device(), *skinned_pool_, posed_page, true);
  ASSERT_EQ(skinned_pool_->slice_shift(), pool_->slice_shift());
  constexpr float kNodeX = 0.1F;

  InstanceStateReadbacks readbacks;
  for (int frame = 0; frame < 2; ++frame) {
    rg::RenderGraph graph = new_graph();
    std::vector<float> nodes;
    for (int i = 0; i < 3; ++i) testing::append_node_transform(nodes, {1, 0, 0, kNodeX, 0, 1, 0, 0, 0, 0, 1, 0});
    SingleCullInputs inputs =
        testing::square_frame_inputs(graph, *pool_, packed_, nodes, kStateSide, {kSkinnedFlag, 0, kSkinnedFlag});
    inputs.clusters.skinned_root_pages =
        graph.create_buffer_from_data("skinned root pages", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(std::vector<std::uint32_t>{0, 0, 0xFFFFFFFF}));
    inputs.clusters.skinned_page_table = graph.import_buffer(skinned_pool_->page_data_handles());
    inputs.clusters.skinned_pool_page_table = graph.import_buffer(skinned_pool_->page_table_buffer());
    inputs.skinned_instances = true;
    inputs.readbacks = &readbacks;
    render_single_phase(std::move(inputs), shaders(), graph);
    run(rg::compile(std::move(graph)));
  }
  const auto& records = readbacks.skinned_posed_bounds();
  ASSERT_EQ(records.size(), 3u);
  const auto sphere = std::bit_cast<std::array<float, 4>>(records[0]);
  std::array<float, 3> low{1e9F, 1e9F, 1e9F}, high{-1e9F, -1e9F, -1e9F};
  for (const auto& p : posed) {
    const std::array<float, 3> world{p[0] + kNodeX, p[1], p[2]};
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], world[a]);
      high[a] = std::max(high[a], world[a]);
    }
    const float distance = std::hypot(world[0] - sphere[0], world[1] - sphere[1], world[2] - sphere[2]);
    EXPECT_LE(distance, sphere[3] + 1e-5F) << "a posed vertex lies outside the bounds";
  }
  EXPECT_LE(sphere[3], 0.5F * std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]) + 1e-5F);
  EXPECT_GT(sphere[3], 0.0F);
  EXPECT_EQ(records[1], (std::array<std::uint32_t, 4>{})) << "not skinned";
  EXPECT_EQ(records[2], (std::array<std::uint32_t, 4>{})) << "skinned, without a posed copy";
}

}  // namespace
}  // namespace tavik_virtualized_geometry
