// The two-phase frame on lavapipe (validation and its synchronization checks
// on), over frames that share one persistent store: a square occluder in
// front of a small square cluster. Last frame's visible clusters go to phase
// 1; the hidden one is culled by phase 2 against the pyramid of phase 1's
// depth and drawn by neither; when the occluder moves aside, phase 2 draws it
// in that same frame; and every frame's visibility buffer equals the
// single-phase frame of the same scene. With the culling view frozen, the
// flags and the pyramid ("meshlet cluster hzb", persistent) stay as the last
// live frame left them, so the frozen frames cull as that frame's view saw
// the scene; a frozen frame at a new extent builds the pyramid afresh.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "square_frames.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/render.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace cw = tavik_cluster_world;
namespace rg = tavik_render_graph;

// The frame's side in pixels.
constexpr std::uint32_t kSide = 64;
constexpr std::uint32_t kOccluder = 0, kTarget = 1;

using testing::Texels;

struct Frame {
  Texels texels;
  std::set<std::uint32_t> phase_1, phase_2;  // the instances each phase's drawable list holds
};

class TwoPhaseGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    kVisibilityFlagsLog2.set(16);
    pool_.emplace(device(), 2 * cw::kClusterPageSize, "Meshlet Cluster Pool");
    testing::put_square_page(device(), *pool_, packed_, true);
  }
  void TearDown() override {
    kVisibilityFlagsLog2.set(27);
    pool_.reset();
    GpuFrameTest::TearDown();
  }

  // One frame of the occluder (depth 0.8) moved `occluder_x` along x, so at
  // 0 it covers the target, the square scaled to a quarter (depth 0.125):
  // two-phase through the fixture's flags and pyramid (with the culling view
  // frozen or not), or single-phase, at `side` x `side` pixels.
  Frame frame(float occluder_x, bool two_phase, bool frozen = false, std::uint32_t side = kSide) {
    rg::RenderGraph graph = new_graph();
    std::vector<float> nodes;
    testing::append_node_transform(nodes, {1, 0, 0, occluder_x, 0, 1, 0, 0, 0, 0, 1, 0.3F});
    testing::append_node_transform(nodes, {0.25F, 0, 0, 0, 0, 0.25F, 0, 0, 0, 0, 0.25F, 0});
    SingleCullInputs inputs = testing::square_frame_inputs(graph, *pool_, packed_, nodes, side);
    const SingleCullOutput output =
        two_phase ? render_two_phase(std::move(inputs),
                                     {.visibility_flags = flags_.get(graph), .hzb = hzb_.get(graph), .frozen = frozen},
                                     shaders(), graph)
                  : render_single_phase(std::move(inputs), shaders(), graph);
    EXPECT_EQ(output.phases.size(), two_phase ? 2u : 0u);

    std::vector<rg::RenderGraphHandle> read{testing::vbuffer_copy(graph, output.targets).handle.current()};
    for (const DrawableList& list : output.phases) {
      read.push_back(testing::readable_copy(graph, list.args, "args read-back").handle.current());
      read.push_back(testing::readable_copy(graph, list.drawables, "drawables read-back").handle.current());
    }
    const std::uint64_t id = graph.readback_handles(read, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    Frame result{Texels(std::size_t{side} * side), {}, {}};
    if (!contents) return result;
    result.texels = testing::vbuffer_texels(*contents, 0, side);
    for (std::size_t phase = 0; phase < output.phases.size(); ++phase) {
      const std::vector<std::uint32_t> args = testing::readback_words(*contents, 1 + 2 * phase);
      const std::vector<std::uint32_t> entries = testing::readback_words(*contents, 2 + 2 * phase);
      std::set<std::uint32_t>& instances = phase == 0 ? result.phase_1 : result.phase_2;
      for (std::uint32_t i = 0; i < args.at(0) && 2 * i < entries.size(); ++i) instances.insert(entries[2 * i]);
    }
    return result;
  }

  static std::size_t texels_of(const Texels& texels, std::uint32_t instance) {
    std::size_t count = 0;
    for (const auto& t : texels) count += (t[0] != 0 || t[1] != 0) && t[2] == instance ? 1 : 0;
    return count;
  }

  PackedClusters packed_ = testing::square_cluster();
  std::optional<cw::ClusterPagePool> pool_;
  PersistentHandleSlot flags_, hzb_;
};

TEST_F(TwoPhaseGpuTest, PhaseTwoDrawsWhatComesIntoViewInTheSameFrame) {
  struct Case {
    float occluder_x;
    std::set<std::uint32_t> phase_1, phase_2;
    const char* what;
    bool frozen = false;
    // The frozen pyramid hides the target the single-phase frame shows.
    bool stale = false;
    std::uint32_t side = kSide;
  };
  const std::set<std::uint32_t> none, occluder{kOccluder}, target{kTarget}, both{kOccluder, kTarget};
  const Case frames[] = {
      {0.0F, none, both, "first frame: no flags yet, the empty pyramid hides nothing"},
      {0.0F, occluder, none, "the occluder was visible; the hidden target is culled by phase 2"},
      {0.6F, occluder, target, "the occluder moved aside: phase 2 draws the target at once"},
      {0.6F, both, none, "both were visible"},
      {0.0F, both, none, "the occluder is back: last frame's target still goes to phase 1"},
      {0.0F, occluder, none, "the target was hidden last frame and is culled again"},
      {0.0F, occluder, none, "frozen: the kept pyramid is tested and hides the target", true},
      {0.6F, occluder, none,
       "frozen: the occluder moved aside, but the flags and the pyramid stay as the last live frame left them", true,
       true},
      {0.0F, occluder, none, "frozen at a new extent: the pyramid is built from phase 1's depth and hides the target",
       true, false, kSide / 2},
      {0.6F, occluder, target, "live again: the flags the frozen frames kept, a pyramid of this frame"},
      {0.6F, both, none, "and then both were visible"},
  };
  // The single-phase frames first: a frame that does not take the flags lets the store pool them.
  std::map<std::pair<float, std::uint32_t>, Texels> single;
  for (const Case& c : frames) {
    const std::pair key{c.occluder_x, c.side};
    if (!single.contains(key)) single[key] = frame(c.occluder_x, false, false, c.side).texels;
  }
  for (const Case& c : frames) {
    const Frame two_phase = frame(c.occluder_x, true, c.frozen, c.side);
    const Texels& reference = single.at({c.occluder_x, c.side});
    EXPECT_EQ(two_phase.phase_1, c.phase_1) << c.what;
    EXPECT_EQ(two_phase.phase_2, c.phase_2) << c.what;
    if (c.stale) {
      // The frozen frame lacks the target, and only the target.
      EXPECT_EQ(texels_of(two_phase.texels, kTarget), 0u) << c.what;
      EXPECT_EQ(texels_of(two_phase.texels, kOccluder), texels_of(reference, kOccluder)) << c.what;
    } else {
      EXPECT_TRUE(two_phase.texels == reference) << c.what;
    }
    // The single-phase frame is not trivially empty: the occluder always
    // shows, and the target exactly when the occluder is aside.
    EXPECT_GT(texels_of(reference, kOccluder), 0u) << c.what;
    EXPECT_EQ(texels_of(reference, kTarget) > 0, c.occluder_x != 0.0F) << c.what;
  }
}

}  // namespace
}  // namespace tavik_virtualized_geometry
