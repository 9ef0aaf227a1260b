/*
 * Combines local and remote run entries into one listing, orders it, and turns server summaries
 * into entries. Entries are matched by run_id; where both sides know a run, the local entry stays
 * and only its gaps are filled.
 */
#include "orsane_benchmark_storage/listing.hpp"

#include <algorithm>
#include <utility>

#include <tavik_profiler/profiler.hpp>

namespace orsane_benchmark_storage {
namespace {

// Closes the profiler scope on every way out of a function. Copying is deleted so that a handle is
// closed once.
class ProfileScope {
 public:
  explicit ProfileScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~ProfileScope() { tavik_profiler::close_scope(handle_); }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

}  // namespace

BenchmarkListing BenchmarkListing::merge(std::vector<BenchmarkListingEntry> remote) && {
  static const tavik_profiler::ScopeId scope =
      tavik_profiler::register_scope("BenchmarkListing::merge", __FILE__, __LINE__);
  const ProfileScope profile(scope);

  // Only the entries present before the merge are searched, so appended remote entries are never
  // matched against each other. The end iterator is rebuilt each round because push_back may
  // reallocate.
  const std::size_t local_count = entries.size();
  for (BenchmarkListingEntry& theirs : remote) {
    const auto local_end = entries.begin() + static_cast<std::ptrdiff_t>(local_count);
    const auto mine = std::find_if(entries.begin(), local_end,
                                   [&](const BenchmarkListingEntry& e) { return e.run_id == theirs.run_id; });
    if (mine == local_end) {
      entries.push_back(std::move(theirs));
      continue;
    }
    // Values already set locally win; the remote entry only supplies what is empty.
    if (!mine->remote_id) mine->remote_id = std::move(theirs.remote_id);
    if (!mine->submit_time) mine->submit_time = theirs.submit_time;
    if (!mine->invalidated) mine->invalidated = theirs.invalidated;
  }
  return std::move(*this);
}

void BenchmarkListing::sort() {
  std::stable_sort(entries.begin(), entries.end(), [](const BenchmarkListingEntry& a, const BenchmarkListingEntry& b) {
    // Newest first, runs without a time last. Two runs without a time compare as equal, which
    // keeps the ordering strict and leaves them in their previous order.
    if (!a.run_time || !b.run_time) return a.run_time.has_value() && !b.run_time.has_value();
    return std::pair(a.run_time->seconds, a.run_time->nanos) > std::pair(b.run_time->seconds, b.run_time->nanos);
  });
}

std::optional<BenchmarkListingEntry> entry_from_summary(const orsane_highscore_api::SubmissionSummary& summary) {
  // An entry needs a variant, so a summary without one gives no entry.
  if (!summary.variant) return std::nullopt;
  return BenchmarkListingEntry{
      .gpu_name = summary.gpu_name,
      .remote_id = summary.id,
      .scores = summary.scores,
      .run_id = summary.run_id,
      .submit_time = summary.submit_time,
      .run_time = summary.run_time,
      .invalidated = summary.invalidation_reason.has_value(),
      .variant = *summary.variant,
  };
}

}  // namespace orsane_benchmark_storage
