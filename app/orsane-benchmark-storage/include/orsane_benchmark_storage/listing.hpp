#pragma once
// The benchmark history's list of runs: local run files and the user's
// submissions on the score service, joined by run id so that a run stored in
// both places is listed once, then sorted newest first. Plain values.

#include <optional>
#include <string>
#include <vector>

#include <orsane_highscore_api/date_time.hpp>
#include <orsane_highscore_api/graphics_settings.hpp>
#include <orsane_highscore_api/score_kind.hpp>
#include <orsane_highscore_api/submission_summary.hpp>
#include <orsane_highscore_api/uuid.hpp>

namespace orsane_benchmark_storage {

struct BenchmarkListingEntry {
  std::string gpu_name;
  std::optional<orsane_highscore_api::ObjectId> remote_id;  // only submissions have one
  orsane_highscore_api::Scores scores;
  orsane_highscore_api::Uuid run_id;
  std::optional<orsane_highscore_api::UtcDateTime> submit_time;  // only submissions
  std::optional<orsane_highscore_api::UtcDateTime> run_time;
  std::optional<bool> invalidated;  // only submissions: whether the service invalidated it
  orsane_highscore_api::BenchmarkKind variant = orsane_highscore_api::BenchmarkKind::RayTracingInline;

  friend bool operator==(const BenchmarkListingEntry&, const BenchmarkListingEntry&) = default;
};

struct BenchmarkListing {
  std::vector<BenchmarkListingEntry> entries;

  // Joins remote entries in: a local entry with the same run id takes the
  // remote id, submit time and invalidated flag where it has none; a remote
  // entry without a local twin is appended. Local entries keep their order.
  BenchmarkListing merge(std::vector<BenchmarkListingEntry> remote) &&;

  // Stable: entries with a run time first, newest first; the others after
  // them in their order.
  void sort();
};

// The entry of one submission; nothing when the summary names no variant.
// The CPU name and the invalidation explanation are not listed.
std::optional<BenchmarkListingEntry> entry_from_summary(const orsane_highscore_api::SubmissionSummary& summary);

}  // namespace orsane_benchmark_storage
