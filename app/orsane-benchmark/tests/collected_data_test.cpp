/*
 * Checks how per-frame measurements are gathered into columns and then turned into the source
 * tables of a run. The fixture's `add_frame` builds GPU timing records from plain nanosecond
 * scopes and feeds them to the shared `data_`; the tests then read single columns or convert the
 * whole collection. Frame times, GPU results and driver timings arrive through separate calls, and
 * a conversion succeeds only when they have produced columns of equal length. Pass names are
 * picked from the category tables at run time, so the tests depend on a pass's categories and not
 * on a fixed name.
 */
#include "orsane_benchmark/collected_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <tavik_foundation/testing/log_capture.hpp>

#include "pass_names.hpp"

namespace orsane_benchmark {
namespace {

using orsane_frame_bucketing::WorkloadCategory;
using orsane_highscore_api::GpuMetrics;

// Nanoseconds as a duration.
Duration ns(std::uint64_t value) { return {value / 1'000'000'000, static_cast<std::uint32_t>(value % 1'000'000'000)}; }

// Keeps a null row apart from a stored 0: the first becomes nullopt, the second an optional
// holding 0.
std::vector<std::optional<std::uint64_t>> u64_rows(const orsane_datakit::ColumnArray& column) {
  std::vector<std::optional<std::uint64_t>> rows;
  for (std::size_t i = 0; i < column.size(); ++i) {
    rows.push_back(column.is_null(i) ? std::nullopt : std::optional(column.as<std::uint64_t>()[i]));
  }
  return rows;
}

// Each test gets a fresh fixture, so frame numbers start at 0 and no columns carry over from
// another test.
class CollectedData : public ::testing::Test {
 protected:
  // Interns through the same interner that `bucketing_` holds, so the keys in the scopes can be
  // matched with those the categorisation was made from.
  std::uint32_t key(const std::string& name) { return *bucketing_.names->get_or_intern(name); }

  // One frame's scopes, each (name, start ns, end ns), as one command buffer per group.
  struct Scope {
    std::string name;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  void add_frame(RenderMode mode, const std::vector<std::vector<Scope>>& buffers) {
    std::vector<std::vector<GpuScopeTiming>> timings;
    for (const auto& buffer : buffers) {
      auto& list = timings.emplace_back();
      for (const Scope& scope : buffer) list.push_back({ns(scope.start), ns(scope.end), key(scope.name)});
    }
    std::vector<GpuTimingRecord> records;
    for (std::size_t i = 0; i < timings.size(); ++i) {
      // The submit times differ by one nanosecond per buffer, so a row can be traced back to its
      // buffer: buffer 1 gets 5'000'000'001 for the GPU and 7'000'000'001 for the CPU. The first
      // buffer is on the graphics queue, later ones on compute.
      records.push_back({timings[i], ns(5'000'000'000 + i), ns(7'000'000'000 + i), i == 0 ? "graphics" : "compute"});
    }
    data_.add_gpu_results(mode, bucketing_, cache_, records);
  }

  // The frame table's per-category column of `category`.
  orsane_datakit::ColumnArray category_column(std::size_t column) {
    // Finishing moves the builder out of `data_`, so a test can read each column only once, after
    // its last `add_frame`.
    return orsane_datakit::ColumnArray(std::move(data_.frames.gpu_ns[column]).finish());
  }

  WorkloadBucketing bucketing_{std::make_shared<orsane_frame_bucketing::PassNameInterner>()};
  // Built from `bucketing_`, which therefore has to be declared before it.
  CategorisationCache cache_ = make_categorisation(bucketing_);
  CollectedBenchmarkData data_;
};

// The pass has this one category and no other, so its time can show up in a single column only.
// The table search runs once, on first use.
const std::string& raytracing_pass() {
  static const std::string name = *test::pass_with_categories({WorkloadCategory::Raytracing});
  return name;
}
const std::string& raster_pass() {
  static const std::string name = *test::pass_with_categories({WorkloadCategory::Rasterization});
  return name;
}
const std::string& upscaling_pass() {
  static const std::string name = *test::pass_with_categories({WorkloadCategory::Upscaling});
  return name;
}

TEST_F(CollectedData, PerCategoryColumnsGetOneValueOrNullPerCall) {
  data_.upscaling = false;
  add_frame(RenderMode::Inline, {});    // no records at all
  add_frame(RenderMode::Inline, {{}});  // a record without scopes
  // 250 ns and 50 ns add up to the 300 expected for this frame.
  add_frame(RenderMode::Inline, {{{raytracing_pass(), 100, 350}, {raytracing_pass(), 400, 450}}});
  // End before start: no time, next to a scope of 40 ns.
  add_frame(RenderMode::Inline, {{{raytracing_pass(), 900, 100}, {raytracing_pass(), 0, 40}}});
  // Only the raster pass counts here, with 30 - 10 = 20 ns.
  add_frame(RenderMode::Inline, {{{upscaling_pass(), 0, 70}, {raster_pass(), 10, 30}}});

  const std::vector<std::optional<std::uint64_t>> none(5, std::nullopt);
  // One row per call: the two frames without scopes give null, not 0, and so does the last frame,
  // which has scopes but none of this category.
  EXPECT_EQ(u64_rows(category_column(0)),
            (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, 300, 40, std::nullopt}));
  EXPECT_EQ(u64_rows(category_column(2)),
            (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 20}));
  // Not an upscaling run: the upscaler column stays null even with upscaler passes.
  EXPECT_EQ(u64_rows(category_column(6)), none);
  for (std::size_t column : {1, 3, 4, 5}) EXPECT_EQ(u64_rows(category_column(column)), none) << column;

  // Frames are counted even when they bring no scopes. The scope table has 2 + 2 + 2 rows, among
  // them the scope that ends before it starts and the upscaler pass that no category column took.
  EXPECT_EQ(data_.gpu_frame, 5U);
  EXPECT_EQ(data_.gpu_scopes.len_ns.size(), 6U);
}

TEST_F(CollectedData, UpscalingRunsSumUpscalerPassesAndPassesOfSeveralCategoriesCountInEach) {
  // The pass is chosen by the number of its categories, so which ones they are isn't known here
  // and the expectations below are worked out from its list.
  const auto several = test::pass_in_several_categories(2);
  ASSERT_TRUE(several.has_value()) << "no pass of the tables belongs to two categories";
  data_.upscaling = true;
  add_frame(RenderMode::Inline,
            {{{upscaling_pass(), 10, 60}, {upscaling_pass(), 100, 125}}, {{several->first, 0, 40}}});

  // The two upscaler scopes take 50 + 25 = 75 ns across one buffer. If the chosen pass is an
  // upscaling pass too, its 40 ns from the other buffer are added, giving 115.
  EXPECT_EQ(u64_rows(category_column(6))[0], std::find(several->second.begin(), several->second.end(),
                                                       WorkloadCategory::Upscaling) != several->second.end()
                                                 ? std::optional<std::uint64_t>(115)
                                                 : std::optional<std::uint64_t>(75));
  // Lists the categories in the order of the `gpu_ns` columns, so an index here is a column
  // number. A change to that column order has to be repeated here.
  constexpr std::array<WorkloadCategory, 7> kColumns = {
      WorkloadCategory::Raytracing,    WorkloadCategory::AccelerationStructureBuilds,
      WorkloadCategory::Rasterization, WorkloadCategory::Compute,
      WorkloadCategory::Workgraphs,    WorkloadCategory::Nrc,
      WorkloadCategory::Upscaling};
  // Column 6 was read above and can't be read a second time, so the loop stops before it. The
  // pass's full 40 ns are expected in each of its columns, not a share of them.
  for (std::size_t column = 0; column < 6; ++column) {
    const bool member = std::ranges::find(several->second, kColumns[column]) != several->second.end();
    EXPECT_EQ(u64_rows(category_column(column))[0], member ? std::optional<std::uint64_t>(40) : std::nullopt)
        << several->first << " column " << column;
  }
}

TEST_F(CollectedData, ScopeRowsNumberFramesAndCommandBuffers) {
  // 1.1 s - 0.9 s = 200'000'000 ns; the end has fewer nanoseconds than the start, so the
  // subtraction has to borrow from the seconds.
  add_frame(RenderMode::Inline, {{{raster_pass(), 900'000'000, 1'100'000'000}}});  // across a whole second
  add_frame(RenderMode::Inline, {{{raytracing_pass(), 500, 800}}, {{raster_pass(), 900, 100}, {raster_pass(), 3, 4}}});
  auto columns = orsane_datakit::gpu_scopes_table_from_run(std::move(data_.gpu_scopes));
  ASSERT_TRUE(columns.has_value()) << columns.error().message();

  // The frame number is repeated for each scope of a frame, while the command buffer number starts
  // again at 0 in the next frame.
  EXPECT_EQ(columns->frame.as<std::uint32_t>(), (std::vector<std::uint32_t>{0, 1, 1, 1}));
  EXPECT_EQ(columns->command_buffer.as<std::uint32_t>(), (std::vector<std::uint32_t>{0, 0, 1, 1}));
  // The scope from 900 to 100 keeps its row and its start, with a length of 0.
  EXPECT_EQ(columns->len_ns.as<std::uint64_t>(), (std::vector<std::uint64_t>{200'000'000, 300, 0, 1}));
  EXPECT_EQ(columns->start_ns.as<std::uint64_t>(), (std::vector<std::uint64_t>{900'000'000, 500, 900, 3}));
  // Each scope repeats the submit times of its buffer, so rows 2 and 3 share the values of the
  // second one.
  EXPECT_EQ(columns->gpu_submit_ns.as<std::uint64_t>(),
            (std::vector<std::uint64_t>{5'000'000'000, 5'000'000'000, 5'000'000'001, 5'000'000'001}));
  EXPECT_EQ(columns->cpu_submit_ns.as<std::int64_t>(),
            (std::vector<std::int64_t>{7'000'000'000, 7'000'000'000, 7'000'000'001, 7'000'000'001}));
  EXPECT_EQ(columns->queue.text_at(2), "compute");
  EXPECT_EQ(columns->name.text_at(1), raytracing_pass());
  EXPECT_EQ(columns->name.text_at(3), raster_pass());
}

TEST_F(CollectedData, PassesOfTheWrongModeAreLoggedOncePerText) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The log capture is shared, so records left by earlier tests are dropped first.
  logs.clear();
  const std::string workgraph_pass = *test::pass_with_categories({WorkloadCategory::Workgraphs});
  add_frame(RenderMode::WorkGraph, {{{raster_pass(), 0, 1}}});
  add_frame(RenderMode::WorkGraph, {{{raster_pass(), 0, 1}}});  // same text: nothing more
  // Two passes make a longer list and so a new text, which is logged although the pass itself was
  // reported before.
  add_frame(RenderMode::WorkGraph, {{{raster_pass(), 0, 1}, {raster_pass(), 2, 3}}});
  add_frame(RenderMode::WorkGraph, {{{workgraph_pass, 0, 1}}});  // work graphs are expected here
  add_frame(RenderMode::Pipeline, {{{workgraph_pass, 0, 1}}});
  add_frame(RenderMode::Inline, {{{raster_pass(), 0, 1}}});  // rasterization is fine outside work graphs

  std::vector<std::string> errors;
  for (const auto& record : logs.records()) {
    // Other records may be captured as well; only errors under this log target are compared.
    if (record.level == tavik_foundation::log::Level::Error && record.target == kLogTarget) {
      errors.push_back(record.message);
    }
  }
  const std::string one = "\"" + raster_pass() + "\"";
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "Rasterization passes ([" + one + "]) were found during a workgraph benchmark run!",
                "Rasterization passes ([" + one + ", " + one + "]) were found during a workgraph benchmark run!",
                "Workgraph passes ([\"" + workgraph_pass + "\"]) were found during a non-workgraph benchmark run!",
            }));
}

TEST_F(CollectedData, FramesMetricsAndDriverTimingsMakeAlignedTables) {
  GpuMetrics first;
  first.timestamp.duration = {10, 500'000'000};
  first.power_usage_in_w = 150.0;
  first.fan_speed = orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Percent, 40};
  GpuMetrics later = first;
  later.timestamp.duration = {12, 0};
  GpuMetrics earlier = first;
  earlier.timestamp.duration = {9, 0};  // a clock that went back: no negative time

  data_.record_frame(0, {0, 16'000'000}, &first);
  // A frame without metrics still gets a row in the frame table but none in the metrics table,
  // which ends up with three rows for four frames.
  data_.record_frame(16'666'667, {0, 17'000'000}, nullptr);
  data_.record_frame(33'333'334, {0, 15'000'000}, &later);
  data_.record_frame(50'000'000, {0, 15'000'000}, &earlier);
  // GPU results and driver timings are added for all four frames, because the conversion refuses
  // columns of different lengths.
  for (int frame = 0; frame < 4; ++frame) add_frame(RenderMode::Inline, {{{raster_pass(), 0, 10}}});
  // One list per frame. They sum to 300, nothing, 2'000'000'000 and 5 ns; the empty list has to
  // give null and not 0.
  const std::vector<std::uint32_t> driver[] = {{100, 200}, {}, {1'000'000'000, 1'000'000'000}, {5}};
  for (const auto& timings : driver) data_.add_cpu_driver_timings(timings);

  EXPECT_EQ(data_.frame_times.size(), 4U);
  EXPECT_EQ(data_.frame_times[1], (Duration{0, 17'000'000}));
  // The conversion consumes `data_`, so the frame times are checked before it.
  auto sources = std::move(data_).into_table_sources();
  ASSERT_TRUE(sources.has_value()) << sources.error().message();

  EXPECT_EQ(sources->frames.frame.as<std::uint32_t>(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(u64_rows(sources->frames.simulation_time_ns),
            (std::vector<std::optional<std::uint64_t>>{0, 16'666'667, 33'333'334, 50'000'000}));
  EXPECT_EQ(u64_rows(sources->frames.cpu_driver_ns),
            (std::vector<std::optional<std::uint64_t>>{300, std::nullopt, 2'000'000'000, 5}));
  EXPECT_EQ(sources->frames.flip.null_count(), 4U);  // no image quality in this run
  EXPECT_EQ(sources->frames.ssim.null_count(), 4U);
  // Sample times count from the first sample: 10.5 s becomes 0, 12 s becomes 1'500'000'000 ns, and
  // 9 s, which lies before the first, is held at 0.
  EXPECT_EQ(sources->metrics.sample_time_ns.as<std::uint64_t>(), (std::vector<std::uint64_t>{0, 1'500'000'000, 0}));
  // Each sample takes the simulation time of the frame it came with, so the time of frame 1 is
  // absent.
  EXPECT_EQ(u64_rows(sources->metrics.simulation_time_ns),
            (std::vector<std::optional<std::uint64_t>>{0, 33'333'334, 50'000'000}));
  EXPECT_EQ(sources->metrics.gpu_power_w.as<double>()[1], 150.0);
  // The fan speed was given in percent, so the column for revolutions stays null in all rows.
  EXPECT_EQ(sources->metrics.fan_rpm.null_count(), 3U);
  EXPECT_EQ(sources->metrics.fan_percent.as<std::uint32_t>()[2], 40U);
  // Frame 1 had no driver timings and therefore no rows, but the frames after it keep their
  // numbers.
  EXPECT_EQ(sources->cpu_scopes.frame.as<std::uint32_t>(), (std::vector<std::uint32_t>{0, 0, 2, 2, 3}));
  EXPECT_EQ(sources->cpu_scopes.len_ns.as<std::uint64_t>(),
            (std::vector<std::uint64_t>{100, 200, 1'000'000'000, 1'000'000'000, 5}));
  EXPECT_EQ(sources->cpu_scopes.thread.null_count(), 5U);
}

TEST_F(CollectedData, ImageQualityRunsTakeTheirValuesFromTheIntake) {
  data_.image_quality = true;
  data_.record_frame(0, {}, nullptr);
  data_.record_frame(1, {}, nullptr);
  EXPECT_EQ(data_.image_quality_count(), 0U);  // the row waits for its read-back
  // Values are appended in frame order, apart from `record_frame`, and row n belongs to frame n.
  data_.append_image_quality(0.25F, 0.75F);
  data_.append_image_quality(0.5F, 0.9F);
  EXPECT_EQ(data_.image_quality_count(), 2U);
  // Empty results are enough to keep the other columns as long as the two recorded frames.
  for (int frame = 0; frame < 2; ++frame) add_frame(RenderMode::Inline, {});
  for (int frame = 0; frame < 2; ++frame) data_.add_cpu_driver_timings({});
  auto sources = std::move(data_).into_table_sources();
  ASSERT_TRUE(sources.has_value()) << sources.error().message();
  EXPECT_EQ(sources->frames.flip.as<float>(), (std::vector<float>{0.25F, 0.5F}));
  EXPECT_EQ(sources->frames.ssim.as<float>(), (std::vector<float>{0.75F, 0.9F}));
}

TEST_F(CollectedData, ColumnsOfUnequalLengthAreRefusedAsTables) {
  // The frame columns have one row while the GPU and driver columns have none.
  data_.record_frame(0, {}, nullptr);  // no GPU results, no driver timings for it
  auto sources = std::move(data_).into_table_sources();
  ASSERT_FALSE(sources.has_value());
  EXPECT_EQ(sources.error().kind, orsane_datakit::DatakitError::Kind::InvalidTable);
}

}  // namespace
}  // namespace orsane_benchmark
