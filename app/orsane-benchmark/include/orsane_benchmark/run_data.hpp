#pragma once
// A finished run's GPU time per workload category and frame bucket, and the
// small queries the score screen, its per-pass breakdown, the frame function
// and the certificate make of it. Plain values computed from a shared record.
//
// Usage:
//   auto data = RunData::gpu_scope_durations(record);      // error: names not dictionary text
//   Duration rt = data->category_total_duration(WorkloadCategory::Raytracing);
//   for (BucketAverage a : RunData::chart_bucket_averages(data->category_rows(WorkloadCategory::Raytracing,
//                                                                              frames))) { ... }

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <orsane_frame_bucketing/categories.hpp>
#include <orsane_highscore_api/score_kind.hpp>

#include "orsane_benchmark/collected_data.hpp"
#include "orsane_benchmark/run_record.hpp"

namespace orsane_benchmark {

using orsane_frame_bucketing::WorkloadCategory;
using orsane_highscore_api::Score;

inline constexpr std::size_t kCategoryRows = 8;
inline constexpr std::size_t kFrameBuckets = 27;
// The bucket of passes that no bucket lists; charts leave it out.
inline constexpr std::uint8_t kUncategorizedBucket = 26;

// The row of a category (category 5, which no pass has, reads row 0).
std::size_t category_row(WorkloadCategory category);

// The workload category of a score, or nothing for scores without one.
std::optional<WorkloadCategory> workload_category_of(Score score);

// A bucket's total divided by the run's frame count.
struct BucketAverage {
  std::uint8_t bucket = 0;
  Duration average;
  friend bool operator==(const BucketAverage&, const BucketAverage&) = default;
};

// One category's 27 cells in bucket order, and the divisor of the averages.
struct CategoryCursor {
  std::span<const Duration, kFrameBuckets> cells;
  std::uint64_t divisor = 1;
};

// The panels of the score screen whose availability depends on the run.
enum class ScorePanel : std::uint8_t {
  Scores = 0,
  Settings = 1,
  FrameData = 2,
  PowerData = 3,
  System = 4,
};

// Fewer metrics samples than this leave the power panel without data.
inline constexpr std::size_t kMinimumPowerSamples = 8;

class RunData {
 public:
  using Cells = std::array<std::array<Duration, kFrameBuckets>, kCategoryRows>;

  // The run's GPU time by category and bucket, or
  // "`gpu_scopes.name` isn't a dictionary of strings".
  static std::expected<RunData, std::string> gpu_scope_durations(const BenchmarkRunRecord& record);

  Duration category_total_duration(WorkloadCategory category) const;
  // The divisor is the frame count, or 1 for a run without frames.
  CategoryCursor category_rows(WorkloadCategory category, std::uint64_t frame_count) const;

  static std::vector<BucketAverage> nonzero_bucket_averages(const CategoryCursor& cursor);
  // As above, without bucket 26.
  static std::vector<BucketAverage> chart_bucket_averages(const CategoryCursor& cursor);

  // Whether the score's category has time outside bucket 26; false for scores
  // without a category.
  bool score_has_gpu_time(Score score) const;
  bool has_any_time() const;

  // Each panel with whether the finished run has data for it.
  static std::vector<std::pair<ScorePanel, bool>> panel_availability(std::span<const ScorePanel> panels,
                                                                     const BenchmarkRunRecord& record);

  const Cells& cells() const { return cells_; }

 private:
  Cells cells_{};
};

// The decimal count of each category (empty text for categories without one).
std::vector<std::string> category_count_texts(std::span<const WorkloadCategory> categories,
                                              const std::unordered_map<WorkloadCategory, std::uint64_t>& counts);

// The (index, value) points of a chart series.
std::vector<std::pair<std::size_t, double>> chart_points(std::span<const double> series);

}  // namespace orsane_benchmark
