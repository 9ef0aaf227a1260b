// Which instances the frame's TLAS holds: staging with and without tiers,
// republished meshes, the assembled static prefix and skinned tail, and the
// instance cap carried from one update to the next.
#include <gtest/gtest.h>

#include <map>

#include "tavik_meshlet_rt_world/assembly.hpp"
#include "tavik_meshlet_rt_world/toggles.hpp"

namespace tavik_meshlet_rt_world::assembly_test {
namespace {

// Publishes what a test says, per mesh.
class FakeComposer final : public StagingComposer, public InstanceComposer {
 public:
  // A mesh missing from this map counts as not yet published.
  std::map<std::uint32_t, PublishedReferences> references;
  std::map<std::uint32_t, PublishedTiers> tiers;
  // Meshes waiting to be reported as published; a test can also push an id here directly.
  std::vector<std::uint64_t> published;

  std::optional<PublishedReferences> published_references(std::uint32_t mesh) const override {
    const auto found = references.find(mesh);
    return found == references.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<PublishedTiers> tier_refs(std::uint32_t mesh) const override {
    const auto found = tiers.find(mesh);
    return found == tiers.end() ? std::nullopt : std::optional(found->second);
  }
  // The centre carries the mesh id and the radius is 2, so a test can tell these bounds from the
  // root sphere of publish_tiers, which has radius 4.
  MeshSphere bounds(std::uint32_t mesh) const override { return {{float(mesh), 0, 0}, 2.0f}; }

  void register_mesh(std::uint32_t) override {}
  std::optional<std::uint32_t> mesh_category(std::uint32_t) const override { return std::nullopt; }
  bool has_published_clusters(std::uint32_t mesh) const override { return references.contains(mesh); }
  // Empties the queue, so each publication is reported once.
  std::vector<std::uint64_t> take_published_meshes() override { return std::exchange(published, {}); }
  std::vector<std::uint64_t> take_tier_refs_changed() override { return {}; }

  void publish(std::uint32_t mesh, std::uint64_t address, std::uint32_t clusters) {
    references[mesh] = {address, clusters};
    published.push_back(mesh);
  }
  // Describes three tiers as first cluster and count: 8 clusters from 0, 4 from 8 and 2 from 12.
  // The mesh is not queued as published.
  void publish_tiers(std::uint32_t mesh, std::uint64_t address, std::int32_t finest) {
    tiers[mesh] = {address, {{0, 8}, {8, 4}, {12, 2}}, finest, {{1, 2, 3}, 4.0f}};
  }
};

void add_static(MeshletInstanceBook& book, FakeComposer& composer, std::uint32_t mesh,
                std::initializer_list<std::uint32_t> indices) {
  std::vector<InstanceEntry> entries;
  // The low 32 bits of the handle are 100 + i and the high ones are 0xABCD, so a node index of 101
  // proves that the handle was cut to its low word.
  for (const std::uint32_t i : indices) entries.push_back({0xABCD'0000'0000ull + 100 + i, i});
  add_instances(book, entries, mesh, MeshletInstanceState::Static, composer);
}

// Tier references are published as well, to show that they are ignored while tiers are off.
TEST(Assembly, WithoutTiersEveryInstanceIsStagedWholeWithItsMeshBounds) {
  MeshletInstanceBook book;
  FakeComposer composer;
  composer.publish(3, 0x10000, 12);
  composer.publish_tiers(3, 0x20000, -2);
  add_static(book, composer, 3, {0, 1});
  apply_staging_updates(book, composer, /*tiers_on=*/false);

  ASSERT_EQ(book.staging.staged_count(), 2u);
  const InstanceLodRecord& lod = book.staging.lod_records()[0];
  EXPECT_EQ(lod.tier_descriptor, 0u);
  EXPECT_EQ(lod.center[0], 3.0f);                              // the mesh's bounds, not its root sphere
  EXPECT_EQ(book.staging.patch_inputs()[1].node_index, 101u);  // low word of the node handle
  // Both instances share the mesh's one slot.
  EXPECT_EQ(book.staging.slots().source_records().size(), 1u);
  // The one slot covers all 12 clusters from the mesh's own address; the middle value is the
  // 8-byte size of a reference.
  EXPECT_EQ(book.staging.slots().source_records()[0], (ClusterBlasSourceRecord{12, 8, 0x10000}));
}

TEST(Assembly, WithTiersInstancesOwnOneSlotPerTierAndTheTierDescriptor) {
  MeshletInstanceBook book;
  FakeComposer composer;
  composer.publish(3, 0x10000, 12);
  composer.publish_tiers(3, 0x20000, -2);
  add_static(book, composer, 3, {4});
  apply_staging_updates(book, composer, /*tiers_on=*/true);

  const InstanceLodRecord& lod = book.staging.lod_records()[0];
  // The tier count sits in the upper half and the finest tier in the lower half, offset by 0x8000:
  // -2 becomes 0x7FFE.
  EXPECT_EQ(lod.tier_descriptor, (3u << 16) + 0x7FFEu);
  EXPECT_EQ(lod.radius, 4.0f);  // the root sphere
  const auto records = book.staging.slots().source_records();
  ASSERT_EQ(records.size(), 3u);
  // The middle tier starts at cluster 8, and at 8 bytes per reference that is 64 bytes past the
  // tier address.
  EXPECT_EQ(records[1], (ClusterBlasSourceRecord{4, 8, 0x20000 + 8 * 8}));
}

TEST(Assembly, AMeshIsStagedOnceItsClustersArePublished) {
  MeshletInstanceBook book;
  FakeComposer composer;
  add_static(book, composer, 7, {0, 1});
  apply_staging_updates(book, composer, false);
  EXPECT_EQ(book.staging.staged_count(), 0u);
  // The queue is emptied even though nothing could be staged, so the instances depend on the later
  // publication to be queued again.
  EXPECT_TRUE(book.pending_static.empty());

  composer.publish(7, 0x5000, 9);
  // Must run before the staging update: it takes the published meshes from the composer and queues
  // their waiting instances.
  patch_published_clas(book, composer);
  apply_staging_updates(book, composer, false);
  EXPECT_EQ(book.staging.staged_instances(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(Assembly, ARepublishedMeshKeepsItsSlotAndConvertsInstancesOfTheOtherMode) {
  MeshletInstanceBook book;
  FakeComposer composer;
  composer.publish(2, 0x1000, 6);
  add_static(book, composer, 2, {0, 1});
  apply_staging_updates(book, composer, false);
  // Taken after the first staging, so that an equal value later proves the staged instances were
  // left untouched.
  const std::uint64_t counter = book.staging.change_counter();

  // Same entry length, new address: the slot is rewritten, the staged instances are not.
  composer.publish(2, 0x9000, 6);
  patch_published_clas(book, composer);
  apply_staging_updates(book, composer, false);
  EXPECT_EQ(book.staging.change_counter(), counter);
  EXPECT_EQ(book.staging.slots().source_records()[0].cluster_references, 0x9000u);
  EXPECT_EQ(book.staging.lod_records()[0].first_slot, 0u);

  // Tier references arrive: both instances are restaged in place with tiers.
  composer.publish_tiers(2, 0x30000, 1);
  // publish_tiers does not queue the mesh, so it is reported by hand; otherwise
  // patch_published_clas would not look at it.
  composer.published.push_back(2);
  patch_published_clas(book, composer);
  apply_staging_updates(book, composer, true);
  EXPECT_EQ(book.staging.staged_instances(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(book.staging.count_with_tiers(2), 2u);
  EXPECT_EQ(book.staging.count_without_tiers(2), 0u);
  // The finest tier is 1 here, so the lower half is 0x8000 + 1.
  EXPECT_EQ(book.staging.lod_records()[1].tier_descriptor, (3u << 16) + 0x8001u);
  // References are counted per mesh and entry length. Both instances have left the one-slot entry
  // and now share the three-slot entry.
  EXPECT_EQ(book.staging.slots().reference_count(2, 1), 0u);
  EXPECT_EQ(book.staging.slots().reference_count(2, 3), 2u);
}

// One update's assembly and cap.
std::uint64_t assemble(AssembledInstances& assembled, InstanceCap& cap, const MeshletInstanceBook& book) {
  // Assembly has to come first, since the cap works on the assembled list. The skinned sources are
  // not needed by the callers of this helper.
  assemble_staged(assembled, book.staging, book.refresh);
  return apply_instance_cap(assembled, cap, /*partitioned=*/false);
}

// Two skinned instances are added but only one gets an input, so the list must hold the static
// instance followed by that one alone.
TEST(Assembly, SkinnedInstancesWithAnInputFollowTheStaticPrefix) {
  MeshletInstanceBook book;
  FakeComposer composer;
  composer.publish(1, 0x1000, 6);
  add_static(book, composer, 1, {0});
  add_instances(book, std::vector<InstanceEntry>{{0x77, 5}, {0x78, 6}}, 4, MeshletInstanceState::Skinned, composer);
  apply_staging_updates(book, composer, false);
  // Base address 0x4000, first cluster 10, 7 clusters. The source record below therefore starts 10
  // * 8 = 80 bytes further on.
  book.refresh.skinned_inputs[6] = SkinnedClusterBlasInput{0x4000, 10, 7};

  AssembledInstances assembled;
  InstanceCap cap;
  const SkinnedBatchSources skinned = assemble_staged(assembled, book.staging, book.refresh);
  EXPECT_EQ(apply_instance_cap(assembled, cap, false), 2u);
  EXPECT_EQ(assembled.static_count, 1u);
  EXPECT_EQ(assembled.instances, (std::vector<std::uint32_t>{0, 6}));  // 5 has no input this frame
  EXPECT_EQ(assembled.meshes[1], kSkinnedMesh);
  EXPECT_EQ(assembled.patch[1].node_index, 0x78u);
  // The top bit is set for a skinned entry, and the remaining bits are 0 for this first skinned
  // record.
  EXPECT_EQ(assembled.patch[1].first_slot, 0x80000000u);
  // The shift binds tighter than the or, so the id 6 fills the low 24 bits and the mask 1 lies
  // above them: 0x01000006.
  EXPECT_EQ(assembled.tlas[1].id_and_mask, 6u | 1u << 24);
  ASSERT_EQ(skinned.records.size(), 1u);
  EXPECT_EQ(skinned.records[0], (ClusterBlasSourceRecord{7, 8, 0x4000 + 80}));
  EXPECT_EQ(skinned.meshes, (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(skinned.reference_total, 7u);

  // The next frame drops last frame's skinned entries before appending this frame's.
  book.refresh.skinned_inputs[6].reset();
  EXPECT_EQ(assemble(assembled, cap, book), 1u);
}

TEST(Assembly, RaisingTheCapTakesEffectOneUpdateLater) {
  MeshletInstanceBook book;
  FakeComposer composer;
  composer.publish(1, 0x1000, 6);
  // All 15 instances use the same mesh, so only the number of instances matters here.
  for (std::uint32_t i = 0; i < 15; ++i) add_static(book, composer, 1, {i});
  apply_staging_updates(book, composer, false);

  // Toggles are global state, so the last line of the test restores the default; otherwise later
  // tests would run with this cap.
  kMaxTlasInstances.set(10);
  AssembledInstances assembled;
  InstanceCap cap;
  EXPECT_EQ(assemble(assembled, cap, book), 10u);
  EXPECT_EQ(assemble(assembled, cap, book), 10u);
  kMaxTlasInstances.set(20);
  // The staging did not change, so it is not copied again on the update that sees the new cap.
  EXPECT_EQ(assemble(assembled, cap, book), 10u);
  // The changed cap marks the assembled list for a fresh copy. The next assembly then takes in the
  // full staging, and all 15 instances fit below the cap of 20.
  EXPECT_EQ(assembled.version, kForceRecopy);
  EXPECT_EQ(assemble(assembled, cap, book), 15u);
  EXPECT_EQ(assembled.instances.back(), 14u);
  kMaxTlasInstances.set(0xFFFFFFFF);
}

// Uses one instance more than the default growth limit, so exactly one is left over for the second
// update.
TEST(Assembly, AFirstUpdateGrowsByAtMostThreeMillionInstances) {
  RetainedStaticStaging staging;
  constexpr std::uint32_t kCount = 3'000'001;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // Stages directly without a book or composer, as only the count matters; each instance refers
    // to the same four clusters.
    staging.stage({.instance = i, .mesh = 0, .node_index = i, .mask = 1}, {0x1000, {{0, 4}}});
  }
  SkinnedRefreshState no_skinned;
  AssembledInstances assembled;
  InstanceCap cap;
  assemble_staged(assembled, staging, no_skinned);
  EXPECT_EQ(apply_instance_cap(assembled, cap, false), 3'000'000u);
  assemble_staged(assembled, staging, no_skinned);
  // Growth is measured from the 3,000,000 instances of the update before, so the last one now
  // fits.
  EXPECT_EQ(apply_instance_cap(assembled, cap, false), kCount);
  EXPECT_EQ(assembled.instances.back(), kCount - 1);
  // Partitioned structures grow without a limit.
  AssembledInstances partitioned;
  // A fresh cap has no earlier count to grow from, so this shows that a partitioned first update
  // takes everything at once.
  InstanceCap unlimited;
  assemble_staged(partitioned, staging, no_skinned);
  EXPECT_EQ(apply_instance_cap(partitioned, unlimited, true), kCount);
}

}  // namespace
}  // namespace tavik_meshlet_rt_world::assembly_test
