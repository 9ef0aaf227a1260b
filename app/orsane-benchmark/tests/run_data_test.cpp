/*
 * Checks how the GPU scopes of a run record are summed into a grid of workload categories by
 * buckets, and what is derived from that grid: totals, averages per frame, and which scores and
 * panels have data to show. The tests build small records in memory and pick real pass names by
 * category and bucket. A record needs only its scope names and lengths for the sums; the panel
 * checks also read the metrics columns.
 */
#include "orsane_benchmark/run_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pass_names.hpp"

namespace orsane_benchmark {
namespace {

using orsane_frame_bucketing::BudgetCategory;

// A pass of exactly these categories in this bucket.
std::string pass(std::vector<WorkloadCategory> categories, BudgetCategory bucket) {
  // `all_passes` is sorted by name, so the same pass is picked on every run.
  for (const auto& info : test::all_passes()) {
    if (info.categories == categories && info.bucket == bucket) return info.name;
  }
  // This marks the test as failed but doesn't stop it; the caller goes on with an empty name, so
  // later expectations may fail as well.
  ADD_FAILURE() << "the pass tables hold no such pass";
  return {};
}

// A record whose GPU-scope table holds these (name, len_ns) rows.
BenchmarkRunRecord record_with(const std::vector<std::pair<std::string, std::uint64_t>>& scopes) {
  std::vector<std::optional<std::string>> names;
  std::vector<std::uint64_t> lengths;
  for (const auto& [name, length] : scopes) {
    names.emplace_back(name);
    lengths.push_back(length);
  }
  BenchmarkRunRecord record;
  // The names have to be dictionary encoded, since a plain text column is refused, as a test below
  // shows. The columns not set here keep their defaults.
  record.gpu_scopes.name = orsane_datakit::ColumnArray::dictionary_from(names);
  record.gpu_scopes.len_ns = orsane_datakit::ColumnArray(std::move(lengths));
  return record;
}

const Duration kZero{};

TEST(RunData, ScopesAddUpPerCategoryAndBucket) {
  const std::string rt_gi = pass({WorkloadCategory::Raytracing}, BudgetCategory::GlobalIlluminationTracing);
  const std::string both =
      pass({WorkloadCategory::Raytracing, WorkloadCategory::Compute}, BudgetCategory::Uncategorized);
  const std::string raster = pass({WorkloadCategory::Rasterization}, BudgetCategory::RasterizationCulling);
  // The two scopes of the first pass add up to 2.2 s, which needs a carry from the nanoseconds
  // into the seconds. The last name is in no table and has to be counted as uncategorized, not
  // dropped.
  const auto data = RunData::gpu_scope_durations(record_with(
      {{rt_gi, 1'500'000'000}, {rt_gi, 700'000'000}, {both, 40}, {raster, 10}, {"a pass nobody lists", 5}}));
  ASSERT_TRUE(data.has_value()) << data.error();

  const auto& cells = data->cells();
  // The second index is the bucket: 3 is global illumination tracing, 0 rasterization culling and
  // 26 the uncategorized one.
  EXPECT_EQ(cells[category_row(WorkloadCategory::Raytracing)][3], (Duration{2, 200'000'000}));
  EXPECT_EQ(cells[category_row(WorkloadCategory::Raytracing)][26], (Duration{0, 40}));  // both categories
  EXPECT_EQ(cells[category_row(WorkloadCategory::Compute)][26], (Duration{0, 40}));
  EXPECT_EQ(cells[category_row(WorkloadCategory::Rasterization)][0], (Duration{0, 10}));
  EXPECT_EQ(cells[category_row(WorkloadCategory::Uncategorized)][26], (Duration{0, 5}));
  // The total spans all buckets of the row: 2.2 s in bucket 3 plus 40 ns in bucket 26. The pass
  // with two categories adds its full 40 ns to both rows, so the sum over all categories can
  // exceed the GPU time.
  EXPECT_EQ(data->category_total_duration(WorkloadCategory::Raytracing), (Duration{2, 200'000'040}));
  EXPECT_EQ(data->category_total_duration(WorkloadCategory::Workgraphs), kZero);
  EXPECT_EQ(category_row(static_cast<WorkloadCategory>(5)), 0U);

  // Averages over 4 frames: seconds divided, their remainder carried into the nanoseconds.
  const CategoryCursor cursor = data->category_rows(WorkloadCategory::Raytracing, 4);
  // 2 s / 4 gives 0 with 2 s left over, and (2'000'000'000 + 200'000'000) / 4 = 550'000'000 ns. In
  // bucket 26, 40 / 4 = 10 ns. Buckets without time are left out.
  EXPECT_EQ(RunData::nonzero_bucket_averages(cursor),
            (std::vector<BucketAverage>{{3, {0, 550'000'000}}, {26, {0, 10}}}));
  // The chart leaves out bucket 26, although it has time.
  EXPECT_EQ(RunData::chart_bucket_averages(cursor), (std::vector<BucketAverage>{{3, {0, 550'000'000}}}));
  // No frames: divided by 1, so the averages are the totals.
  EXPECT_EQ(data->category_rows(WorkloadCategory::Raytracing, 0).divisor, 1U);
  EXPECT_EQ(RunData::chart_bucket_averages(data->category_rows(WorkloadCategory::Raytracing, 0)),
            (std::vector<BucketAverage>{{3, {2, 200'000'000}}}));

  // Time in bucket 26 doesn't count for a score, so ray tracing qualifies through bucket 3 alone.
  EXPECT_TRUE(data->score_has_gpu_time(Score::RayTracing));
  EXPECT_TRUE(data->score_has_gpu_time(Score::Rasterization));
  EXPECT_FALSE(data->score_has_gpu_time(Score::Compute)) << "its only time lies in bucket 26";
  EXPECT_FALSE(data->score_has_gpu_time(Score::Driver)) << "no workload category";
}

TEST(RunData, ARunWithoutScopesHasNoTime) {
  const auto data = RunData::gpu_scope_durations(record_with({}));
  ASSERT_TRUE(data.has_value());
  EXPECT_FALSE(data->has_any_time());
  // An empty scope table is valid input: it gives a grid of zeros and not an error.
  for (const auto category : orsane_frame_bucketing::kAllWorkloadCategories) {
    EXPECT_EQ(data->category_total_duration(category), kZero);
  }
  EXPECT_FALSE(data->score_has_gpu_time(Score::RayTracing));
  EXPECT_TRUE(RunData::nonzero_bucket_averages(data->category_rows(WorkloadCategory::Raytracing, 10)).empty());
}

TEST(RunData, ScopeNamesMustBeDictionaryText) {
  BenchmarkRunRecord record = record_with({});
  // Even an empty column is refused when its type is wrong, so the type is checked apart from the
  // number of rows.
  record.gpu_scopes.name = orsane_datakit::ColumnArray(std::vector<std::string>{});
  const auto data = RunData::gpu_scope_durations(record);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error(), "`gpu_scopes.name` isn't a dictionary of strings");
}

TEST(RunData, PanelsDependOnFrameTimeAndPowerSamples) {
  const std::string rt = pass({WorkloadCategory::Raytracing}, BudgetCategory::GlobalIlluminationTracing);
  const std::vector<ScorePanel> panels = {ScorePanel::Scores, ScorePanel::FrameData, ScorePanel::PowerData};
  const auto metrics_of = [](std::size_t samples, bool gpu_power, bool board_power, bool energy) {
    orsane_datakit::MetricsColumns metrics;
    metrics.sample_time_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>(samples, 0));
    const auto column = [&](bool present) {
      // The second list marks which rows hold a value: an absent reading is a column of the same
      // length with every row null, not a shorter or missing column.
      return orsane_datakit::ColumnArray(std::vector<double>(samples, 1.0), std::vector<bool>(samples, present));
    };
    metrics.gpu_power_w = column(gpu_power);
    metrics.board_power_w = column(board_power);
    metrics.gpu_energy_j = column(energy);
    return metrics;
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::uint64_t>> scopes;
    orsane_datakit::MetricsColumns metrics;
    std::vector<bool> available;
  };
  // The expected flags follow the order of `panels`. Scores are available in every case, frame
  // data needs GPU time, and power data needs at least 8 samples, as 7 are too few. The last two
  // cases differ only in the energy column: GPU power alone is enough, but GPU power and energy
  // without board power are not.
  const std::vector<Case> cases = {
      {"everything", {{rt, 10}}, metrics_of(8, true, true, true), {true, true, true}},
      {"no GPU time", {}, metrics_of(8, true, true, true), {true, false, true}},
      {"too few samples", {{rt, 10}}, metrics_of(7, true, true, true), {true, true, false}},
      {"two readings of three", {{rt, 10}}, metrics_of(8, true, false, true), {true, true, false}},
      {"one reading of three", {{rt, 10}}, metrics_of(8, true, false, false), {true, true, true}},
  };
  for (const Case& c : cases) {
    BenchmarkRunRecord record = record_with(c.scopes);
    record.metrics = c.metrics;
    const auto result = RunData::panel_availability(panels, record);
    // Stops the test if the sizes differ, because the loop below indexes the result by panel.
    ASSERT_EQ(result.size(), panels.size()) << c.name;
    for (std::size_t i = 0; i < panels.size(); ++i) {
      EXPECT_EQ(result[i].first, panels[i]);
      EXPECT_EQ(result[i].second, c.available[i]) << c.name << " panel " << i;
    }
  }
}

TEST(RunData, CountTextsAndChartPoints) {
  const std::vector<WorkloadCategory> categories = {WorkloadCategory::Raytracing, WorkloadCategory::Nrc};
  // The texts follow the order of `categories`, and a category without a count gives an empty text
  // instead of "0".
  EXPECT_EQ(category_count_texts(categories, {{WorkloadCategory::Raytracing, 1234}}),
            (std::vector<std::string>{"1234", ""}));
  const std::vector<double> series = {0.5, 2.0, 7.25};
  // The x value of each point is its index in the series, starting at 0.
  EXPECT_EQ(chart_points(series), (std::vector<std::pair<std::size_t, double>>{{0, 0.5}, {1, 2.0}, {2, 7.25}}));
}

}  // namespace
}  // namespace orsane_benchmark
