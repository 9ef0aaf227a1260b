/*
 * Sums a run's GPU scope lengths into a grid of workload category by frame bucket and answers the
 * score screen's questions from it. The grid is filled once from the record's scope table; totals,
 * averages and availability checks then read it without changing it. Averages go through a cursor
 * that pairs one category's row with the frame count as divisor.
 */
#include "orsane_benchmark/run_data.hpp"

#include <algorithm>
#include <limits>

#include <orsane_datakit_scores/scores.hpp>
#include <orsane_frame_bucketing/bucketing.hpp>
#include <tavik_foundation/panic.hpp>

#include "durations.hpp"

namespace orsane_benchmark {
namespace {

using durations::add;
using durations::divide;
using durations::is_zero;

// Results stay in bucket order. The zero test looks at the total and not the average, so a bucket
// with 3 ns over 4 frames is listed with an average of 0.
std::vector<BucketAverage> averages(const CategoryCursor& cursor, bool skip_uncategorized) {
  std::vector<BucketAverage> result;
  for (std::size_t bucket = 0; bucket < cursor.cells.size(); ++bucket) {
    TAVIK_ASSERT(bucket < kFrameBuckets, "bucket {} out of range", bucket);
    if (is_zero(cursor.cells[bucket])) continue;
    if (skip_uncategorized && bucket == kUncategorizedBucket) continue;
    result.push_back({static_cast<std::uint8_t>(bucket), divide(cursor.cells[bucket], cursor.divisor)});
  }
  return result;
}

}  // namespace

std::size_t category_row(WorkloadCategory category) {
  if (static_cast<std::uint8_t>(category) == 5) return 0;
  return orsane_frame_bucketing::workload_index(category);
}

// The first pair that holds the score wins.
std::optional<WorkloadCategory> workload_category_of(Score score) {
  for (const auto& [category, paired] : orsane_datakit_scores::kWorkloadScorePairs) {
    if (paired == score) return category;
  }
  return std::nullopt;
}

// Works in two steps: it classifies each dictionary entry, then walks the rows and adds each
// length to the cells of its name. With names a and b, keys 0, 1, 0 and lengths 5, 7, 9, the cells
// of a receive 14 and those of b receive 7.
std::expected<RunData, std::string> RunData::gpu_scope_durations(const BenchmarkRunRecord& record) {
  const orsane_datakit::ColumnArray& names = record.gpu_scopes.name;
  // Must come before the std::get below, which would throw for a column that holds another type.
  if (names.type() != orsane_datakit::DataType::kDictionaryUtf8) {
    return std::unexpected(std::string("`gpu_scopes.name` isn't a dictionary of strings"));
  }
  const auto& dictionary = std::get<tavik_parquet::DictionaryColumn>(names.values());

  // Categories and bucket of each distinct pass name, resolved once.
  orsane_frame_bucketing::PassNameInterner interner;
  // Both maps and the name lookups use the same interner, since an id means something only in the
  // interner that issued it.
  const orsane_frame_bucketing::WorkloadMap workloads = orsane_frame_bucketing::categorize(interner);
  const orsane_frame_bucketing::ScopeMap buckets = orsane_frame_bucketing::scope_map(interner);
  struct Pass {
    orsane_frame_bucketing::WorkloadList categories;
    std::size_t bucket = 0;
  };
  // Indexed by dictionary key, so every entry needs its place here, in dictionary order.
  std::vector<Pass> passes;
  passes.reserve(dictionary.dictionary.size());
  for (const std::string& name : dictionary.dictionary) {
    const std::optional<std::uint32_t> key = interner.get_or_intern(name);
    TAVIK_ASSERT(key.has_value(), "Failed to get or intern string");
    passes.push_back({orsane_frame_bucketing::categorize_by_workload(interner, *key, workloads),
                      static_cast<std::size_t>(orsane_frame_bucketing::categorize_by_scope(interner, *key, buckets))});
  }

  RunData data;
  const orsane_datakit::ColumnArray& lengths = record.gpu_scopes.len_ns;
  TAVIK_ASSERT(lengths.type() == orsane_datakit::DataType::kUInt64 && lengths.size() == names.size(),
               "the GPU-scope lengths do not match the scope names");
  const auto& len_ns = lengths.as<std::uint64_t>();
  for (std::size_t row = 0; row < dictionary.keys.size(); ++row) {
    // Skips the row before its key is read, because the key of a null row need not point into the
    // dictionary.
    if (names.is_null(row) || lengths.is_null(row)) continue;
    const std::uint32_t key = dictionary.keys[row];
    TAVIK_ASSERT(key < passes.size(), "scope name key {} beyond the dictionary", key);
    const Duration length = durations::from_nanoseconds(len_ns[row]);
    const Pass& pass = passes[key];
    TAVIK_ASSERT(pass.bucket < kFrameBuckets, "bucket {} out of range", pass.bucket);
    // The full length goes to each category of the pass, so adding up the category totals can
    // count a pass more than once.
    for (const WorkloadCategory category : *pass.categories) {
      Duration& cell = data.cells_[category_row(category)][pass.bucket];
      cell = add(cell, length);
    }
  }
  return data;
}

Duration RunData::category_total_duration(WorkloadCategory category) const {
  Duration total;
  for (const Duration& cell : cells_[category_row(category)]) total = add(total, cell);
  return total;
}

// The cursor views this object's cells and does not copy them, so the RunData must outlive it. A
// frame count of 0 becomes 1 because divide stops on a zero divisor.
CategoryCursor RunData::category_rows(WorkloadCategory category, std::uint64_t frame_count) const {
  return CategoryCursor{.cells = std::span<const Duration, kFrameBuckets>(cells_[category_row(category)]),
                        .divisor = frame_count == 0 ? 1 : frame_count};
}

std::vector<BucketAverage> RunData::nonzero_bucket_averages(const CategoryCursor& cursor) {
  return averages(cursor, false);
}

std::vector<BucketAverage> RunData::chart_bucket_averages(const CategoryCursor& cursor) {
  return averages(cursor, true);
}

bool RunData::score_has_gpu_time(Score score) const {
  const std::optional<WorkloadCategory> category = workload_category_of(score);
  if (!category) return false;
  // The divisor does not matter here, as only the undivided cells are tested.
  const CategoryCursor cursor = category_rows(*category, 1);
  for (std::size_t bucket = 0; bucket < cursor.cells.size(); ++bucket) {
    if (bucket != kUncategorizedBucket && !is_zero(cursor.cells[bucket])) return true;
  }
  return false;
}

// Counts bucket 26 too, unlike score_has_gpu_time: a run whose time lies only in that bucket has
// time here but none for its score.
bool RunData::has_any_time() const {
  return std::ranges::any_of(cells_, [](const auto& row) { return !std::ranges::all_of(row, is_zero); });
}

std::vector<std::pair<ScorePanel, bool>> RunData::panel_availability(std::span<const ScorePanel> panels,
                                                                     const BenchmarkRunRecord& record) {
  // The power panel draws the run's metrics samples: it needs enough of them,
  // and its power and energy readings must not be only partly there.
  const auto power_available = [&] {
    if (record.metrics.sample_time_ns.size() < kMinimumPowerSamples) return false;
    const auto has_values = [](const orsane_datakit::ColumnArray& column) {
      // A column of nothing but nulls counts as having no values, and so does an empty one.
      return column.size() > column.null_count();
    };
    const int present = int{has_values(record.metrics.gpu_power_w)} + int{has_values(record.metrics.board_power_w)} +
                        int{has_values(record.metrics.gpu_energy_j)};
    return present != 2;
  };
  std::vector<std::pair<ScorePanel, bool>> result;
  result.reserve(panels.size());
  for (const ScorePanel panel : panels) {
    // Panels without a check of their own below are reported as available.
    bool available = true;
    if (panel == ScorePanel::FrameData) {
      const auto data = gpu_scope_durations(record);
      // A record whose scope names cannot be read counts as having no frame data; the error text
      // is dropped.
      available = data && data->has_any_time();
    } else if (panel == ScorePanel::PowerData) {
      available = power_available();
    }
    result.emplace_back(panel, available);
  }
  return result;
}

// Texts line up with categories by index. A category missing from the map gives empty text, while
// a stored count of 0 gives "0".
std::vector<std::string> category_count_texts(std::span<const WorkloadCategory> categories,
                                              const std::unordered_map<WorkloadCategory, std::uint64_t>& counts) {
  std::vector<std::string> texts;
  texts.reserve(categories.size());
  for (const WorkloadCategory category : categories) {
    const auto found = counts.find(category);
    texts.push_back(found == counts.end() ? std::string() : std::to_string(found->second));
  }
  return texts;
}

// The first number of a point is its position in the series, starting at 0; an empty series gives
// no points.
std::vector<std::pair<std::size_t, double>> chart_points(std::span<const double> series) {
  std::vector<std::pair<std::size_t, double>> points;
  points.reserve(4);
  for (std::size_t i = 0; i < series.size(); ++i) points.emplace_back(i, series[i]);
  return points;
}

}  // namespace orsane_benchmark
