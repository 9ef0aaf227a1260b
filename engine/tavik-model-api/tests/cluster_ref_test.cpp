/*
 * Checks how cluster refs move from a mesh's own page numbers to global ones, and how the emissive
 * groups of placed meshes become one work list with running totals. The second builds on the
 * first, since each item's cluster is rebased by its mesh's first page. The death tests pin down
 * the inputs that must stop the process instead of giving a result.
 */
#include "tavik_model_api/cluster_ref.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik_model_api;

TEST(ClusterRef, RebaseAddsThePageAndKeepsTheCluster) {
  // Cluster 255 fills the low 8 bits, so any carry between cluster and page would show.
  EXPECT_EQ(rebase_cluster_ref(make_cluster_ref(291, 255), 5), make_cluster_ref(296, 255));
  const std::vector<ClusterRef> local = {make_cluster_ref(0, 1), make_cluster_ref(7, 0), make_cluster_ref(100, 200)};
  EXPECT_EQ(rebase_cluster_refs(local, 3),
            (std::vector<ClusterRef>{make_cluster_ref(3, 1), make_cluster_ref(10, 0), make_cluster_ref(103, 200)}));
  // The highest page that fits is still accepted.
  EXPECT_EQ(rebase_cluster_ref(make_cluster_ref(kMaxClusterRefPage - 1, 9), 1),
            make_cluster_ref(kMaxClusterRefPage, 9));
}

TEST(ClusterRefDeathTest, PageBeyondTwentyFourBitsStops) {
  EXPECT_DEATH(rebase_cluster_ref(make_cluster_ref(16777215, 0), 1),
               "global page 16777216 exceeds the 24-bit clusterRef page field");
  // A sum that would wrap 32 bits is still reported, not wrapped.
  EXPECT_DEATH(rebase_cluster_ref(make_cluster_ref(16777215, 0), 0xFFFFFFFFu),
               "global page 4311744510 exceeds the 24-bit clusterRef page field");
}

TEST(EmissiveWorkList, PrefixSumsOverResidentEmissiveGroups) {
  // A mesh's first global page; the negative entry marks mesh 1 as not resident.
  const std::int64_t first_pages[] = {10, -1, 0};
  const std::vector<ClusterGroup> groups[] = {
      {{1, make_cluster_ref(0, 4), 3},
       {2, make_cluster_ref(1, 5), 0},
       {9, make_cluster_ref(2, 6), 7},
       {3, make_cluster_ref(2, 6), 5}},
      {{1, make_cluster_ref(0, 0), 100}},  // not resident
  };
  const ClusterWorldMeshes world{first_pages, groups};
  // Slot 1 is vacant, slot 2 names the non-resident mesh, slot 3 a mesh without groups, slot 4 no mesh at all.
  const std::optional<std::uint32_t> instances[] = {0u, std::nullopt, 1u, 2u, 42u, 0u};
  // Key 9 is missing here, so that group's 7 clusters are not counted.
  const std::uint32_t keys[] = {1, 2, 3};
  const EmissiveClusterWorkList list = build_emissive_cluster_work_list(&world, instances, keys);

  // Each value sums the counts before it. Mesh 0 gives 3, 0 and 5 for slot 0 and again for slot 5;
  // the empty group keeps its item, which is why 3 and 11 repeat.
  const std::vector<std::uint32_t> expected_first = {0, 3, 3, 8, 11, 11};
  ASSERT_EQ(list.items.size(), 6u);
  for (std::size_t i = 0; i < list.items.size(); ++i) EXPECT_EQ(list.items[i].first, expected_first[i]) << i;
  EXPECT_EQ(list.total, 16u);
  EXPECT_EQ(list.items[0].instance, 0u);
  EXPECT_EQ(list.items[0].cluster, make_cluster_ref(10, 4));
  EXPECT_EQ(list.items[2].cluster, make_cluster_ref(12, 6));
  // The instance is the original slot number, not a position among the slots that were kept.
  EXPECT_EQ(list.items[3].instance, 5u);
  EXPECT_EQ(list.items[2].count, 5u);
}

TEST(EmissiveWorkListDeathTest, MissingClusterWorldStops) {
  // The null world must stop the process even with no instances and no keys to go through.
  EXPECT_DEATH(build_emissive_cluster_work_list(nullptr, {}, {}), "cluster world exists under meshlet rendering");
}

}  // namespace
