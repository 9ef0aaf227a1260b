// The single-phase frame as declared passes: a world with nothing to draw gets
// only the three clears and placeholder bindings; otherwise selection, the
// cull and the draw follow the clears in order, the cull and draw read the
// cluster bindings they are given and the cull's groups follow the capacity.
#include "tavik_virtualized_geometry/render.hpp"

#include <gtest/gtest.h>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;

// Googletest builds a new fixture for each test, so no pass or buffer carries over from one test
// to the next. The tests look at the passes recorded in the graph and do not run them.
class SingleCullFrame : public ::testing::Test {
 protected:
  // Each buffer is 64 bytes whatever the counts say, so tests tell buffers apart by handle index
  // or name, not by a realistic size.
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph.create_buffer(name, 64, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  }
  // The buffers belong to the graph held at the time of the call, so a test that replaces the
  // graph has to do so before calling this. Only the two counts vary between tests.
  SingleCullInputs inputs(std::uint32_t instances, std::uint32_t clusters) {
    return {.view = {},
            .culling = {},
            .extent = {64, 32},
            .instance_count = instances,
            .world_cluster_count = clusters,
            .pool_page_count = 4096,
            .lod_level_count = 2,
            .clusters = {buffer("meshlet instance descs"), buffer("world meshlet cluster descs"),
                         buffer("pool page table"), buffer("pool page data handles"), buffer("skinned root pages"),
                         buffer("skinned page table"), buffer("skinned pool page table")},
            .cluster_roots = buffer("world meshlet cluster roots"),
            .group_records = buffer("world meshlet group records"),
            .group_children = buffer("world meshlet group children"),
            .root_groups = buffer("world meshlet root groups"),
            .mesh_buffer = buffer("mesh buffer"),
            .node_transforms = buffer("node transforms")};
  }
  // Names come back in recording order, which is what the order checks rely on.
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph.passes()) names.push_back(std::string(pass.name.view()));
    return names;
  }
  // Gives the first pass of that name, as a reference to the graph's own record. Do not keep it
  // across a new graph.
  const rg::PassRecord& pass(std::string_view name) const {
    const auto found = std::find_if(graph.passes().begin(), graph.passes().end(),
                                    [&](const rg::PassRecord& p) { return p.name.view() == name; });
    EXPECT_NE(found, graph.passes().end()) << name;
    return *found;
  }
  // Compares graph indices, so a pass counts as reading a buffer only if it declared that very
  // buffer, not one with the same name.
  static bool reads(const rg::PassRecord& pass, std::uint32_t buffer) {
    return std::any_of(pass.reads.begin(), pass.reads.end(),
                       [&](const rg::RenderGraphHandle& h) { return h.index == buffer; });
  }

  // Has to stand before the graph: members are initialised in declaration order and the graph's
  // store is built from this device.
  tavik_render_graph::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines shaders;
};

TEST_F(SingleCullFrame, NothingToDrawGivesClearedTargetsAndPlaceholderBindings) {
  struct Case {
    std::uint32_t instances, clusters;
  };
  // One zero count is enough: the first case has clusters but no instances, the second instances
  // but no clusters.
  for (const Case c : {Case{0, 100}, Case{3, 0}}) {
    // Passes pile up in a graph, so reusing it would leave the first case's three clears in the
    // second case's list.
    graph = rg::RenderGraph{rg::RenderGraphPersistentStore(device)};  // a frame each
    SingleCullInputs in = inputs(c.instances, c.clusters);
    // Read before the inputs are moved into the call below.
    const std::uint32_t cluster_descs = in.clusters.cluster_descs.handle.index();
    const SingleCullOutput out = render_single_phase(std::move(in), shaders, graph);
    EXPECT_EQ(pass_names(),
              (std::vector<std::string>{"meshlet vbuffer clear", "meshlet normal clear", "meshlet depth clear"}))
        << c.instances << " instances, " << c.clusters << " clusters";
    EXPECT_EQ(out.cluster_capacity, 0u);
    EXPECT_EQ(out.cluster_bindings.instance_descs.name(), "meshlet cluster instance descs (empty)");
    // The inputs were 64 bytes, so 20 here and 4 below show that the buffers were really replaced.
    EXPECT_EQ(out.cluster_bindings.instance_descs.size_in_bytes(), 20u);
    EXPECT_EQ(out.cluster_bindings.skinned_root_pages.name(), "meshlet cluster skinned root pages (empty)");
    EXPECT_EQ(out.cluster_bindings.skinned_root_pages.size_in_bytes(), 4u);
    EXPECT_EQ(out.cluster_bindings.cluster_descs.handle.index(), cluster_descs)
        << "the cluster world's own buffers stay";
  }
}

TEST_F(SingleCullFrame, SelectionCullAndDrawFollowTheClears) {
  SingleCullInputs in = inputs(3, 1000);
  const std::uint32_t instance_descs = in.clusters.instance_descs.handle.index();
  const std::uint32_t page_table = in.clusters.pool_page_table.handle.index();
  const std::uint32_t mesh_buffer = in.mesh_buffer.handle.index();
  const SingleCullOutput out = render_single_phase(std::move(in), shaders, graph);
  // 1000 / 64 is 15.6, so 16 groups of 64 give 1024.
  EXPECT_EQ(out.cluster_capacity, 1024u) << "the world's 1000 clusters rounded up to 64";
  std::vector<std::string> names = pass_names();
  // Stops the test here, since the checks below take three names from each end and need six for
  // the two ranges not to overlap.
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"meshlet vbuffer clear", "meshlet normal clear", "meshlet depth clear"}));
  // Only the two ends are fixed by position; the selection passes between them may change in
  // number without breaking this.
  EXPECT_EQ(std::vector(names.end() - 3, names.end()),
            (std::vector<std::string>{"meshlet cluster drawable count clear", "meshlet cluster cull",
                                      "meshlet cluster draw"}));
  // Levels count from 0, so "lvl 1" is the second descent, and it is there because the inputs ask
  // for two levels.
  const auto select = std::find(names.begin(), names.end(), "meshlet cluster select-lod lvl 1");
  EXPECT_NE(select, names.end()) << "two levels descend twice";
  for (const char* name : {"meshlet cluster cull", "meshlet cluster draw"}) {
    EXPECT_TRUE(reads(pass(name), instance_descs)) << name;
    EXPECT_TRUE(reads(pass(name), page_table)) << name;
  }
  EXPECT_TRUE(reads(pass("meshlet cluster draw"), mesh_buffer));
  // The caller gets back the buffer it passed in, unlike the empty case, where a placeholder takes
  // its place.
  EXPECT_EQ(out.cluster_bindings.instance_descs.handle.index(), instance_descs);
  const auto& cull = pass("meshlet cluster cull");
  // The result is null if the pass is of another kind, so the assertion below has to come before
  // the group count is read.
  const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&cull.kind);
  ASSERT_NE(dispatch, nullptr);
  EXPECT_EQ(dispatch->x, 16u) << "1024 clusters, 64 a group";
}

}  // namespace
}  // namespace tavik_virtualized_geometry
