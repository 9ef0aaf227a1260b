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
