/*
 * Builds the two look-up maps from the pass-name tables and answers look-ups by interned key. A
 * key found in its map is answered at once; any other counts as Uncategorized and goes through a
 * per-classification record that logs each name a single time. The maps are only read during
 * look-ups, so locking is confined to that record.
 */
#include "orsane_frame_bucketing/bucketing.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orsane_frame_bucketing {
namespace {

constexpr std::string_view kLogTarget = "orsane_frame_bucketing";

// Names already reported by one classification. An unlisted pass shows up in
// every frame, so each text is logged once per process, even across runs.
class ReportedOnce {
 public:
  void warn(std::string message) {
    std::lock_guard lock(mutex_);
    // Remembered even when warnings are filtered out, so raising the level
    // later does not replay old names.
    if (!reported_.insert(message).second) return;
    // Logged with the lock still held, so warnings of one classification come out one at a time.
    TAVIK_WARN(kLogTarget, "{}", message);
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> reported_;
};

ReportedOnce& workload_reports() {
  static ReportedOnce reports;
  return reports;
}

ReportedOnce& scope_reports() {
  static ReportedOnce reports;
  return reports;
}

std::string_view pass_name(const PassNameInterner& interner, std::uint32_t pass_key) {
  const auto name = interner.resolve(pass_key);
  // A key from another interner is a caller's mistake and ends the program here. Only look-ups
  // that miss the map get this far.
  if (!name) TAVIK_PANIC("pass key {} was not issued by the given interner", pass_key);
  return *name;
}

}  // namespace

WorkloadMap categorize(PassNameInterner& interner) {
  // The lists grow here and are then moved into shared const ones, which can't be extended later.
  // Walking the categories in member order leaves each list in that order.
  std::unordered_map<std::uint32_t, std::vector<WorkloadCategory>> building;
  for (WorkloadCategory category : kAllWorkloadCategories) {
    for (std::uint32_t key : intern_pass_names(category, interner)) building[key].push_back(category);
  }
  WorkloadMap map;
  map.reserve(building.size());
  for (auto& [key, categories] : building) {
    map.emplace(key, std::make_shared<const std::vector<WorkloadCategory>>(std::move(categories)));
  }
  return map;
}

ScopeMap scope_map(PassNameInterner& interner) {
  ScopeMap map;
  for (BudgetCategory bucket : kAllBudgetCategories) {
    // insert_or_assign lets a later bucket replace an earlier one; emplace would keep the first.
    for (std::uint32_t key : intern_budget_pass_names(bucket, interner)) map.insert_or_assign(key, bucket);
  }
  return map;
}

WorkloadList categorize_by_workload(const PassNameInterner& interner, std::uint32_t pass_key, const WorkloadMap& map) {
  if (const auto found = map.find(pass_key); found != map.end()) return found->second;
  workload_reports().warn(
      fmt::format("Uncategorized pass found while categorizing by workload: `{}`", pass_name(interner, pass_key)));
  // A new one-element list that the map doesn't hold, so the caller must keep the pointer while
  // reading it.
  return std::make_shared<const std::vector<WorkloadCategory>>(1, WorkloadCategory::Uncategorized);
}

BudgetCategory categorize_by_scope(const PassNameInterner& interner, std::uint32_t pass_key, const ScopeMap& map) {
  if (const auto found = map.find(pass_key); found != map.end()) return found->second;
  scope_reports().warn(
      fmt::format("Uncategorized pass found while categorizing by scope: `{}`", pass_name(interner, pass_key)));
  return BudgetCategory::Uncategorized;
}

}  // namespace orsane_frame_bucketing
