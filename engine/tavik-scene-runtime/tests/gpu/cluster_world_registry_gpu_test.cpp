// The meshlet raster world over the real cluster world on lavapipe: meshes
// get their cluster descriptor ranges when the cluster world places their
// pages, in placement order, sharers take their owner's range, the instance
// descriptors follow at the flush, the mesh records read back from the GPU
// equal the CPU ones, and skinned instances receive their pool copies.
#include "tavik_scene_runtime/cluster_world_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::meshlet_raster_world {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace cw = tavik_cluster_world;
namespace sq = tavik_asset_streamer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kPage = 131072;

class ClusterWorldRegistryGpuTest : public world::testing::WorldGpuTest {
 protected:
  void SetUp() override {
    WorldGpuTest::SetUp();
    cw::kMeshletClusterPoolBudget.set(std::size_t{12 * kPage});
    cw::kMeshletSkinnedPoolBudget.set(std::size_t{5 * kPage});
    auto created = sq::StorageQueue::create(device(), content, {"cluster pages", kPage, 64, 2});
    ASSERT_TRUE(created.has_value());
    queue = *created;
    clusters = std::make_unique<cw::ClusterWorld>(device());
    registry = std::make_unique<ClusterWorldRegistry>(*clusters);
  }
  void TearDown() override {
    registry.reset();
    clusters.reset();
    queue.reset();
    cw::kMeshletClusterPoolBudget.set(std::size_t{536870912});
    cw::kMeshletSkinnedPoolBudget.set(std::size_t{26214400});
    WorldGpuTest::TearDown();
  }

  // A Default mesh of `meshlets` clusters whose `pages` cooked pages are in the content store.
  MeshletMeshSource mesh(std::uint32_t key, std::uint64_t asset, std::uint32_t meshlets, std::uint32_t pages) {
    MeshletMeshSource m;
    m.key = {1, key};
    m.name = "mesh " + std::to_string(key);
    m.asset = asset;
    m.has_meshlet_data = true;
    m.meshlet_count = meshlets;
    m.level_count = 2;
    m.mesh_database_value = 0x40 + key;
    m.cluster_page_count = pages;
    if (pages != 0) {
      cas::Bytes data(pages * kPage, static_cast<std::uint8_t>(key));
      auto cid = content->put(cas::Plain{{}, cas::ObjectData{data}});
      EXPECT_TRUE(cid.has_value());
      m.cluster_pages = {.cid = *cid, .offset = 0, .size = data.size()};
    }
    return m;
  }

  void attach(std::uint32_t node, const MeshletMeshSource& m) {
    const std::vector<NodeHandle> keys{{node, 1}};
    const auto attached = world.attach_instances(*registry, keys, &m);
    ASSERT_TRUE(attached.has_value()) << format_as(attached.error());
  }

  ClusterFlushReport flush(const cw::PagingFeedback& feedback = {}) {
    now_us += 16000;
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    ClusterFlushReport report = registry->flush(device(), *command_buffer, *queue, feedback, now_us);
    world.apply_cluster_flush(*registry, report);
    world.upload(device(), *command_buffer);
    submit(std::move(command_buffer));
    return report;
  }

  std::uint32_t first_cluster_of(std::uint32_t node) const {
    return world.instance_descs().get(*world.instance_index({node, 1})).first_cluster;
  }

  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  std::shared_ptr<sq::StorageQueue> queue;
  std::unique_ptr<cw::ClusterWorld> clusters;
  std::unique_ptr<ClusterWorldRegistry> registry;
  MeshletRasterWorld world{1};
  std::uint64_t now_us = 0;
};

TEST_F(ClusterWorldRegistryGpuTest, MeshesArePlacedInFlushOrderAndSharersTakeTheirOwnersClusters) {
  attach(1, mesh(0, 7, 10, 3));  // owner of asset 7
  attach(2, mesh(1, 7, 10, 3));  // another mesh of asset 7: shares mesh 0's clusters
  attach(3, mesh(2, 8, 6, 2));
  attach(4, mesh(3, 9, 5, 0));  // cooked without pages: never placed
  EXPECT_EQ(registry->mesh_record(0).first_cluster, kNoCluster) << "nothing placed before the flush";
  EXPECT_EQ(first_cluster_of(1), kNoCluster);

  const ClusterFlushReport first = flush();
  EXPECT_THAT(first.meshes, ElementsAre(0, 1, 2));
  struct Row {
    std::uint32_t node;
    MeshletMeshHandle mesh;
    std::uint32_t first_cluster;
  };
  for (const Row& row : {Row{1, 0, 0}, Row{2, 1, 0}, Row{3, 2, 10}, Row{4, 3, kNoCluster}}) {
    EXPECT_EQ(registry->mesh_record(row.mesh).first_cluster, row.first_cluster) << "mesh " << row.mesh;
    EXPECT_EQ(first_cluster_of(row.node), row.first_cluster) << "node " << row.node;
    EXPECT_EQ(world.instance_descs().get(*world.instance_index({row.node, 1})).mesh, row.mesh);
  }
  EXPECT_EQ(registry->placed_cluster_count(), 16u);
  EXPECT_THAT(flush().meshes, IsEmpty()) << "a mesh is placed once";
  EXPECT_EQ(registry->placed_cluster_count(), 16u);

  // A mesh of asset 7 attached after the placement starts on mesh 0's range.
  attach(5, mesh(4, 7, 10, 3));
  EXPECT_EQ(first_cluster_of(5), 0u);

  // The records the cluster kernels read, as the GPU holds them after the next flush.
  flush();
  ASSERT_NE(registry->mesh_records().buffer(), nullptr);
  const auto gpu = read_back<GpuMeshRecord>(registry->mesh_records().buffer());
  ASSERT_GE(gpu.size(), 5u);
  EXPECT_THAT(std::vector(gpu.begin(), gpu.begin() + 5),
              ElementsAre(GpuMeshRecord{0, 0, 10, 2}, GpuMeshRecord{0, 0, 10, 2}, GpuMeshRecord{10, 0, 6, 2},
                          GpuMeshRecord{kNoCluster, 0, 5, 2}, GpuMeshRecord{0, 0, 10, 2}));
}

TEST_F(ClusterWorldRegistryGpuTest, SkinnedInstancesGetTheirPoolCopiesOnceThePagesAreResident) {
  MeshletMeshSource skinned = mesh(0, 7, 10, 3);
  skinned.skinning = true;
  skinned.skin_data = std::make_shared<MeshletSkinData>();
  skinned.skinned_cluster_count = 10;
  attach(1, skinned);
  attach(2, mesh(1, 7, 10, 3));  // shares the skinned mesh's pages, not skinned itself
  flush();
  const auto instance = *world.instance_index({1, 1});
  EXPECT_EQ(world.skinned_root_pages(0).get(instance), kNoRootPage) << "no copy before the pages are resident";

  // Ask for the mesh's three pages as the GPU cut would, then wait for them.
  cw::PagingFeedback feedback;
  feedback.counters = cw::CutCounters{};
  (*feedback.counters)[cw::kRequested] = 3;
  feedback.request_slots.emplace_back();
  const std::uint32_t first_page = clusters->mesh_pages_resident(0).second;
  for (std::uint32_t i = 0; i < 3; ++i) feedback.request_slots.back().push_back(0x01000000 | (first_page + i));
  std::vector<std::uint32_t> served = flush(feedback).instances;
  for (int i = 0; i < 2000 && served.empty(); ++i) {
    served = flush().instances;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(served, ElementsAre(instance));
  EXPECT_EQ(registry->skinned_page_offsets(instance), (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(world.skinned_root_pages(0).get(instance), 0u);
  EXPECT_EQ(world.skinned_root_pages(1).get(instance), 0u);
  EXPECT_EQ(registry->skinned_page_offsets(*world.instance_index({2, 1})), std::nullopt);

  // Detaching gives the pool pages back.
  world.detach_instance(*registry, {1, 1});
  EXPECT_EQ(registry->skinned_page_offsets(instance), std::nullopt);
  EXPECT_EQ(clusters->skinned_pool(0).free_page_count(), 5u);
  EXPECT_EQ(clusters->skinned_pool(1).free_page_count(), 5u);
}

}  // namespace
}  // namespace tavik_scene_runtime::meshlet_raster_world
