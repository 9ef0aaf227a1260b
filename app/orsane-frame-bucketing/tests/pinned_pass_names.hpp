#pragma once
// Pinning a library's pipeline names against the pass tables: each name sorts
// into the workload category and frame bucket its row says, or into none on
// purpose. A new kernel of the library fails until a row pins it.
#include <orsane_frame_bucketing/pass_tables.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_frame_bucketing::testing {

struct Placement {
  std::optional<WorkloadCategory> category;  // nothing: no table lists it
  std::optional<BudgetCategory> bucket;
};

inline void expect_pinned(const std::map<std::string, Placement>& pinned, std::span<const std::string_view> names) {
  using W = WorkloadCategory;
  using B = BudgetCategory;
  PassNameInterner interner;
  const auto key_of = [&](std::string_view name) { return *interner.get_or_intern(name); };
  std::map<std::uint32_t, std::vector<W>> categories;
  for (const W category : kAllWorkloadCategories) {
    for (const std::uint32_t key : intern_pass_names(category, interner)) categories[key].push_back(category);
  }
  std::map<std::uint32_t, std::vector<B>> buckets;
  for (const B bucket : kAllBudgetCategories) {
    for (const std::uint32_t key : intern_budget_pass_names(bucket, interner)) buckets[key].push_back(bucket);
  }

  EXPECT_EQ(pinned.size(), names.size());
  for (const std::string_view name : names) {
    const auto row = pinned.find(std::string(name));
    ASSERT_NE(row, pinned.end()) << "the library dispatches \"" << name << "\", which no row pins";
    const std::uint32_t key = key_of(name);
    const std::vector<W> found_categories = categories.contains(key) ? categories[key] : std::vector<W>{};
    const std::vector<B> found_buckets = buckets.contains(key) ? buckets[key] : std::vector<B>{};
    if (row->second.category) {
      EXPECT_EQ(found_categories, std::vector<W>{*row->second.category}) << name;
    } else {
      EXPECT_TRUE(found_categories.empty()) << name << " is listed now: pin its category";
    }
    if (row->second.bucket) {
      EXPECT_EQ(found_buckets, std::vector<B>{*row->second.bucket}) << name;
    } else {
      EXPECT_TRUE(found_buckets.empty()) << name << " is in a bucket now: pin it";
    }
  }
}

}  // namespace orsane_frame_bucketing::testing
