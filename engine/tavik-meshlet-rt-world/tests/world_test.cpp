// The meshlet ray-traced world's TLAS update as it is recorded on a small
// assembled world: the published TLAS (built, refitted, empty), the LOD tier
// buffers and their read-back rings, the skinned CLAS batches kept per frame
// parity, and GPU objects retired five frames after they were replaced.
#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "tavik_acceleration_structures/native.hpp"
#include "tavik_meshlet_rt_world/testing/cluster_device.hpp"
#include "tavik_meshlet_rt_world/toggles.hpp"
#include "tavik_meshlet_rt_world/world.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_shader_database/testing/named_pipelines.hpp"

namespace tavik_meshlet_rt_world::world_test {
namespace {

namespace fakes = api::fakes;

using testing::AddressedBuffer;
using testing::FakeClusterBlas;
using testing::SizedClusterBlasInfo;
using testing::WorldDevice;

using tavik_shader_database::testing::NamedPipelines;

// Publishes every mesh a test names, with tier references where it says so.
class FakeComposer final : public StagingComposer, public InstanceComposer, public SkinnedRefreshQueries {
 public:
  // Cluster count by mesh. A mesh without an entry counts as unpublished, both here and in
  // has_published_clusters.
  std::map<std::uint32_t, std::uint32_t> clusters;
  std::map<std::uint32_t, PublishedTiers> tiers;

  std::optional<PublishedReferences> published_references(std::uint32_t mesh) const override {
    const auto found = clusters.find(mesh);
    if (found == clusters.end()) return std::nullopt;
    // Every mesh gets its own nonzero address, for example 0x20000 for mesh 1 and 0x30000 for mesh
    // 2.
    return PublishedReferences{0x10000ull * (mesh + 1), found->second};
  }
  std::optional<PublishedTiers> tier_refs(std::uint32_t mesh) const override {
    const auto found = tiers.find(mesh);
    return found == tiers.end() ? std::nullopt : std::optional(found->second);
  }
  MeshSphere bounds(std::uint32_t) const override { return {{0, 0, 0}, 1.0f}; }

  void register_mesh(std::uint32_t) override {}
  std::optional<std::uint32_t> mesh_category(std::uint32_t) const override { return std::nullopt; }
  bool has_published_clusters(std::uint32_t mesh) const override { return clusters.contains(mesh); }
  // Reporting no changes here or in take_tier_refs_changed means that a test's restaging comes
  // from its instances, toggles, caps or view, not from the composer.
  std::vector<std::uint64_t> take_published_meshes() override { return {}; }
  std::vector<std::uint64_t> take_tier_refs_changed() override { return {}; }

  std::optional<SkinnedTierRefs> skinned_tier_refs(std::uint32_t) const override { return std::nullopt; }
  std::optional<MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const override {
    return MeshClusterRefs{mesh, 0};
  }
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t) const override {
    return instance;
  }
  std::array<std::array<float, 4>, 4> world_transform(std::uint64_t) const override {
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  }
};

// Builds every request into one address buffer and notes which of the
// world's two batch states it was given.
class FakeSkinnedBuilder final : public SkinnedClasBuilder {
 public:
  std::vector<const SkinnedClasBatch*> batches;
  // All outputs share this buffer and differ only in their first index.
  std::shared_ptr<api::Buffer> addresses = std::make_shared<AddressedBuffer>("skinned CLAS addresses", 0xC0000);

  std::vector<SkinnedClasOutput> build_skinned_clas(std::span<const SkinnedClasRequest> requests,
                                                    SkinnedClasBatch& batch,
                                                    std::vector<tavik_clas_composer::DeferredRelease>&,
                                                    std::uint64_t) override {
    // Only the address is kept, so a test can compare it with the world's own batches by identity.
    batches.push_back(&batch);
    std::vector<SkinnedClasOutput> built;
    std::uint32_t first = 0;
    for (const SkinnedClasRequest& request : requests) {
      // Each instance gets five references, laid end to end: two requests start at 0 and 5 and
      // make 10 in total, the number the parity test expects.
      built.push_back({request.instance, addresses, first, 5});
      first += 5;
    }
    return built;
  }
};

// A null pointer also gives "none", because dynamic_cast of null yields null.
std::string tlas_name(const std::shared_ptr<api::TopLevelAccelerationStructure>& tlas) {
  const auto* fake = dynamic_cast<const fakes::FakeTopLevel*>(tlas.get());
  return fake ? fake->name : "none";
}

// Copies the mapped bytes out, so the words stay as they were even if a later update writes to the
// buffer.
std::vector<std::uint32_t> words_of(const std::shared_ptr<api::Buffer>& buffer) {
  const std::span<const std::byte> bytes = buffer->mapped_contents_unchecked();
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Holds one world with the fakes it records into. A test changes instances or toggles, calls
// refresh_skinned when it has skinned instances to build, and then reads the packets that update
// returns.
class WorldUpdate : public ::testing::Test {
 protected:
  void SetUp() override { composer_.clusters = {{1, 6}, {2, 9}}; }
  // The toggles are shared by all tests in the process, so the values changed here must be put
  // back or the next test would start with them.
  void TearDown() override {
    kSkinnedTierSelection.set(true);
    kTierStateReadback.set(false);
    kMaxTlasInstances.set(0xFFFFFFFF);
  }

  // Instance i is entered as {200 + i, i}; the plain i is the number that tests later pass to
  // remove_instance.
  void add(MeshletInstanceState state, std::uint32_t mesh, std::uint32_t first, std::uint32_t count = 1) {
    std::vector<InstanceEntry> entries;
    for (std::uint32_t i = first; i < first + count; ++i) entries.push_back({200 + i, i});
    world_.add_instances(entries, mesh, state, composer_);
  }
  void refresh_skinned(std::uint64_t frame_counter) {
    world_.update_skinned_instances(composer_, skinned_builder_, std::nullopt, {}, frame_counter);
  }
  // One TLAS update; returns the packets it recorded.
  std::vector<std::string> update(std::optional<TlasLodView> view = std::nullopt) {
    // Cleared first, so that the returned list holds the packets of this update alone.
    commands_.replayed.clear();
    world_.update_tlas({device_, commands_, shaders_, builder_, composer_, transforms_, view});
    return commands_.replayed;
  }
  // Matches by prefix, because a packet's line may go on after its name.
  static std::size_t count(const std::vector<std::string>& packets, std::string_view name) {
    return std::ranges::count_if(packets, [&](const std::string& line) { return line.starts_with(name); });
  }

  WorldDevice device_;
  fakes::ReplayLogCommandBuffer commands_;
  NamedPipelines shaders_;
  tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice builder_{nullptr};
  FakeComposer composer_;
  FakeSkinnedBuilder skinned_builder_;
  std::shared_ptr<api::Buffer> transforms_ = device_.create_buffer("hierarchy transforms", 64 * 64, {});
  MeshletRaytracedWorld world_;
};

TEST_F(WorldUpdate, UnchangedInstancesRefitAndAChangedSetBuildsInFull) {
  auto& logs = tavik_foundation::testing::capture_logs();
  add(MeshletInstanceState::Static, 1, 0, 2);
  add(MeshletInstanceState::Skinned, 2, 5);
  std::uint64_t frame_counter = 0;
  // Counts only lines with exactly this instance count, so a full build of a different size does
  // not satisfy the check.
  const auto full_build_lines = [&](std::size_t instances) {
    const std::string line = fmt::format("meshlet TLAS full build: {} instances", instances);
    const auto records = logs.records();
    return std::ranges::count_if(records, [&](const auto& r) { return r.message == line; });
  };
  // The growth cap follows the last instance count, so the updates right
  // after a count change may build in full too; a few updates of deformation
  // alone always come back to refitting.
  const auto settle = [&] {
    // Four attempts bound the wait; a world that keeps building in full makes this return false
    // and fails the step.
    for (int attempt = 0; attempt < 4; ++attempt) {
      refresh_skinned(frame_counter++);
      if (count(update(), "RefitTopLevel") == 1) return true;
    }
    return false;
  };

  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t instances;
  };
  // The steps build on one another: instances 0, 1 and 5 come first, then 6 is added, 5 is removed
  // and 0 is removed, which gives 3, 4, 3 and 2.
  const std::vector<Step> steps{
      {"first update", [] {}, 3},
      {"a second skinned instance", [&] { add(MeshletInstanceState::Skinned, 2, 6); }, 4},
      {"a skinned instance removed", [&] { world_.remove_instance(5); }, 3},
      {"a static instance removed", [&] { world_.remove_instance(0); }, 2},
  };
  for (const Step& step : steps) {
    step.change();
    refresh_skinned(frame_counter++);
    // Drops the lines of earlier updates, since settling may have logged a full build of the same
    // size.
    logs.clear();
    const std::vector<std::string> packets = update();
    EXPECT_EQ(count(packets, "BuildTopLevel"), 1u) << step.what;
    EXPECT_EQ(count(packets, "RefitTopLevel"), 0u) << step.what;
    EXPECT_EQ(full_build_lines(step.instances), 1) << step.what;
    EXPECT_EQ(world_.assembled().size(), step.instances) << step.what;
    EXPECT_EQ(tlas_name(world_.tlas()), "MeshletRaytraced TLAS") << step.what;
    // The pointer comparison below needs a world that already refits; otherwise a late rebuild
    // could be mistaken for a failure of the refit.
    ASSERT_TRUE(settle()) << step.what;
    // Only the skinned deformation changes: the same structure is refitted.
    const auto built = world_.tlas();
    refresh_skinned(frame_counter++);
    logs.clear();
    EXPECT_EQ(count(update(), "RefitTopLevel"), 1u) << step.what;
    EXPECT_EQ(full_build_lines(step.instances), 0) << step.what;
    // A refit updates the published structure in place, so the shared pointer must be the very
    // same one.
    EXPECT_EQ(world_.tlas(), built) << step.what;
  }
}

TEST_F(WorldUpdate, RaisingTheInstanceCapBuildsInFullOnTheTwoUpdatesThatFollow) {
  add(MeshletInstanceState::Static, 1, 0, 15);
  // Fifteen instances under a cap of ten: ten are assembled, as the check after the cap is raised
  // still shows.
  kMaxTlasInstances.set(10);
  EXPECT_EQ(count(update(), "BuildTopLevel"), 1u);
  EXPECT_EQ(count(update(), "BuildTopLevel"), 1u);  // the staging recopied under the new limit
  EXPECT_EQ(count(update(), "RefitTopLevel"), 1u);
  kMaxTlasInstances.set(20);
  // The first update after the raise still assembles ten instances, and the second assembles all
  // fifteen. Both build in full, and only the third refits.
  EXPECT_EQ(count(update(), "BuildTopLevel"), 1u);
  EXPECT_EQ(world_.assembled().size(), 10u);
  EXPECT_EQ(count(update(), "BuildTopLevel"), 1u);
  EXPECT_EQ(world_.assembled().size(), 15u);
  EXPECT_EQ(count(update(), "RefitTopLevel"), 1u);
}

TEST_F(WorldUpdate, AWorldWhoseInstancesAreRemovedPublishesTheEmptyTlas) {
  add(MeshletInstanceState::Static, 1, 0, 2);
  update();
  const auto built = world_.tlas();
  world_.remove_instance(0);
  world_.remove_instance(1);
  const std::vector<std::string> packets = update();
  EXPECT_EQ(tlas_name(world_.tlas()), "MeshletRaytraced empty TLAS");
  EXPECT_EQ(count(packets, "BuildTopLevel"), 1u);
  // The replaced TLAS must stay alive for a while, so it has to be among the deferred releases and
  // not just dropped.
  EXPECT_TRUE(world_.deferred_releases().holds(built.get()));
  const auto empty = world_.tlas();
  EXPECT_TRUE(update().empty());  // built once, kept
  EXPECT_EQ(world_.tlas(), empty);
}

TEST_F(WorldUpdate, APartitionedWorldWhoseInstancesAreRemovedPublishesNoTlas) {
  // A nonzero capability lets the world publish a partitioned TLAS. Unlike the ordinary path in
  // the previous test, that path ends with a null TLAS when the last instance goes.
  device_.caps.supports_partitioned_acceleration_structures = 1024;
  add(MeshletInstanceState::Static, 1, 0, 2);
  // Five updates are enough for the partitioned TLAS to be the published one; the assertion below
  // stops the test if it is not.
  for (int frame = 0; frame < 5; ++frame) update();
  ASSERT_EQ(tlas_name(world_.tlas()), "MeshletRaytraced PTLAS");
  world_.remove_instance(0);
  world_.remove_instance(1);
  update();
  EXPECT_EQ(world_.tlas(), nullptr);
}

TEST_F(WorldUpdate, TierBuffersGrowByPowersOfTwoWithTheirInitialContents) {
  add(MeshletInstanceState::Static, 1, 0, 8);
  update();
  // A reference, so the checks after later updates see the current buffers, whereas first_state
  // below is a copy that keeps naming the old one.
  const LodTierBuffers& tiers = world_.tier_buffers();
  EXPECT_EQ(tiers.tier_state.capacity, 8u);
  const auto first_state = tiers.tier_state.buffer;
  EXPECT_EQ(words_of(first_state), std::vector<std::uint32_t>(8, 0x7FFFFFFF));
  EXPECT_EQ(words_of(tiers.offscreen_state.buffer), std::vector<std::uint32_t>(8, 0));
  // Sixteen bytes per instance, sized by the capacity of eight.
  EXPECT_EQ(tiers.world_bounds.buffer->size_in_bytes(), 8u * 16);
  // Eight instances fit in one range, and its record of 64 bytes is read as 16 zero words on the
  // next line.
  EXPECT_EQ(tiers.range_records->size_in_bytes(), 64u);  // one range of 256
  EXPECT_EQ(words_of(tiers.range_records), std::vector<std::uint32_t>(16, 0));
  EXPECT_EQ(tiers.range_list->size_in_bytes(), 4u);
  EXPECT_EQ(tiers.tier_demand.capacity, 1u);  // one static cluster-BLAS slot

  // Nine instances exceed the capacity of 8, which doubles to 16. The demand buffer follows the
  // slots instead of the instances and grows from 1 to 2.
  add(MeshletInstanceState::Static, 2, 8);  // a ninth instance, and a second slot
  update();
  EXPECT_EQ(tiers.tier_state.capacity, 16u);
  EXPECT_EQ(words_of(tiers.tier_state.buffer), std::vector<std::uint32_t>(16, 0x7FFFFFFF));
  EXPECT_EQ(tiers.world_bounds.capacity, 16u);
  EXPECT_EQ(tiers.tier_demand.capacity, 2u);
  EXPECT_TRUE(world_.deferred_releases().holds(first_state.get()));

  world_.remove_instance(8);
  update();
  EXPECT_EQ(tiers.tier_state.capacity, 16u);  // reused, never shrunk
}

TEST_F(WorldUpdate, ARetiredObjectIsDroppedFiveUpdatesLater) {
  add(MeshletInstanceState::Static, 1, 0);
  update();
  auto retired = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = retired;
  // Moved in, so the test keeps no owning reference and `watch` shows only how long the world
  // holds the object.
  world_.retire(std::move(retired));
  const std::uint64_t f = world_.frame_index();
  // With f as the frame of retirement, the object must survive updates f + 1 to f + 4; the update
  // after the loop reaches f + 5 and releases it.
  for (std::uint64_t frame = f + 1; frame < f + 5; ++frame) {
    update();
    EXPECT_FALSE(watch.expired()) << "frame " << frame;
  }
  update();
  EXPECT_EQ(world_.frame_index(), f + 5);
  EXPECT_TRUE(watch.expired());
}

TEST_F(WorldUpdate, ReadbacksRotateOverThreeSlots) {
  add(MeshletInstanceState::Static, 1, 0, 3);
  // Frames 1 to 4 write slots 1, 2, 0 and 1, so by the end each slot has been written and slot 1
  // has been used again.
  for (std::uint64_t frame = 1; frame <= 4; ++frame) {
    update();
    const TierReadbackRing& demand = world_.tier_demand_readbacks();
    ASSERT_EQ(demand.last_written, frame % 3);
    const auto& slot = demand.slots[frame % 3];
    EXPECT_EQ(slot->name(), "MeshletRaytraced tier demand readback");
    EXPECT_EQ(slot->desc().location, api::MemoryLocation::GpuToCpu);
    EXPECT_EQ(slot->size_in_bytes(), world_.tier_buffers().tier_demand.buffer->size_in_bytes());
  }
  // State read-back is switched off so far, so its ring has no last written slot.
  EXPECT_FALSE(world_.tier_state_readbacks().last_written);
  // Slot 2 was written in frame 2 and comes round again in frame 5, since 5 % 3 is 2.
  const auto reused = world_.tier_demand_readbacks().slots[2];
  kTierStateReadback.set(true);
  update();  // frame 5
  EXPECT_EQ(world_.tier_state_readbacks().last_written, 2u);
  EXPECT_EQ(world_.tier_state_readbacks().slots[2]->name(), "MeshletRaytraced tier state readback");
  EXPECT_EQ(world_.tier_demand_readbacks().slots[2], reused);  // same size: the slot's buffer is kept
  // Nothing has completed on a recording device: no demand yet.
  EXPECT_TRUE(world_.collect_tier_demand().empty());
}

TEST_F(WorldUpdate, SkinnedClasBatchesAlternateWithTheFrameCounterParity) {
  add(MeshletInstanceState::Skinned, 2, 3, 2);
  for (std::uint64_t frame = 0; frame < 4; ++frame) refresh_skinned(frame);
  const auto& batches = world_.skinned_clas_batches();
  // Even counters must use batch 0 and odd ones batch 1, so that a refresh leaves the batch of the
  // frame before it alone.
  EXPECT_EQ(skinned_builder_.batches,
            (std::vector<const SkinnedClasBatch*>{&batches[0], &batches[1], &batches[0], &batches[1]}));
  const std::vector<std::string> packets = update();
  EXPECT_EQ(count(packets, "BuildClusterBottomLevel"), 1u);  // the skinned batch; no static slot yet
  ASSERT_NE(world_.skinned_batch().state(), nullptr);
  EXPECT_EQ(world_.skinned_batch().state()->total_references, 10u);
  // The second instance has slot 1 within the skinned batch; the flag bit marks it as a skinned
  // slot.
  EXPECT_EQ(world_.assembled().patch[1].first_slot, 1u | kSkinnedBatchSlotBit);
}

TEST_F(WorldUpdate, SwitchingLodTiersRestagesEveryStaticInstance) {
  // Only mesh 1 has tiers. Mesh 2 has no entry, so its descriptor stays 0 throughout the test.
  composer_.tiers[1] = {0x50000, {{0, 4}, {4, 2}}, 3, {{0, 0, 0}, 2.0f}};
  add(MeshletInstanceState::Static, 1, 0, 2);
  add(MeshletInstanceState::Static, 2, 2);
  const TlasLodView view;
  update(view);
  const auto descriptors = [&] {
    std::vector<std::uint32_t> out;
    for (const InstanceLodRecord& lod : world_.assembled().lod) out.push_back(lod.tier_descriptor);
    return out;
  };
  // Comes to 0x20000 + 0x8003 = 0x28003, expected for both instances of mesh 1.
  const std::uint32_t tiered = (2u << 16) + 0x8003u;
  EXPECT_EQ(descriptors(), (std::vector<std::uint32_t>{tiered, tiered, 0}));
  const auto settled = [&] {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (count(update(view), "RefitTopLevel") == 1) return true;
    }
    return false;
  };
  // The world must be refitting before the switch; otherwise the full build checked below could be
  // left over from adding the instances.
  ASSERT_TRUE(settled());
  kSkinnedTierSelection.set(false);
  EXPECT_EQ(count(update(view), "BuildTopLevel"), 1u);
  EXPECT_EQ(descriptors(), (std::vector<std::uint32_t>{0, 0, 0}));
  kSkinnedTierSelection.set(true);
  update(std::nullopt);  // no view: tiers stay off
  EXPECT_EQ(descriptors(), (std::vector<std::uint32_t>{0, 0, 0}));
  // The toggle was already on again, so it is the return of the view that brings the tier
  // descriptors back.
  update(view);
  EXPECT_EQ(descriptors(), (std::vector<std::uint32_t>{tiered, tiered, 0}));
}

}  // namespace
}  // namespace tavik_meshlet_rt_world::world_test
