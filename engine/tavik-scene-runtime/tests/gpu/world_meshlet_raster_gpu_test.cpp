// The world's meshlet raster world on lavapipe, from a streamed mesh whose
// bulk pages are packed cluster pages in the content store: the pages stream
// into the pool from where the object says they lie, the instance gets the
// mesh's cluster range, and the cluster descriptors the GPU holds name the
// pool's virtual pages. A mesh whose bulk pages were refused is logged once
// by name and attaches nothing.
#include "tavik_scene_runtime/world_meshlet_raster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::world {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace cw = tavik_cluster_world;
namespace mapi = tavik_model_api;

constexpr std::uint64_t kPage = mapi::kClusterPageBytes;

// Three clusters of a two-level tree: clusters 0 and 1 of level 0 (group 0,
// page 0) under cluster 2 of level 1 (the root group 1, page 1); page p's
// bytes are 0x10 + p.
struct BulkPages {
  static constexpr std::uint32_t kFinest = 0xFFFFFFFF;
  std::vector<std::uint32_t> descs = [] {
    std::vector<std::uint32_t> words(48, 0);
    words[2] = 3 | (1 << 16), words[10] = kFinest;
    words[17] = 40, words[18] = 3 | (1 << 16), words[19] = 0, words[26] = kFinest;
    words[32] = 1, words[34] = 4 | (2 << 16), words[35] = 1, words[42] = 0;
    words[36] = 0x3F800000;  // a sphere radius the test reads back
    return words;
  }();
  std::vector<std::uint32_t> child_offsets{0, 2, 3};
  std::vector<std::uint32_t> children{0, 1, 2};
  tavik_archive::Bytes pages = [] {
    tavik_archive::Bytes bytes(2 * kPage, 0x10);
    std::fill(bytes.begin() + kPage, bytes.end(), 0x11);
    return bytes;
  }();
  tavik_archive::Bytes write() const {
    const tavik_archive::Bytes records(3 * mapi::kClusterPageRecordSize, 0);
    return mapi::write_cluster_pages({.records = records,
                                      .child_offsets = child_offsets,
                                      .children = children,
                                      .descs = descs,
                                      .pages = pages,
                                      .page_count = 2,
                                      .cluster_count = 3,
                                      .root_group = 1,
                                      .level_count = 2});
  }
};

class WorldMeshletRasterGpuTest : public testing::WorldGpuTest {
 protected:
  void SetUp() override {
    WorldGpuTest::SetUp();
    cw::kMeshletClusterPoolBudget.set(std::size_t{32 * kPage});
    auto created = tavik_asset_streamer::StorageQueue::create(device(), content, {"cluster pages", kPage, 64, 2});
    ASSERT_TRUE(created.has_value());
    world_ = World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                           testing::recording_neighbours(log_, shared_device()));
    meshlets_ = std::make_unique<ClusterMeshletRasterWorld>(device(), world_->mesh_composer(), *created, 1);
  }
  void TearDown() override {
    meshlets_.reset();
    world_.reset();
    cw::kMeshletClusterPoolBudget.set(std::size_t{536870912});
    WorldGpuTest::TearDown();
  }

  // A composed mesh whose cluster data is `bulk` (stored) and whose layout is what the loader read of it.
  SharedMesh mesh(const std::string& name, const tavik_archive::Bytes& bulk,
                  std::expected<mapi::ClusterPages, std::string> layout) {
    auto streamed = std::make_shared<StreamedMesh>();
    streamed->name = name;
    const std::uint32_t words[4] = {0, 1, 2, 0};
    streamed->buffers.positions = device().create_buffer_with_data("positions", {}, std::as_bytes(std::span(words)));
    streamed->cluster_metadata.emplace();
    streamed->cluster_metadata->word_0 = 3;
    const auto cid = content->put(cas::Plain{{}, cas::ObjectData{bulk}});
    EXPECT_TRUE(cid.has_value());
    streamed->cluster_pages = *cid;
    streamed->cluster_page_layout = std::move(layout);
    SharedMesh shared = world_->mesh_composer().create_mesh({name, std::move(streamed)});
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    world_->mesh_composer().update(device(), *command_buffer, 0);
    submit(std::move(command_buffer));
    return shared;
  }

  void flush() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    meshlets_->update_streamed_clusters(device(), *command_buffer);
    submit(std::move(command_buffer));
  }

  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  testing::CallLog log_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<World> world_;
  std::unique_ptr<ClusterMeshletRasterWorld> meshlets_;
};

TEST_F(WorldMeshletRasterGpuTest, PackedPagesStreamAndTheDescriptorsNameThePoolsPages) {
  const BulkPages bulk;
  const tavik_archive::Bytes object = bulk.write();
  const auto layout = mapi::read_cluster_pages(object);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  // A mesh attached first takes the first pages and clusters, so the second's are rebased.
  const SharedMesh pebble = mesh("pebble", object, layout);
  const SharedMesh rock = mesh("rock", object, layout);
  const NodeHandle first{2, 1}, node{3, 1};
  ASSERT_TRUE(meshlets_->attach_instances(std::span(&first, 1), pebble, false).has_value());
  ASSERT_TRUE(meshlets_->attach_instances(std::span(&node, 1), rock, false).has_value());
  ASSERT_TRUE(meshlets_->instance_of(node).has_value());
  EXPECT_TRUE(meshlets_->is_live(*meshlets_->instance_of(node)));

  // The pages are read on the queue's workers: flush until they are mapped.
  const auto resident_now = [&] {
    return meshlets_->cluster_world().mesh_pages_resident(0).first &&
           meshlets_->cluster_world().mesh_pages_resident(1).first;
  };
  for (int i = 0; i < 500 && !resident_now(); ++i) {
    flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(resident_now());
  const std::uint32_t first_page = meshlets_->cluster_world().mesh_pages_resident(1).second;
  EXPECT_EQ(first_page, 2u);
  flush();

  EXPECT_EQ(meshlets_->raster().instance_descs().get(*meshlets_->instance_of(node)).first_cluster, 3u);
  // Each mesh's tree follows the world's groups: its two groups hold its
  // clusters (indices within the mesh), its root group is its coarse cluster's,
  // and the coarse cluster's finer group is the mesh's group 0, rebased.
  const auto all = read_back<ClusterDesc>(meshlets_->cluster_descs().buffer());
  const auto groups = read_back<std::array<std::uint32_t, 4>>(meshlets_->group_records().buffer());
  const auto roots = read_back<std::uint32_t>(meshlets_->root_groups().buffer());
  const auto children = read_back<std::uint32_t>(meshlets_->group_children().buffer());
  ASSERT_GE(all.size(), 6u);
  ASSERT_GE(groups.size(), 5u);
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(groups[0], (std::array<std::uint32_t, 4>{0, 0, 0, 0})) << "the empty root";
  EXPECT_NE(roots[0], roots[1]);
  for (std::uint32_t m = 0; m < 2; ++m) {
    SCOPED_TRACE(m == 0 ? "first mesh" : "second mesh");
    ASSERT_GT(roots[m], 1u);
    ASSERT_LT(roots[m], groups.size());
    const std::uint32_t first_group = roots[m] - 1;
    const std::uint32_t mesh_page = meshlets_->cluster_world().mesh_pages_resident(m).second;
    for (std::uint32_t c = 0; c < 3; ++c) {
      ClusterDesc expected{};
      std::copy_n(bulk.descs.begin() + c * 16, 16, expected.begin());
      expected[0] += mesh_page;
      if (c == 2) expected[10] = first_group;
      EXPECT_EQ(all[m * 3 + c], expected) << "cluster " << c;
    }
    const auto& fine = groups[first_group];
    const auto& root = groups[roots[m]];
    EXPECT_EQ(fine[1], 2u);
    EXPECT_EQ(root[1], 1u);
    ASSERT_LE(fine[0] + 3, children.size());
    EXPECT_EQ(root[0], fine[0] + 2);
    for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(children[fine[0] + c], c);
  }
  // The frame's cluster inputs count both instances and their six clusters.
  tavik_render_graph::RenderGraph graph{tavik_render_graph::RenderGraphPersistentStore(device())};
  const auto storage = [&](const char* name) {
    return graph.create_buffer(name, 64, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  };
  const auto inputs = meshlets_->frame_inputs(graph, storage("node transforms"), storage("mesh buffer"));
  ASSERT_TRUE(inputs.has_value());
  EXPECT_EQ(inputs->instance_count, 2u);
  EXPECT_EQ(inputs->world_cluster_count, 6u);
  EXPECT_EQ(inputs->lod_level_count, 2u) << "selection descends both levels";
  EXPECT_EQ(inputs->slice_shift, meshlets_->cluster_world().pool().slice_shift());

  // Each virtual page holds its own stored page, read from where the object's pages start.
  const cw::ClusterPagePool& pool = meshlets_->cluster_world().pool();
  for (std::uint32_t p = 0; p < 2; ++p) {
    const auto physical = pool.lookup(first_page + p);
    ASSERT_TRUE(physical.has_value()) << "page " << p;
    const auto slice = read_back<std::uint8_t>(pool.slice_of(*physical));
    const std::uint64_t at = pool.byte_offset_of(*physical);
    ASSERT_GE(slice.size(), at + kPage);
    const std::vector<std::uint8_t> stored(slice.begin() + at, slice.begin() + at + kPage);
    EXPECT_EQ(stored, std::vector<std::uint8_t>(kPage, static_cast<std::uint8_t>(0x10 + p))) << "page " << p;
  }
}

TEST_F(WorldMeshletRasterGpuTest, AMeshWhoseBulkPagesWereRefusedIsLoggedOnceAndAttachesNothing) {
  const std::string refusal = "the cluster pages are not packed cluster pages of format 2; cook the scene again";
  const SharedMesh old = mesh("old rock", tavik_archive::Bytes(200, 0), std::unexpected(refusal));
  for (std::uint32_t n = 1; n <= 2; ++n) {
    const NodeHandle node{n, 1};
    ASSERT_TRUE(meshlets_->attach_instances(std::span(&node, 1), old, false).has_value());
    EXPECT_FALSE(meshlets_->instance_of(node).has_value());
  }
  const auto records = tavik_foundation::testing::capture_logs().records();
  const auto logged = std::count_if(records.begin(), records.end(), [&](const auto& record) {
    return record.message == "mesh old rock stays invisible under meshlet rendering: " + refusal;
  });
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(meshlets_->raster().mesh_count(), 0u);
}

}  // namespace
}  // namespace tavik_scene_runtime::world
