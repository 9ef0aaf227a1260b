/*
 * Checks on the CPU how a mesh's clusters are cut into tiers, queued, batched and published, using
 * hand-made graphs and fakes for page residency and the builder. The composer tests follow one
 * path: a plan is registered, build_pending puts it in a batch if its pages are resident, and a
 * later build_pending call makes that batch's results available. The order of these calls
 * therefore matters, and several tests call build_pending twice for this reason alone. The
 * remaining tests call the pieces directly: tier planning, slot numbering, record packing, size
 * statistics, the tier bias and the reference arena.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "tavik_clas_composer/composer.hpp"

namespace tavik_clas_composer {
namespace {

// Residency set by the test through public fields. By default the mesh starts at global page 0 and
// whole-mesh queries succeed, while page-list queries fail until pages are put in `resident`. The
// two kinds of query are independent: `all_resident` has no effect on page lists.
class FakeResidency : public ClusterResidency {
 public:
  std::optional<std::uint32_t> first_page(std::uint32_t) const override { return page_base; }
  bool mesh_pages_resident(std::uint32_t) const override { return all_resident; }
  bool pages_resident(std::span<const std::uint32_t> pages) const override {
    // True for an empty list, which the residency test relies on when it clears a tier's pages.
    return std::ranges::all_of(pages, [this](std::uint32_t p) { return resident.contains(p); });
  }
  std::optional<std::uint32_t> page_base = 0;
  bool all_resident = true;
  std::set<std::uint32_t> resident;
};

// Stands in for the cluster build and reports 1024 bytes a cluster, so a batch of 3000 clusters
// reports 3,072,000.
class CountingBuilder : public ClasBatchBuilder {
 public:
  std::uint64_t build(const StaticBatchPlan& plan) override {
    ++batches;
    return 1024ull * plan.cluster_count;
  }
  int batches = 0;
};

// A plan whose tiers are left unset, so the mesh is built whole. Each cluster is one triangle, and
// the mask keeps the index within the reference's low eight bits: all lie on page 0, and
// references repeat after 256 clusters. The 3000-cluster meshes thus count clusters, not distinct
// references.
std::shared_ptr<const ClasTierPlan> whole_mesh(std::uint32_t clusters) {
  auto plan = std::make_shared<ClasTierPlan>();
  for (std::uint32_t i = 0; i < clusters; ++i) plan->clusters.push_back({3, 3, i & 0xFF, 0});
  return plan;
}

// Two leaves (level 0) under one root (level 1, error `root_error`): the root on page 1, leaves on page 0.
struct SmallGraph {
  std::vector<ClusterNode> nodes;
  std::vector<std::uint32_t> roots{2};
  std::vector<ClusterBuildInfo> infos;
};
SmallGraph small_graph(float root_error) {
  SmallGraph g;
  // The root's sphere, centre x = 1 and radius 2, spans -1 to 3 and so just encloses the two unit
  // leaves at x = 0 and x = 2. The references carry the page above the low eight bits: 0x100 is
  // cluster 0 of page 1.
  g.nodes = {{{0, 0, 0}, 1, 0.0f, 0, 0x000, {}},
             {{2, 0, 0}, 1, 0.0f, 0, 0x001, {}},
             {{1, 0, 0}, 2, root_error, 1, 0x100, {0, 1}}};
  // Pushed in node order, because a cut's indices must name the same cluster in both arrays.
  for (const ClusterNode& n : g.nodes) g.infos.push_back({3, 3, n.cluster_ref, 0});
  return g;
}

// The low end is floor(log2(e_min)) - 1 and the high end ceil(log2(e_max)): 0.75 to 3 gives -1 - 1
// = -2 and 2. For 1 to 65536 that would be -1 to 16, or 18 tiers, so the low end is raised to 1
// and the finest tiers are given up, not the coarsest.
TEST(TierPlan, ExponentRangeGivesAtMostSixteenTiers) {
  struct Case {
    float e_min, e_max;
    std::int32_t lo, hi;
  };
  for (const Case& c :
       {Case{0.125f, 16.0f, -4, 4}, Case{1.0f, 65536.0f, 1, 16}, Case{1.0f, 1.0f, -1, 0}, Case{0.75f, 3.0f, -2, 2}}) {
    const ExponentRange range = tier_exponent_range(c.e_min, c.e_max);
    EXPECT_EQ(range.lo, c.lo) << c.e_min << ".." << c.e_max;
    EXPECT_EQ(range.hi, c.hi) << c.e_min << ".." << c.e_max;
  }
  EXPECT_EQ(tier_exponent_range(0.125f, 16.0f).hi - tier_exponent_range(0.125f, 16.0f).lo + 1, 9);
  const ExponentRange wide = tier_exponent_range(1.0f, 65536.0f);
  EXPECT_EQ(wide.hi - wide.lo + 1, 16);
}

TEST(TierPlan, CutsRunFromLeavesToRootsAndNameTheirPages) {
  const SmallGraph g = small_graph(4.0f);
  const ClasTierPlan plan = plan_tiers(g.nodes, g.roots, g.infos, false, "small");
  ASSERT_TRUE(plan.tiers.has_value());
  // Errors span 4 only: exponents floor(2) - 1 = 1 to 2.
  EXPECT_EQ(plan.finest_exponent, 1);
  ASSERT_EQ(plan.tiers->size(), 2u);
  // At exponent 1 the threshold is 2, which the root's error of 4 exceeds, so the cut goes down to
  // the leaves. At exponent 2 the threshold equals the error and the root itself is taken.
  EXPECT_EQ((*plan.tiers)[0].cut, (std::vector<std::uint32_t>{0, 1}));
  // Cluster counts indexed by level: two at level 0 here, and none at level 0 but one at level 1
  // for the root's tier.
  EXPECT_EQ((*plan.tiers)[0].levels, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ((*plan.tiers)[0].pages, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ((*plan.tiers)[1].cut, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ((*plan.tiers)[1].levels, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ((*plan.tiers)[1].pages, (std::vector<std::uint32_t>{1}));
  EXPECT_FLOAT_EQ(plan.bounds.center[0], 1.0f);
  EXPECT_FLOAT_EQ(plan.bounds.radius, 2.0f);
  EXPECT_FLOAT_EQ(plan.root_sphere.radius, 2.0f);
}

TEST(TierPlan, LevelZeroClusterIsCutWhateverItsErrorAndMeshesWithoutErrorsHaveNoTiers) {
  SmallGraph g = small_graph(4.0f);
  // The leaf's error is far above the 0.5 threshold, but it has no children to descend to, so it
  // must still be in the cut or the surface would have a hole.
  g.nodes[0].error = 1000.0f;
  EXPECT_EQ(cut_at(g.nodes, g.roots, 0.5f), (std::vector<std::uint32_t>{0, 1}));
  const SmallGraph flat = small_graph(0.0f);
  EXPECT_FALSE(plan_tiers(flat.nodes, flat.roots, flat.infos, false, "flat").tiers.has_value());
  EXPECT_FALSE(plan_tiers(flat.nodes, {}, flat.infos, false, "rootless").tiers.has_value());
}

// The search goes from the coarsest tier towards the finest and stops at a gap. Tier t needs
// global page 10 + t: with 11, 12 and 13 resident it reaches tier 1, but with 10, 11 and 12 the
// coarsest is missing, so nothing is usable although three finer tiers are present.
TEST(Residency, FinestResidentTierStopsAtTheFirstMissingCoarserTier) {
  std::vector<TierCut> tiers(4);
  for (std::uint32_t t = 0; t < 4; ++t) tiers[t].pages = {t};
  struct Case {
    std::set<std::uint32_t> resident;
    std::optional<std::uint32_t> finest;
  };
  for (const Case& c :
       {Case{{13, 12, 11}, 1u}, Case{{10, 11, 12}, std::nullopt}, Case{{10, 11, 12, 13}, 0u}, Case{{}, std::nullopt}}) {
    FakeResidency residency;
    residency.resident = c.resident;
    EXPECT_EQ(finest_resident_tier(tiers, 10, residency), c.finest) << c.resident.size();
  }
  // Tier 3 now needs no page and passes, while tier 2 still needs page 12, so the search ends at
  // 3.
  tiers[3].pages.clear();
  FakeResidency none;
  EXPECT_EQ(finest_resident_tier(tiers, 10, none), 3u);  // an empty page list is resident
  EXPECT_EQ(finest_resident_tier({}, 10, none), std::nullopt);
}

// The second field counts indices, three to a triangle: 6, 3 and 9 give 2, 1 and 3 triangles,
// hence offsets 0, 2, 3 and 6. The last cluster's own count enters no offset, and a lone cluster
// starts at 0.
TEST(TierPlan, TriangleOffsetsArePrefixSumsOfWholeTriangles) {
  const std::vector<ClusterBuildInfo> clusters{{3, 6, 0, 0}, {3, 3, 0, 0}, {3, 9, 0, 0}, {3, 4, 0, 0}};
  EXPECT_EQ(cluster_triangle_offsets(clusters), (std::vector<std::uint32_t>{0, 2, 3, 6}));
  EXPECT_EQ(cluster_triangle_offsets(std::span(clusters).subspan(3)), (std::vector<std::uint32_t>{0}));
}

TEST(Composer, RegisteringTwiceQueuesOnce) {
  MeshletClasComposer composer;
  // Each call makes a new plan object, so the repeat cannot be recognised by comparing plan
  // pointers.
  composer.register_mesh(4, whole_mesh(3), "a");
  composer.register_mesh(4, whole_mesh(3), "a");
  EXPECT_EQ(composer.pending_count(), 1u);
}

TEST(Composer, MeshesOfOneBatchTakeConsecutiveSlots) {
  MeshletClasComposer composer;
  FakeResidency residency;
  composer.register_mesh(0, whole_mesh(10), "ten");
  composer.register_mesh(1, whole_mesh(5), "five");
  // A null builder still yields a plan, which lets slot assignment be checked without building
  // anything.
  const StaticBatchPlan plan = composer.build_pending(residency, {}, nullptr);
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].first_slot, 0u);
  EXPECT_EQ(plan.entries[0].clusters.size(), 10u);
  // Each entry starts where the previous one ended: ten clusters occupy slots 0 to 9, so the next
  // mesh starts at 10 and the batch totals 15.
  EXPECT_EQ(plan.entries[1].first_slot, 10u);
  EXPECT_EQ(plan.entries[1].clusters.size(), 5u);
  EXPECT_EQ(plan.cluster_count, 15u);
}

// Both meshes are ready at once, but 6000 clusters do not go into one batch, so the second stays
// pending until the next call.
TEST(Composer, SecondLargeMeshWaitsForTheNextFrameAndIsPublishedAfterIt) {
  MeshletClasComposer composer;
  FakeResidency residency;
  CountingBuilder builder;
  composer.register_mesh(0, whole_mesh(3000), "a");
  composer.register_mesh(1, whole_mesh(3000), "b");
  const StaticBatchPlan first = composer.build_pending(residency, {}, &builder);
  ASSERT_EQ(first.entries.size(), 1u);
  EXPECT_EQ(first.entries[0].mesh, 0u);
  EXPECT_EQ(composer.pending_count(), 1u);
  EXPECT_TRUE(composer.take_published_meshes().empty());  // results wait a frame
  const StaticBatchPlan second = composer.build_pending(residency, {}, &builder);
  ASSERT_EQ(second.entries.size(), 1u);
  EXPECT_EQ(second.entries[0].mesh, 1u);
  EXPECT_EQ(second.batch_id, first.batch_id + 1);
  // The second call brings out the first batch's result only; mesh 1 has just been recorded and
  // must wait for another call.
  EXPECT_EQ(composer.take_published_meshes(), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(composer.clas_address_range(0),
            (ClasAddressRange{ClasAddressRange::Source::BatchDstAddresses, first.batch_id, 0, 3000, nullptr}));
  // Counts a slab for each batch, including the second, whose mesh is not yet published.
  EXPECT_EQ(composer.memory_stats().slabs, 2u);
}

TEST(Composer, WithoutClusterAccelerationStructuresPlansButPublishesNothing) {
  MeshletClasComposer composer;
  FakeResidency residency;
  composer.register_mesh(0, whole_mesh(4), "a");
  EXPECT_EQ(composer.build_pending(residency, {}, nullptr).entries.size(), 1u);
  // Publication would happen on this second call, so without it the empty result below would prove
  // nothing.
  composer.build_pending(residency, {}, nullptr);
  EXPECT_TRUE(composer.take_published_meshes().empty());
  EXPECT_EQ(composer.clas_address_range(0), std::nullopt);
  EXPECT_EQ(composer.memory_stats().slabs, 0u);
}

// A mesh that has a first page but lacks resident data counts as absent; one with no page assigned
// does not. Neither is dropped from the queue. The count describes the latest call, since it
// returns from 1 to 0.
TEST(Composer, MeshesWithoutResidentPagesStayQueuedAndCountAsAbsent) {
  MeshletClasComposer composer;
  FakeResidency residency;
  residency.all_resident = false;
  composer.register_mesh(0, whole_mesh(4), "a");
  const StaticBatchPlan plan = composer.build_pending(residency, {}, nullptr);
  EXPECT_TRUE(plan.entries.empty());
  EXPECT_EQ(composer.absent_meshes(), 1u);
  EXPECT_EQ(composer.pending_count(), 1u);
  residency.page_base = kUnassignedPage;
  composer.build_pending(residency, {}, nullptr);
  EXPECT_EQ(composer.absent_meshes(), 0u);
  EXPECT_EQ(composer.pending_count(), 1u);
}

TEST(Composer, TieredBuildGathersReferencesIntoTheArena) {
  MeshletClasComposer composer;
  FakeResidency residency;
  residency.page_base = 7;
  // These are global pages: the leaves' page 0 and the root's page 1, each moved up by the base of
  // 7. Both tiers are resident, so the build starts at tier 0.
  residency.resident = {7, 8};
  CountingBuilder builder;
  const SmallGraph g = small_graph(4.0f);
  composer.register_mesh(0, std::make_shared<ClasTierPlan>(plan_tiers(g.nodes, g.roots, g.infos, false, "g")), "g");
  const StaticBatchPlan plan = composer.build_pending(residency, {}, &builder);
  ASSERT_EQ(plan.entries.size(), 1u);
  // Tier 0 (leaves) then tier 1 (root): three distinct clusters, global pages rebased by 7.
  ASSERT_EQ(plan.entries[0].clusters.size(), 3u);
  // Only the page part is rebased: 0x000 becomes 0x700 for the first leaf, and the root's 0x100
  // becomes 0x800.
  EXPECT_EQ(plan.entries[0].clusters[0].cluster_ref, 0x700u);
  EXPECT_EQ(plan.entries[0].clusters[2].cluster_ref, 0x800u);
  // Tier references exist only after the first batch's results are taken in, which needs this
  // second call.
  composer.build_pending(residency, {}, &builder);
  const TierRefs* refs = composer.tier_refs(0);
  ASSERT_NE(refs, nullptr);
  EXPECT_TRUE(refs->in_arena);
  // Each range is an offset and a count into `slots`: two leaves from 0, then the root at 2. The
  // address range checked below covers tier 0 alone, hence its count of 2 and not 3.
  EXPECT_EQ(refs->tier_table, (std::vector<TierRange>{{0, 2}, {2, 1}}));
  EXPECT_EQ(refs->slots, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(composer.clas_address_range(0), (ClasAddressRange{ClasAddressRange::Source::TierRefs, 0, 0, 2, nullptr}));
}

// A cluster shared by several tiers is built once and keeps the slot of its first appearance. From
// tier 0, clusters 0, 1, 2 and 3 take slots 0 to 3 and cluster 5 takes slot 4, so the last tier
// {3, 5} becomes {3, 4}. Starting at tier 1, cluster 1 takes slot 0 instead.
TEST(StaticBatch, SlotsFollowFirstAppearanceAcrossTiers) {
  ClasTierPlan plan;
  plan.clusters.resize(6);
  plan.tiers = std::vector<TierCut>{{{0, 1, 2}, {}, {}}, {{1, 2, 3}, {}, {}}, {{3, 5}, {}, {}}};
  SlotPlanner planner;
  const TieredBuild from0 = planner.plan(plan, 0);
  EXPECT_EQ(from0.clusters, (std::vector<std::uint32_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(from0.record.tier_slots, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {1, 2, 3}, {3, 4}}));
  // The slot map is reset between meshes.
  const TieredBuild from1 = planner.plan(plan, 1);
  EXPECT_EQ(from1.clusters, (std::vector<std::uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(from1.record.tier_slots, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {2, 3}}));
  // Sums the cut sizes from tier 1 on, 3 + 2, so the shared cluster 3 counts twice although only
  // four distinct clusters are built.
  EXPECT_EQ(tiered_cluster_total(plan, 1), 5u);
}

// Pins the byte offsets, since a reader of the packed bytes depends on them. Field values differ
// between neighbours, so a swapped field or byte order shows up.
TEST(StaticBatch, ClusterTableRecordIsLittleEndianAt48Bytes) {
  const auto bytes = pack(ClusterTableEntry{.cluster_ref = 0x01020304,
                                            .page_base = 5,
                                            .first_vertex = 6,
                                            .omm_index_size_word = 0x00020002,
                                            .omm_array_address = 0x1122334455667788ull,
                                            .omm_index_address = 0x99,
                                            .page_offset = 0x1234,
                                            .vertex_count = 64,
                                            .triangle_count = 0x80,
                                            .first_index_byte = 0xABCD});
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(bytes[4], 5);
  EXPECT_EQ(bytes[8], 6);
  // The word starts at byte 12, so byte 14 is the low byte of its upper half.
  EXPECT_EQ(bytes[14], 2);
  EXPECT_EQ(bytes[16], 0x88);
  EXPECT_EQ(bytes[23], 0x11);
  EXPECT_EQ(bytes[24], 0x99);
  EXPECT_EQ(bytes[32], 0x34);
  EXPECT_EQ(bytes[33], 0x12);
  EXPECT_EQ(bytes[36], 64) << "vertex count in the low half";
  EXPECT_EQ(bytes[38], 0x80) << "triangle count in the high half";
  EXPECT_EQ(bytes[40], 0xCD);
  EXPECT_EQ(bytes[41], 0xAB);
  // The last field ends at byte 43; the word after it is zero.
  EXPECT_EQ(bytes[44], 0);
}

// Addresses are sorted first, and each size is the gap to the next. The last cluster has no
// successor and takes the median gap; with two gaps that is element 1, 0x200. The returned sizes
// are in ascending order, not address order, and a single address yields none.
TEST(StaticBatch, SizesComeFromAddressGapsWithTheMedianForTheLast) {
  EXPECT_TRUE(clas_sizes(std::vector<std::uint64_t>{0x1000}).empty());
  EXPECT_EQ(clas_sizes(std::vector<std::uint64_t>{0x1300, 0x1000, 0x1100}),
            (std::vector<std::uint64_t>{0x100, 0x200, 0x200}));
  // Gaps 0x100, 0x300, 0x200, 0x900: the median (element 2 of the sorted gaps) is 0x300, not the largest.
  EXPECT_EQ(clas_sizes(std::vector<std::uint64_t>{0x1F00, 0x1000, 0x1600, 0x1100, 0x1400}),
            (std::vector<std::uint64_t>{0x100, 0x200, 0x300, 0x300, 0x900}));
}

TEST(StaticBatch, MeasuredSizesGiveTheirPercentilesAndHistogram) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> addresses;
    std::uint64_t slab;
    std::string line;
  };
  std::vector<std::uint64_t> gaps_100_to_1000{0};
  // Running sums turn the ten gaps into eleven addresses. The gaps add up to 5500 and the last
  // cluster's median adds 600, so 6100 bytes print as 0.01 MiB.
  for (std::uint64_t g = 100; g <= 1000; g += 100) gaps_100_to_1000.push_back(gaps_100_to_1000.back() + g);
  // Percentiles index the sorted sizes by count * p / 100, rounded down: of 11 sizes, p10 is
  // element 1 (200) and p90 element 9 (900). Histogram buckets are 128 bytes wide and labelled by
  // their lower bound, so 400 and 500 share 384. A slab of 0 bytes prints 0% used.
  const Case cases[] = {
      {"gaps 100..1000, the last CLAS given the median 600", gaps_100_to_1000, 1 << 20,
       "CLAS sizes: batch 11 clusters actual 0.01 MiB in a 1.00 MiB slab (1% used) min 100 p10 200 p50 600 p90 900 "
       "max 1000; running 11 clusters 0.0 / 1.0 MiB (1%); hist[0:1 128:1 256:1 384:2 512:2 640:1 768:1 896:2]"},
      {"8063 bytes in the next to last bucket, 8064 and more in the last",
       {0, 8063, 8063 + 8064},
       24191,
       "CLAS sizes: batch 3 clusters actual 0.02 MiB in a 0.02 MiB slab (100% used) min 8063 p10 8063 p50 8064 p90 "
       "8064 max 8064; running 3 clusters 0.0 / 0.0 MiB (100%); hist[7936:1 8064:2]"},
      {"one cluster measures no size",
       {0x5000},
       0,
       "CLAS sizes: batch 1 clusters actual 0.00 MiB in a 0.00 MiB slab (0% used) min 0 p10 0 p50 0 p90 0 max 0; "
       "running 1 clusters 0.0 / 0.0 MiB (0%); hist[]"},
  };
  for (const Case& c : cases) {
    const ClasSizeMeasure measure = measure_clas_sizes(c.addresses);
    std::uint64_t sum = 0;
    for (const std::uint64_t size : measure.sizes) sum += size;
    EXPECT_EQ(measure.actual_bytes, sum) << c.what;
    // The running totals hold just this batch, so the second half of the line must agree with the
    // first.
    const ClasPackingStats running{
        .built_clusters = c.addresses.size(), .built_clas_bytes = measure.actual_bytes, .built_slab_bytes = c.slab};
    EXPECT_EQ(clas_sizes_line(measure, c.slab, running), c.line) << c.what;
  }
}

// The reference's local page is added to the base and the low eight bits are kept: page 1 +
// 0xFFFFFE is 0xFFFFFF, the largest that fits. Page 2 gives 0x1000000, which would spill out of
// the 32-bit reference, so the process stops.
TEST(StaticBatchDeathTest, GlobalPageBeyondTwentyFourBitsStops) {
  EXPECT_EQ(global_cluster_ref(0x105, 0xFFFFFE), 0xFFFFFF05u);
  EXPECT_DEATH(global_cluster_ref(0x200, 0xFFFFFE), "global page 16777216 exceeds the 24-bit clusterRef page field");
}

// Each check over budget raises the bias by one at once, while lowering it takes four calm checks,
// so that usage near the limit does not make it swing. Calm means below three quarters of the
// budget, here 576 of 768 MiB, with nothing queued.
TEST(TierManagement, BiasRisesOverBudgetAndFallsAfterFourCalmChecks) {
  constexpr std::uint64_t kMiB = 1 << 20;
  TierBias bias;
  for (const std::uint32_t expected : {1u, 2u, 3u}) {
    bias.update(800 * kMiB, 768 * kMiB, true);
    EXPECT_EQ(bias.tier_bias, expected);
  }
  bias.update(600 * kMiB, 768 * kMiB, true);   // above three quarters: no change
  bias.update(500 * kMiB, 768 * kMiB, false);  // something queued: no change
  EXPECT_EQ(bias.calm_checks, 0u);
  for (int check = 0; check < 3; ++check) bias.update(500 * kMiB, 768 * kMiB, true);
  EXPECT_EQ(bias.tier_bias, 3u);
  bias.update(500 * kMiB, 768 * kMiB, true);
  EXPECT_EQ(bias.tier_bias, 2u);
  // More rises than the bias can take, so it must stop at its maximum.
  for (int check = 0; check < 20; ++check) bias.update(800 * kMiB, 768 * kMiB, true);
  EXPECT_EQ(bias.tier_bias, kMaxTierBias);
}

// A lower tier number is finer. Refining rebuilds on the first look, while coarsening must be
// asked for four times and must also save enough clusters: going from 100 to 88 is settled without
// a rebuild, but 87 starts the count.
TEST(TierManagement, FinerTiersRebuildAtOnceCoarserOnlyAfterFourLooks) {
  struct Case {
    std::uint32_t target, current;
    std::size_t target_cut, current_cut;
    int looks;
    DemandDecision last;
  };
  for (const Case& c : {Case{2, 4, 100, 10, 1, {true, true}}, Case{4, 4, 10, 10, 1, {true, false}},
                        Case{4, 2, 10, 100, 3, {false, false}}, Case{4, 2, 10, 100, 4, {true, true}},
                        Case{4, 2, 88, 100, 1, {true, false}}, Case{4, 2, 87, 100, 1, {false, false}}}) {
    // Carried from look to look, as the votes for a coarser tier accumulate here; each case starts
    // afresh.
    std::uint32_t votes = 0;
    DemandDecision decision;
    for (int look = 0; look < c.looks; ++look) {
      decision = decide_demand(c.target, c.current, c.target_cut, c.current_cut, votes);
    }
    EXPECT_EQ(decision.settled, c.last.settled) << c.target << " " << c.current << " " << c.looks;
    EXPECT_EQ(decision.rebuild, c.last.rebuild) << c.target << " " << c.current << " " << c.looks;
  }
  // The bias is added to the wanted tier, 2 + 1 = 3. The last argument is a lower limit, which
  // lifts 0 to 5, and the result is capped at the last of the nine tiers, 8.
  EXPECT_EQ(target_tier(9, 2, 1, 0), 3u);
  EXPECT_EQ(target_tier(9, 0, 0, 5), 5u);
  EXPECT_EQ(target_tier(9, 0xFFFFFFF0, 8, 0), 8u);
}

TEST(TierManagement, ArenaIsFirstFitAndMergesReleasedNeighbours) {
  TierRefArena arena;
  EXPECT_EQ(arena.allocate(10), 0u);
  EXPECT_EQ(arena.allocate(10), 10u);
  EXPECT_EQ(arena.allocate(10), 20u);
  arena.release(0, 10);
  // This range touches the free tail and merges with it, which is why two free ranges remain and
  // not three.
  arena.release(20, 10);
  EXPECT_EQ(arena.free_ranges().size(), 2u);  // [0,10) and [20, end)
  arena.release(10, 10);
  ASSERT_EQ(arena.free_ranges().size(), 1u);
  EXPECT_EQ(arena.free_ranges()[0], (std::pair<std::uint32_t, std::uint32_t>{0, TierRefArena::kReferences}));
  // Succeeds only if the merges left one unbroken range; with the arena then full, even a single
  // reference is refused.
  EXPECT_EQ(arena.allocate(TierRefArena::kReferences), 0u);
  EXPECT_EQ(arena.allocate(1), std::nullopt);
}

// The build starts at tier 2, so tiers 0 and 1 point at tier 2's range {0, 3} and a request for
// them still finds clusters. Tier 3 follows at offset 3 with two. Levels are repeated the same
// way, but the slots are stored once per built tier, so slot 2 appears in both lists.
TEST(TierManagement, UnbuiltFinerTiersResolveToTheFirstBuiltOne) {
  const std::vector<std::vector<std::uint32_t>> slots{{0, 1, 2}, {2, 3}};
  const std::vector<std::vector<std::uint32_t>> levels{{3}, {1, 1}};
  const TierTable table = build_tier_table(slots, levels, 2);
  EXPECT_EQ(table.ranges, (std::vector<TierRange>{{0, 3}, {0, 3}, {0, 3}, {3, 2}}));
  EXPECT_EQ(table.levels.size(), 4u);
  EXPECT_EQ(table.levels[1], (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(table.slots, (std::vector<std::uint32_t>{0, 1, 2, 2, 3}));
  // With no built tier there is nothing to fall back on, so the table stays empty even though the
  // first tier is 1.
  EXPECT_TRUE(build_tier_table({}, {}, 1).ranges.empty());
}

}  // namespace
}  // namespace tavik_clas_composer
