#pragma once
// Pass names of the workload tables, picked by what the tests need of them.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <orsane_frame_bucketing/bucketing.hpp>

namespace orsane_benchmark::test {

using orsane_frame_bucketing::WorkloadCategory;

// A pass whose categories are exactly `categories`, or nothing.
inline std::optional<std::string> pass_with_categories(const std::vector<WorkloadCategory>& categories) {
  orsane_frame_bucketing::PassNameInterner interner;
  const auto map = orsane_frame_bucketing::categorize(interner);
  std::vector<std::string> found;
  for (const auto& [key, list] : map) {
    if (*list == categories) found.emplace_back(*interner.resolve(key));
  }
  if (found.empty()) return std::nullopt;
  std::ranges::sort(found);  // the same pick on every run
  return found.front();
}

// A pass that belongs to `size` categories or more.
inline std::optional<std::pair<std::string, std::vector<WorkloadCategory>>> pass_in_several_categories(
    std::size_t size) {
  orsane_frame_bucketing::PassNameInterner interner;
  const auto map = orsane_frame_bucketing::categorize(interner);
  std::optional<std::pair<std::string, std::vector<WorkloadCategory>>> best;
  for (const auto& [key, list] : map) {
    if (list->size() < size) continue;
    std::string name(*interner.resolve(key));
    if (!best || name < best->first) best = std::pair(name, *list);
  }
  return best;
}

}  // namespace orsane_benchmark::test

namespace orsane_benchmark::test {

// Passes with their categories and bucket, every name of the category tables.
struct PassInfo {
  std::string name;
  std::vector<orsane_frame_bucketing::WorkloadCategory> categories;
  orsane_frame_bucketing::BudgetCategory bucket;
};

inline std::vector<PassInfo> all_passes() {
  orsane_frame_bucketing::PassNameInterner interner;
  const auto workloads = orsane_frame_bucketing::categorize(interner);
  const auto buckets = orsane_frame_bucketing::scope_map(interner);
  std::vector<PassInfo> passes;
  for (const auto& [key, list] : workloads) {
    const auto bucket = buckets.find(key);
    passes.push_back(
        {std::string(*interner.resolve(key)), *list,
         bucket == buckets.end() ? orsane_frame_bucketing::BudgetCategory::Uncategorized : bucket->second});
  }
  std::ranges::sort(passes, {}, &PassInfo::name);
  return passes;
}

}  // namespace orsane_benchmark::test
