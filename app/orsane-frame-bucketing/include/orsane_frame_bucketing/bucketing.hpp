#pragma once
// Sorting of GPU passes by name, used by the benchmark runner for every scope
// of every frame, by the score computation and by the screens that break a
// frame down. Build a map once per run (`categorize`, `scope_map`) and look
// passes up by their interned name key; a name no table lists sorts as
// Uncategorized and is reported once per process and classification.
//
// Thread safety: every function may run on any thread. Maps are owned by the
// caller; their category lists are shared and never change. The only shared
// state is the two process-wide sets of reported names, each behind its lock.

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "orsane_frame_bucketing/categories.hpp"
#include "orsane_frame_bucketing/pass_tables.hpp"

namespace orsane_frame_bucketing {

// A pass's categories in member order; shared by the map and every look-up.
using WorkloadList = std::shared_ptr<const std::vector<WorkloadCategory>>;
using WorkloadMap = std::unordered_map<std::uint32_t, WorkloadList>;
using ScopeMap = std::unordered_map<std::uint32_t, BudgetCategory>;

// Interns every category table into `interner`; a name in several tables gets
// all their categories in member order.
WorkloadMap categorize(PassNameInterner& interner);

// Interns every bucket table in `kAllBudgetCategories` order; a name in two
// buckets keeps the later one.
ScopeMap scope_map(PassNameInterner& interner);

// The pass's categories; for a name the map lacks, [Uncategorized] after
// reporting the name once. `pass_key` must come from `interner`.
WorkloadList categorize_by_workload(const PassNameInterner& interner, std::uint32_t pass_key, const WorkloadMap& map);

// The pass's bucket; for a name the map lacks, Uncategorized after reporting
// the name once. `pass_key` must come from `interner`.
BudgetCategory categorize_by_scope(const PassNameInterner& interner, std::uint32_t pass_key, const ScopeMap& map);

// A caller's record of one timed pass: anything with the interned name key.
template <class Record>
concept PassRecord = std::copyable<Record> && requires(const Record& record) {
  { record.name_key } -> std::convertible_to<std::uint32_t>;
};

template <PassRecord Record>
using WorkloadGroups = std::array<std::vector<Record>, kAllWorkloadCategories.size()>;

// Copies of the records, one list per category in member order (index with
// `workload_index`); a record of several categories is in each of their lists.
template <PassRecord Record>
WorkloadGroups<Record> group_by_workload(const PassNameInterner& interner, std::span<const Record> records,
                                         const WorkloadMap& map) {
  WorkloadGroups<Record> groups;
  for (const Record& record : records) {
    // Held here: the list of an unlisted name has no other owner.
    const WorkloadList categories = categorize_by_workload(interner, record.name_key, map);
    for (WorkloadCategory category : *categories) {
      groups[workload_index(category)].push_back(record);
    }
  }
  return groups;
}

// Appends a copy of each record to its bucket's list in `result`; buckets no
// record falls into get no entry.
template <PassRecord Record>
void group_by_scope(PassNameInterner& interner, std::span<const Record> records,
                    std::map<BudgetCategory, std::vector<Record>>& result) {
  const ScopeMap map = scope_map(interner);
  for (const Record& record : records) {
    result[categorize_by_scope(interner, record.name_key, map)].push_back(record);
  }
}

// All scope results of a run by bucket, frame after frame in input order.
template <PassRecord Record>
std::map<BudgetCategory, std::vector<Record>> group_frames_by_scope(PassNameInterner& interner,
                                                                    std::span<const std::vector<Record>> frames) {
  const ScopeMap map = scope_map(interner);
  std::map<BudgetCategory, std::vector<Record>> result;
  for (const std::vector<Record>& frame : frames) {
    for (const Record& record : frame) {
      result[categorize_by_scope(interner, record.name_key, map)].push_back(record);
    }
  }
  return result;
}

}  // namespace orsane_frame_bucketing
