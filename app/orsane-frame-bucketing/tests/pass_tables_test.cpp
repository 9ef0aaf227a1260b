/*
 * Pins the sizes and overlaps of the pass tables, so that adding, moving or dropping a name breaks
 * a count. Each test interns table names through an interner of its own and compares the resulting
 * integer keys, which only have meaning within that interner. Two tests count from opposite sides,
 * by workload category and by frame bucket, and their totals must agree. The rest cover one
 * category's exact contents, repeated interning and an interner that is too small.
 */
#include <orsane_frame_bucketing/bucketing.hpp>
#include <orsane_frame_bucketing/pass_tables.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace orsane_frame_bucketing {
namespace {

using ::testing::UnorderedElementsAre;

// Collapses duplicates, so a set smaller than its source list reveals a repeated name.
std::set<std::uint32_t> key_set(const std::vector<std::uint32_t>& keys) { return {keys.begin(), keys.end()}; }

// A union over the buckets: a name in two buckets counts once. The bucket rows below add up to 352
// names, yet this set holds 351.
std::set<std::uint32_t> all_bucketed(PassNameInterner& interner) {
  std::set<std::uint32_t> keys;
  for (BudgetCategory bucket : kAllBudgetCategories) {
    for (std::uint32_t key : intern_budget_pass_names(bucket, interner)) keys.insert(key);
  }
  return keys;
}

// `without_bucket` is a part of `names`: 53 and 8 mean that 45 of the category's names are in some
// bucket.
struct CategoryCounts {
  WorkloadCategory category;
  std::size_t names;
  std::size_t without_bucket;
};

TEST(PassTables, EachCategoryListsItsDistinctNamesAndThoseWithoutABucket) {
  const CategoryCounts expected[] = {
      {WorkloadCategory::Raytracing, 53, 8},     {WorkloadCategory::AccelerationStructureBuilds, 7, 0},
      {WorkloadCategory::Rasterization, 46, 30}, {WorkloadCategory::Compute, 238, 9},
      {WorkloadCategory::Workgraphs, 2, 0},      {WorkloadCategory::Nrc, 5, 0},
      {WorkloadCategory::Upscaling, 13, 0},      {WorkloadCategory::Uncategorized, 61, 26},
  };
  // One interner must serve both the buckets and the categories, or their keys could not be
  // compared.
  PassNameInterner interner;
  const std::set<std::uint32_t> bucketed = all_bucketed(interner);
  std::set<std::uint32_t> vocabulary;
  for (const CategoryCounts& row : expected) {
    const auto keys = intern_pass_names(row.category, interner);
    const auto distinct = key_set(keys);
    EXPECT_EQ(keys.size(), distinct.size()) << "a name listed twice in category " << int(row.category);
    EXPECT_EQ(distinct.size(), row.names) << "category " << int(row.category);
    const auto unbucketed =
        std::count_if(distinct.begin(), distinct.end(), [&](std::uint32_t key) { return !bucketed.contains(key); });
    EXPECT_EQ(std::size_t(unbucketed), row.without_bucket) << "category " << int(row.category);
    vocabulary.insert(distinct.begin(), distinct.end());
  }
  // The rows add up to 425, so exactly one name sits in two categories.
  EXPECT_EQ(vocabulary.size(), 424u);
  EXPECT_EQ(bucketed.size(), 351u);
  // `std::includes` needs sorted ranges, which `std::set` iteration provides. No bucket may hold a
  // name that no category lists.
  EXPECT_TRUE(std::includes(vocabulary.begin(), vocabulary.end(), bucketed.begin(), bucketed.end()));
}

// `by_category` can add up to more than `names`, since a name counts once for each of its
// categories: row 26 has 144 names but 9 + 89 + 13 + 34 = 145.
struct BucketCounts {
  std::uint8_t code;
  std::size_t names;
  std::map<WorkloadCategory, std::size_t> by_category;
};

TEST(PassTables, EachBucketListsItsNamesWithTheirWorkloadCategories) {
  using W = WorkloadCategory;
  const BucketCounts expected[] = {
      {0, 10, {{W::Rasterization, 10}}},
      {1, 4, {{W::Rasterization, 4}}},
      {2, 12, {{W::Rasterization, 2}, {W::Compute, 10}}},
      {3, 20, {{W::Raytracing, 20}}},
      {4, 28, {{W::Compute, 28}}},
      {5, 4, {{W::Raytracing, 4}}},
      {6, 5, {{W::Compute, 5}}},
      {7, 4, {{W::Raytracing, 4}}},
      {8, 10, {{W::Compute, 10}}},
      {9, 2, {{W::Raytracing, 2}}},
      {10, 6, {{W::Compute, 6}}},
      {11, 27, {{W::Compute, 27}}},
      {12, 42, {{W::Compute, 41}, {W::Uncategorized, 1}}},
      {13, 22, {{W::Raytracing, 6}, {W::Compute, 14}, {W::Workgraphs, 2}}},
      {14, 1, {{W::AccelerationStructureBuilds, 1}}},
      {15, 2, {{W::AccelerationStructureBuilds, 2}}},
      {16, 3, {{W::AccelerationStructureBuilds, 3}}},
      {17, 1, {{W::AccelerationStructureBuilds, 1}}},
      {18, 4, {{W::Nrc, 4}}},
      {19, 1, {{W::Nrc, 1}}},
      {20, 0, {}},
      {21, 0, {}},
      {22, 0, {}},
      {23, 0, {}},
      {24, 0, {}},
      {25, 0, {}},
      {26, 144, {{W::Raytracing, 9}, {W::Compute, 89}, {W::Upscaling, 13}, {W::Uncategorized, 34}}},
  };
  PassNameInterner interner;
  // Built from the same interner as the bucket keys looked up in it below.
  const WorkloadMap workloads = categorize(interner);
  for (const BucketCounts& row : expected) {
    const auto keys = intern_budget_pass_names(static_cast<BudgetCategory>(row.code), interner);
    EXPECT_EQ(key_set(keys).size(), keys.size()) << "a name listed twice in bucket " << int(row.code);
    EXPECT_EQ(keys.size(), row.names) << "bucket " << int(row.code);
    std::map<WorkloadCategory, std::size_t> by_category;
    for (std::uint32_t key : keys) {
      const WorkloadList categories = categorize_by_workload(interner, key, workloads);
      for (WorkloadCategory category : *categories) ++by_category[category];
    }
    // `operator[]` creates entries only for categories actually met, so expected rows leave out
    // zero counts and an empty bucket compares equal to `{}`.
    EXPECT_EQ(by_category, row.by_category) << "bucket " << int(row.code);
  }
}

TEST(PassTables, WorkgraphsHoldsExactlyItsTwoPasses) {
  PassNameInterner interner;
  // Order is free, but an extra, missing or repeated key fails.
  EXPECT_THAT(
      intern_pass_names(WorkloadCategory::Workgraphs, interner),
      UnorderedElementsAre(*interner.get_or_intern("generate_paths"), *interner.get_or_intern("process_bounce")));
}

TEST(PassTables, InterningAgainGivesTheSameKeysAndKeepsEarlierNames) {
  PassNameInterner interner;
  const std::uint32_t recorded = *interner.get_or_intern("build tlas");  // a pass seen before the tables
  const auto first = intern_pass_names(WorkloadCategory::AccelerationStructureBuilds, interner);
  const auto second = intern_pass_names(WorkloadCategory::AccelerationStructureBuilds, interner);
  EXPECT_EQ(first, second);
  EXPECT_THAT(first, ::testing::Contains(recorded));
  // The bucket holds this one name, under the key it got before the tables were interned.
  EXPECT_THAT(intern_budget_pass_names(BudgetCategory::BuildTopLevel, interner), ::testing::ElementsAre(recorded));
}

TEST(PassTablesDeath, AnInternerWithoutRoomEndsTheProgram) {
  PassNameInterner full(1);
  // The statement runs in a child process, which must end with this message on stderr.
  EXPECT_DEATH(intern_pass_names(WorkloadCategory::Compute, full), "Failed to get or intern static string");
}

}  // namespace
}  // namespace orsane_frame_bucketing
