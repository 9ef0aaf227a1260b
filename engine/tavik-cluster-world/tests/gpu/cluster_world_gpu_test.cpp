// The cluster world on lavapipe: pools sized by the budget settings, meshes
// getting pages and pinned roots, and skinned copies that wait for resident
// pages and for room in the skinned pools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cluster_gpu_fixture.hpp"
#include "tavik_cluster_world/cluster_world.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"

namespace tavik_cluster_world {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace sq = tavik_asset_streamer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::kPage;

// Runs a ClusterWorld against a real device and checks pool sizes, page placement, pins, skinned
// copies and reference buffers. The fixture shrinks the budgets before a test constructs its
// world, so 12 main pages and 5 skinned pages make limits easy to reach. Tests register meshes and
// instances, then drive everything through flush, which passes paging feedback, the storage queue
// and an advancing clock to the world. Placement, page arrival and copying show up only after such
// flushes, so tests that depend on streamed pages flush in bounded loops. Log records serve as
// evidence where a refusal or purge leaves a message.
class ClusterWorldGpu : public testing::ClusterGpuTest {
 protected:
  void SetUp() override {
    testing::ClusterGpuTest::SetUp();
    // Both budgets are settings outside the fixture, so they have to be in place before a test
    // constructs its world; the first test reads this one back as a page count of 12.
    kMeshletClusterPoolBudget.set(std::size_t{12 * kPage});
    kMeshletSkinnedPoolBudget.set(std::size_t{5 * kPage});
    auto created = sq::StorageQueue::create(device(), content, {"cluster pages", kPage, 64, 2});
    ASSERT_TRUE(created.has_value());
    queue = *created;
  }
  void TearDown() override {
    // The budgets outlive this fixture, so later tests in the same process would inherit the tiny
    // pools unless they are set back here, to 512 MiB and 25 MiB.
    kMeshletClusterPoolBudget.set(std::size_t{536870912});
    kMeshletSkinnedPoolBudget.set(std::size_t{26214400});
    // The queue was created from device(), so this reference is dropped before the base fixture
    // tears down.
    queue.reset();
    testing::ClusterGpuTest::TearDown();
  }

  MeshStreamSource put_pages(std::uint32_t pages, std::uint8_t seed) {
    cas::Bytes data(pages * kPage);
    // Each run of 4096 bytes holds one value, one higher than the run before and wrapping at 256:
    // with seed 7, bytes 0 to 4095 are 7 and bytes 4096 to 8191 are 8. Different seeds keep the
    // meshes' contents apart.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 4096 + seed);
    auto cid = content->put(cas::Plain{{}, cas::ObjectData{data}});
    EXPECT_TRUE(cid.has_value());
    return {.cid = *cid, .offset = 0, .size = data.size()};
  }

  ClusterFlushResult flush(ClusterWorld& world, const PagingFeedback& feedback = {}) {
    // Time moves 16000 forward on every call, so no two flushes of a test see the same timestamp.
    now_us += 16000;
    ClusterFlushResult result;
    submit([&](api::CommandBuffer& command_buffer) {
      // The lambda writes the captured local, so flush relies on submit having run it before
      // returning.
      result = world.flush(device(), command_buffer, *queue, feedback, now_us);
    });
    return result;
  }

  // Builds feedback that asks for `count` consecutive pages starting at `first`, all in one slot
  // list, with the request counter matching the list's length.
  static PagingFeedback requests(std::uint32_t first, std::uint32_t count) {
    PagingFeedback feedback;
    feedback.counters = CutCounters{};
    (*feedback.counters)[kRequested] = count;
    feedback.request_slots.emplace_back();
    // The page index is combined with a fixed high byte: requests(2, 3) yields 0x01000002,
    // 0x01000003 and 0x01000004.
    for (std::uint32_t i = 0; i < count; ++i) feedback.request_slots.back().push_back(0x01000000 | (first + i));
    return feedback;
  }

  // Flushes until the mesh is resident (bounded against a broken build).
  void stream_in(ClusterWorld& world, std::uint32_t mesh, std::vector<std::uint32_t>& instances) {
    // The mesh must already have been placed by a flush; until then `first` is kNoFirstPage and
    // the subtraction below would not give a page count.
    const auto [resident, first] = world.mesh_pages_resident(mesh);
    if (resident) return;
    // Counts from the mesh's first page to the end of the page table, so meshes placed later are
    // included; the request is then capped at 4 pages.
    const std::uint32_t count = world.pool().table().entries.size() - first;
    flush(world, requests(first, std::min<std::uint32_t>(count, 4)));
    for (int i = 0; i < 2000 && !world.mesh_pages_resident(mesh).first; ++i) {
      const auto got = flush(world);
      // An instance may be served by the very flush that finds its pages resident, so results are
      // gathered on every pass instead of after the loop.
      instances.insert(instances.end(), got.instances.begin(), got.instances.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // ASSERT_TRUE leaves the enclosing function without a value, so this helper has to return void
    // and hands served instances back through its reference parameter.
    ASSERT_TRUE(world.mesh_pages_resident(mesh).first);
  }

  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  std::shared_ptr<sq::StorageQueue> queue;
  std::uint64_t now_us = 0;
};

TEST_F(ClusterWorldGpu, MeshesGetPagesAtTheNextFlushAndPinTheirRoots) {
  ClusterWorld world(device());
  EXPECT_EQ(world.pool().page_count(), 12u);
  EXPECT_EQ(world.skinned_pool(1).name(), "Meshlet Skinned Cluster Pool 1");
  // The last argument counts the root pages to pin from the start of the mesh: 1 pins page 0 only.
  // The two meshes below lack pages or a source respectively, so neither takes part in placement.
  world.add_mesh(0, 4, put_pages(4, 1), 1);
  world.add_mesh(1, 0, put_pages(1, 2), 0);
  world.add_mesh(2, 3, MeshStreamSource{}, 0);
  EXPECT_EQ(world.mesh_pages_resident(0), std::make_pair(false, kNoFirstPage));
  EXPECT_FALSE(world.roots_resident()) << "meshes not placed yet";
  const auto first = flush(world);
  EXPECT_THAT(first.meshes, ElementsAre(0)) << "no pages or no source: nothing to assign";
  EXPECT_EQ(world.mesh_pages_resident(0), std::make_pair(false, 0u));
  EXPECT_EQ(world.mesh_pages_resident(1).first, false);
  EXPECT_EQ(world.mesh_pages_resident(9).first, false);
  EXPECT_THAT(world.residency().pinned(), ElementsAre(0));
  EXPECT_FALSE(world.roots_resident()) << "the root page is still to be fetched";
  // The pin is fetched with no GPU demand at all.
  for (int i = 0; i < 2000 && !world.pool().lookup(0); ++i) {
    flush(world);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(world.pages_resident(std::vector<std::uint32_t>{0}));
  // Page 1 belongs to the same mesh but is neither pinned nor requested, so one absent page makes
  // the whole answer false.
  EXPECT_FALSE(world.pages_resident(std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(world.pages_resident({}));
  EXPECT_TRUE(world.roots_resident());

  // A purge evicts everything and fetches the pins again.
  tavik_foundation::testing::capture_logs().clear();
  // The setting works as a one-shot request: the next flush carries out the purge and resets it to
  // false.
  kClusterPagingPurge.set(true);
  flush(world);
  EXPECT_FALSE(kClusterPagingPurge.get()) << "the request is taken";
  EXPECT_FALSE(world.pool().lookup(0));
  EXPECT_THAT(world.residency().pin_fetch(), ElementsAre(0));
  EXPECT_FALSE(world.roots_resident()) << "the purged root is fetched again";
  std::vector<std::string> purged;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.message.starts_with("cluster paging: purged")) purged.push_back(record.message);
  }
  EXPECT_THAT(purged, ElementsAre("cluster paging: purged 1 resident pages; re-streaming from cold"));

  tavik_foundation::testing::capture_logs().clear();
  world.add_mesh(3, 5, put_pages(5, 3), 5);  // 1 + 5 pins pass the limit of 12 / 3
  flush(world);
  bool warned = false;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    warned |= record.message ==
              "cluster fallback pin refused for mesh 3 (5 pages); its instances can draw nothing while its roots are "
              "evicted";
  }
  EXPECT_TRUE(warned);
}

TEST_F(ClusterWorldGpu, SkinnedInstancesWaitForResidentPagesAndForRoom) {
  tavik_foundation::testing::capture_logs().clear();
  ClusterWorld world(device());
  world.add_mesh(0, 3, put_pages(3, 7), 0);
  world.add_skinned_instance(4, 0, 3);
  world.add_skinned_instance(5, 0, 3);
  // Besides showing that nothing is copied yet, this flush places the mesh, which stream_in
  // depends on.
  EXPECT_THAT(flush(world).instances, IsEmpty()) << "the pages are not resident yet";
  std::vector<std::uint32_t> served;
  stream_in(world, 0, served);
  // stream_in stops as soon as the pages are resident, which may be before the copy is made, so
  // one more flush gives the waiting instances their turn.
  const auto next = flush(world);
  served.insert(served.end(), next.instances.begin(), next.instances.end());
  EXPECT_THAT(served, ElementsAre(4)) << "the second copy does not fit a pool of 5 pages";
  // Instance 5 is still waiting during these two flushes; they give a repeated overflow message
  // the chance to appear before the log is checked.
  EXPECT_THAT(flush(world).instances, IsEmpty());
  EXPECT_THAT(flush(world).instances, IsEmpty());
  std::vector<std::string> overflows;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == kPoolLogTarget) overflows.push_back(record.message);
  }
  EXPECT_THAT(overflows, ElementsAre("cluster page pool 'Meshlet Skinned Cluster Pool 0' overflowed: 5 physical "
                                     "pages, mesh needs 3 more. Raise the budget or land demand-paging/eviction."))
      << "the refused copy is logged once with the pool's text, however many flushes it waits";
  EXPECT_EQ(world.skinned_first_page(4, 10), 0u);
  EXPECT_EQ(world.skinned_first_page(4, 11), 0u);
  EXPECT_EQ(world.skinned_first_page(5, 10), std::nullopt);
  // Instance 4 occupies 3 of the 5 pages in both skinned pools, leaving 2; a partial copy of
  // instance 5 would lower one of these counts.
  EXPECT_EQ(world.skinned_pool(0).free_page_count(), 2u);
  EXPECT_EQ(world.skinned_pool(1).free_page_count(), 2u) << "nothing half-copied";

  world.remove_skinned_instance(4, 0);
  EXPECT_EQ(world.skinned_first_page(4, 10), std::nullopt);
  // With instance 4 gone, its 3 pages and the 2 free ones make 5, enough for the 3 that instance 5
  // needs. Afterwards 2 are free again.
  EXPECT_THAT(flush(world).instances, ElementsAre(5)) << "served once room is back";
  world.remove_skinned_instance(9, 0);  // never added: nothing changes
  EXPECT_EQ(world.skinned_pool(0).free_page_count(), 2u);

  // The copies hold the main pool's bytes.
  const std::uint32_t main_physical = *world.pool().lookup(1);
  // Page 1 is the mesh's second page, so the matching page of the copy is one past the copy's own
  // first page. Physical positions in the two pools are independent and need separate lookups.
  const std::uint32_t skinned_physical = *world.skinned_pool(1).lookup(*world.skinned_first_page(5, 1) + 1);
  // The main pool is addressed by slice and byte offset, the skinned pool as one buffer indexed by
  // physical page. 1024 words are 4096 bytes, as many as put_pages fills with one value.
  EXPECT_EQ(read_words(world.pool().slice_of(main_physical), world.pool().byte_offset_of(main_physical), 1024),
            read_words(world.skinned_pool(1).page_data_buffer(), skinned_physical * kPage, 1024));
}

// A skinned instance does not wait for the GPU's cut to ask for its mesh's
// pages: the whole range is pinned, streams in and stays while a skinned
// instance of the mesh lives; a root pin of the same mesh outlives it.
TEST_F(ClusterWorldGpu, SkinnedInstancesStreamTheirMeshWithoutGpuDemandAndHoldItWhileTheyLive) {
  ClusterWorld world(device());
  world.add_mesh(0, 2, put_pages(2, 5), 0);
  // Mesh 0 takes pages 0 and 1, so this mesh gets 2 and 3. Its single root pin is page 2; only a
  // skinned instance can cause page 3 to be pinned.
  world.add_mesh(1, 2, put_pages(2, 7), 1);
  world.add_skinned_instance(4, 1, 2);
  std::vector<std::uint32_t> served;
  for (int i = 0; i < 2000 && served.empty(); ++i) {
    const auto got = flush(world);
    served.insert(served.end(), got.instances.begin(), got.instances.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(served, ElementsAre(4));
  const std::uint32_t first = world.mesh_pages_resident(1).second;
  ASSERT_EQ(first, 2u);
  EXPECT_TRUE(world.mesh_pages_resident(1).first);
  EXPECT_FALSE(world.pool().lookup(0)) << "a mesh without skinned instances still waits for the GPU";
  EXPECT_THAT(world.residency().pinned(), ElementsAre(2, 3));
  // Looks the physical slots up afresh on each call, and a page that is not resident counts as
  // unpinned.
  const auto pinned_slots = [&] {
    std::vector<bool> pinned;
    for (std::uint32_t page = first; page < first + 2; ++page) {
      const auto physical = world.pool().lookup(page);
      pinned.push_back(physical && world.residency().is_pinned_slot(*physical));
    }
    return pinned;
  };
  EXPECT_THAT(pinned_slots(), ElementsAre(true, true)) << "eviction passes them by";

  // The copy holds the streamed bytes.
  const std::uint32_t main_physical = *world.pool().lookup(first + 1);
  const std::uint32_t skinned_physical = *world.skinned_pool(0).lookup(*world.skinned_first_page(4, 0) + 1);
  EXPECT_EQ(read_words(world.pool().slice_of(main_physical), world.pool().byte_offset_of(main_physical), 1024),
            read_words(world.skinned_pool(0).page_data_buffer(), skinned_physical * kPage, 1024));

  // A second instance of the mesh placed later shares the pins; the last one
  // to go releases them, the root stays pinned.
  world.add_skinned_instance(6, 1, 2);
  // Only the new instance is reported, since instance 4 was served earlier. Its 2 pages fit in the
  // 3 that instance 4 left free.
  EXPECT_THAT(flush(world).instances, ElementsAre(6)) << "the pages are already resident";
  world.remove_skinned_instance(4, 1);
  EXPECT_THAT(world.residency().pinned(), ElementsAre(2, 3));
  world.remove_skinned_instance(6, 1);
  world.remove_skinned_instance(6, 1);  // a second removal changes nothing
  EXPECT_THAT(world.residency().pinned(), ElementsAre(2));
  // Page 3 yields false whether it is still resident without a pin or already gone, so the check
  // does not depend on eviction timing.
  EXPECT_THAT(pinned_slots(), ElementsAre(true, false));
}

// A mesh's "meshlet cluster refs[mesh {}]" buffer: made by the flush that
// places the mesh, its references rebased onto the mesh's first page, and
// absent for meshes handed no references or not yet placed. (A reference past
// the 24-bit page field ends the program with the check the rebase's death
// test covers; a fork with a live device is not tried.)
TEST_F(ClusterWorldGpu, ThePlacingFlushMakesTheBufferWithGlobalReferences) {
  ClusterWorld world(device());
  world.add_mesh(0, 3, put_pages(3, 1), std::vector<std::uint32_t>{});
  // The last word of each locator carries a mesh-local page above its low 8 bits: 0x205 is page 2
  // with low byte 0x05.
  const std::vector<ClusterLocator> locators{
      {0, 0, 3 | (1u << 16), 0x000}, {0, 40, 5 | (3u << 16), 0x001}, {2, 256, 64 | (126u << 16), 0x205}};
  world.add_mesh(1, 4, put_pages(4, 2), std::vector<std::uint32_t>{}, locators);
  world.add_mesh(2, 2, put_pages(2, 3), std::vector<std::uint32_t>{});
  EXPECT_EQ(world.mesh_cluster_refs(1), std::nullopt) << "not placed yet";
  flush(world);

  const auto [resident, first] = world.mesh_pages_resident(1);
  ASSERT_EQ(first, 3u) << "mesh 1 follows mesh 0's three pages";
  const std::optional<MeshClusterRefs> refs = world.mesh_cluster_refs(1);
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(refs->first_page, 3u);
  EXPECT_EQ(refs->buffer->name(), "meshlet cluster refs[mesh 1]");
  // Rebasing adds first page 3 above the low 8 bits, so 0x205 becomes 0x505 and 0x001 becomes
  // 0x301. The other three words and the low byte must come through unchanged.
  EXPECT_EQ(read_words(refs->buffer), (std::vector<std::uint32_t>{0, 0, 3 | (1u << 16), 0x300,   //
                                                                  0, 40, 5 | (3u << 16), 0x301,  //
                                                                  2, 256, 64 | (126u << 16), 0x505}));
  // Mesh 0 was placed by the same flush, so placement alone does not create a buffer.
  EXPECT_EQ(world.mesh_cluster_refs(0), std::nullopt) << "handed no references";
  EXPECT_EQ(world.mesh_cluster_refs(9), std::nullopt) << "never registered";
}

}  // namespace
}  // namespace tavik_cluster_world
