#pragma once
// For the tests that pin a library's pass or pipeline names: each name sorts
// into exactly the workload category and frame bucket its row pins, or into
// none where the row says no table lists it. A name of the library without a
// row, or a row for a name the library does not publish, is a mismatch too.

#include <orsane_frame_bucketing/pass_tables.hpp>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_frame_bucketing::pinning {

struct Placement {
  std::optional<WorkloadCategory> category;  // nothing: no table lists it
  std::optional<BudgetCategory> bucket;
  // A kernel that counts toward two buckets (say shared by two systems).
  std::optional<BudgetCategory> second_bucket{};
};

// One line per name that sorts otherwise than pinned; empty when all hold.
inline std::string placement_mismatches(const std::map<std::string, Placement>& pinned,
                                        std::span<const std::string_view> names) {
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

  std::string mismatches;
  if (pinned.size() != names.size()) {
    mismatches += fmt::format("{} rows pin {} names\n", pinned.size(), names.size());
  }
  for (const std::string_view name : names) {
    const auto row = pinned.find(std::string(name));
    if (row == pinned.end()) {
      mismatches += fmt::format("the library dispatches \"{}\", which no row pins\n", name);
      continue;
    }
    const std::uint32_t key = key_of(name);
    const std::vector<W> found_categories = categories.contains(key) ? categories[key] : std::vector<W>{};
    const std::vector<B> found_buckets = buckets.contains(key) ? buckets[key] : std::vector<B>{};
    const std::vector<W> want_categories =
        row->second.category ? std::vector<W>{*row->second.category} : std::vector<W>{};
    std::vector<B> want_buckets = row->second.bucket ? std::vector<B>{*row->second.bucket} : std::vector<B>{};
    if (row->second.second_bucket) want_buckets.push_back(*row->second.second_bucket);
    if (found_categories != want_categories) {
      mismatches += fmt::format("{}: its workload categories differ from the pinned ones\n", name);
    }
    if (found_buckets != want_buckets) {
      mismatches += fmt::format("{}: its frame buckets differ from the pinned ones\n", name);
    }
  }
  return mismatches;
}

}  // namespace orsane_frame_bucketing::pinning
