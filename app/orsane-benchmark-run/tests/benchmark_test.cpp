/*
 * Drives benchmark runs update by update and checks when they end, which events they give and what
 * the finished record holds. A run begins with a BenchmarkStart, made by the fixture's helper or
 * by hand when the start data must be changed first; a RunDriver then feeds it updates until an
 * event arrives, and the checks read the state left behind. Renderer registrations, the error
 * report capture and the forcing toggle are shared beyond one test, so whatever a test sets there
 * has to be undone. The last tests run no benchmark to its end: they check run configuration, the
 * conversion of GPU timings and a refused start.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <orsane_benchmark/error_report.hpp>
#include <orsane_benchmark_run/benchmark.hpp>
#include <orsane_benchmark_run/testing/run_driver.hpp>
#include <orsane_commandline/benchmark_kind.hpp>
#include <orsane_machine_info/machine_info.hpp>
#include <orsane_system_info/system_info.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

namespace orsane_benchmark_run {
namespace {

using orsane_core::BenchmarkDuration;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::TempDir;
using testing::run_start;
using testing::RunDriver;

// A length counted in recorded frames. A length of 0 still records one frame, because the end is
// noticed on a frame that has been recorded.
BenchmarkDuration frames(std::uint32_t n) { return {BenchmarkDuration::RecordedFrames{n}}; }
// A length in simulation time, which advances by 1/60 s per frame in these tests. The frame that
// lands exactly on the end is still recorded.
BenchmarkDuration seconds(float t) { return {BenchmarkDuration::TimeSeconds{t}}; }

// Gives typed access to a record column so that whole columns can be compared with vectors. It
// returns a reference, so the record must stay alive while the result is used.
template <class T>
const std::vector<T>& column(const orsane_datakit::ColumnArray& array) {
  return array.as<T>();
}

// Gives each test a registry in which the listed benchmark kinds can start, and a storage rooted
// in its own temporary directory.
class BenchmarkRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Benchmark::start refuses a kind whose renderer is not registered, so the kinds have to be
    // provided before any test body starts a run.
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) RendererRegistry::instance().provide(kind);
    auto storage = std::make_shared<RunStorage>(results_.path());
    // Must happen while the pointer is still to a non-const storage, since storage_ only gives
    // const access. Offline mode is what keeps finished runs from being submitted, which leaves
    // their submission status null.
    storage->set_offline(true);
    storage_ = storage;
  }
  void TearDown() override {
    // The registry is a single instance shared by the tests in this process; without this, a later
    // test that expects a refusal could find a renderer left over.
    for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) RendererRegistry::instance().withdraw(kind);
  }

  // Starts a run of the given kind and length. A failed start is reported as a non-fatal failure
  // and gives nullptr, so callers must assert on the pointer before they build a driver from it.
  std::unique_ptr<Benchmark> start(BenchmarkKind kind, BenchmarkDuration duration) {
    BenchmarkStart start = run_start(kind, duration, storage_);
    // Taken before the start data is moved away. The driver has to use the same interner as the
    // run, so that pass names mean the same on both sides.
    names_ = start.bucketing.names;
    auto benchmark = Benchmark::start(std::move(start));
    EXPECT_TRUE(benchmark.has_value());
    return benchmark ? std::move(*benchmark) : nullptr;
  }

  // Updates until an event arrives (at most `limit` updates); the update
  // index of the event, or nothing.
  struct Outcome {
    std::optional<std::uint64_t> event_update;
    std::vector<RunEvent> events;
  };
  // Stops at the first update that returns events. The limit applies to the driver's total update
  // count, not to the updates of this call; when it is reached, event_update stays empty, so a run
  // that never ends fails the caller's check instead of looping forever.
  Outcome run_to_end(RunDriver& driver, std::uint64_t limit,
                     std::span<const std::pair<float, float>> per_update_image_quality = {}) {
    Outcome outcome;
    while (driver.updates() < limit) {
      // Read before the update so that the outcome holds the zero-based index of the update that
      // produced the event.
      const std::uint64_t update = driver.updates();
      auto events = driver.update(per_update_image_quality);
      if (!events.empty()) {
        outcome.event_update = update;
        outcome.events = std::move(events);
        break;
      }
    }
    return outcome;
  }

  // Declared before storage_, so it is destroyed after it and the directory outlives the fixture's
  // hold on the storage.
  TempDir results_{"orsane-benchmark-run"};
  std::shared_ptr<const RunStorage> storage_;
  // Holds the interner of the latest start only. With two runs in one test, build the driver of
  // the first before starting the second.
  std::shared_ptr<orsane_frame_bucketing::PassNameInterner> names_;
};

// Runs different lengths to their end and checks the same relations for each: one row per recorded
// frame, GPU results matched to the right frame, and a finish that waits until the last results
// are in.
TEST_F(BenchmarkRunTest, RecordsTheRunLengthAndTakesGpuResultsOneRotationLater) {
  struct Case {
    BenchmarkDuration duration;
    std::uint32_t rows;  // frames recorded
  };
  const std::vector<Case> cases = {
      {frames(1), 1},      {frames(2), 2},
      {frames(5), 5},      {frames(0), 1},  // the first frame already reaches a length of 0
      {seconds(0.05F), 4},                  // 3/60 s is exactly 0.05 s: that frame is the last
      {seconds(0.06F), 4},                  // 4/60 s starts after the end: it ends the run unrecorded
  };
  // Each case starts a new benchmark and driver, so update indices begin at 0 again and can be
  // worked out from the row count alone.
  for (const Case& c : cases) {
    auto benchmark = start(BenchmarkKind::RayTracingInline, c.duration);
    ASSERT_NE(benchmark, nullptr);
    RunDriver driver(*benchmark, *names_, 2);
    const Outcome outcome = run_to_end(driver, 50);
    const std::string label = "run of " + std::to_string(c.rows) + " frames";

    // The finish waits for the last frame's results, three updates later.
    ASSERT_EQ(outcome.event_update, std::optional<std::uint64_t>(c.rows + 2)) << label;
    ASSERT_EQ(outcome.events, std::vector<RunEvent>{RunEvent::BenchmarkFinished}) << label;
    FinishedBenchmark* finished = benchmark->finished();
    ASSERT_NE(finished, nullptr) << label;
    const auto& record = *finished->record;
    EXPECT_EQ(finished->frame_times.size(), c.rows) << label;

    // Frame numbers count from 0 without gaps: a run of four rows holds 0, 1, 2, 3.
    std::vector<std::uint32_t> numbers(c.rows);
    for (std::uint32_t i = 0; i < c.rows; ++i) numbers[i] = i;
    EXPECT_EQ(column<std::uint32_t>(record.frames.frame), numbers) << label;
    for (std::uint32_t i = 0; i < c.rows; ++i) {
      // Multiplying before dividing rounds each time down once instead of adding up the error.
      // Frame 1 is at 16,666,666 ns and frame 3 at exactly 50,000,000 ns, where three rounded
      // steps would give 49,999,998.
      EXPECT_EQ(column<std::uint64_t>(record.frames.simulation_time_ns)[i], i * 1'000'000'000ULL / 60) << label;
    }
    // add_gpu_results ran once per recorded frame, with the results of
    // updates 3 to rows + 2: the frames rendered before recording are unused.
    std::vector<std::uint64_t> kept_starts;
    // Each update contributes two start stamps, its number times the stride and that plus one. For
    // one row only update 3 counts; for two rows updates 3 and 4 do, giving four stamps. Stamps
    // from updates 0 to 2 in the column would mean that results were assigned to the wrong frames.
    for (std::uint64_t u = 3; u < c.rows + 3; ++u) {
      kept_starts.push_back(u * testing::kUpdateStride);
      kept_starts.push_back(u * testing::kUpdateStride + 1);
    }
    EXPECT_EQ(column<std::uint64_t>(record.gpu_scopes.start_ns), kept_starts) << label;
    EXPECT_EQ(column<std::uint64_t>(record.frames.gpu_ns[0]), std::vector<std::uint64_t>(c.rows, 200)) << label;
    EXPECT_EQ(record.frames.gpu_ns[6].null_count(), c.rows) << label;  // no upscaler in this kind
    // One marker collection per frame, never on the first update.
    EXPECT_EQ(record.frames.cpu_driver_ns.size(), c.rows) << label;
    EXPECT_EQ(record.frames.flip.null_count(), c.rows) << label;
    EXPECT_EQ(record.frames.ssim.null_count(), c.rows) << label;

    // Further updates change nothing.
    EXPECT_TRUE(driver.update().empty()) << label;
    EXPECT_EQ(benchmark->finished()->record, finished->record) << label;
  }
}

// The kind decides what happens after the last frame: some runs keep a record and start a
// submission thread, some only keep the record, and the toggle mode throws the run away and
// returns to the start screen.
TEST_F(BenchmarkRunTest, WhatFollowsTheRunByKind) {
  struct Case {
    BenchmarkKind kind;
    RunEvent event;
    bool record;
    bool submission_thread;
  };
  const std::vector<Case> cases = {
      {BenchmarkKind::RayTracingInline, RunEvent::BenchmarkFinished, true, true},
      {BenchmarkKind::Nrc, RunEvent::BenchmarkFinished, true, true},
      {BenchmarkKind::UpscalingBrenholdToggleMode, RunEvent::ReturnToStartScreen, false, false},
      {BenchmarkKind::UpscalingBrenholdBackToBack, RunEvent::BenchmarkFinished, true, false},
      {BenchmarkKind::UpscalingBrenholdPowerEfficiency, RunEvent::BenchmarkFinished, true, false},
  };
  for (const Case& c : cases) {
    auto benchmark = start(c.kind, frames(3));
    ASSERT_NE(benchmark, nullptr);
    RunDriver driver(*benchmark, *names_, 1);
    const Outcome outcome = run_to_end(driver, 50);
    const std::string label(run_identifier(c.kind));
    ASSERT_EQ(outcome.events, std::vector<RunEvent>{c.event}) << label;
    FinishedBenchmark* finished = benchmark->finished();
    // For a discarded run finished() stays null, so the record checks further down must not be
    // reached for it.
    EXPECT_EQ(finished != nullptr, c.record) << label;
    if (finished == nullptr) {
      // A discarded run ends the same way every time its finish check holds.
      EXPECT_EQ(driver.update(), std::vector<RunEvent>{RunEvent::ReturnToStartScreen}) << label;
      continue;
    }
    // The thread exists for submitting kinds even in offline mode, so its presence tells a
    // submitting kind from one that only records.
    EXPECT_EQ(finished->submission_thread.has_value(), c.submission_thread) << label;
    // The storage is offline: nothing is submitted, so there is no status.
    EXPECT_EQ(finished->submission_status, nullptr) << label;
  }
}

// Covers the two kinds that measure image quality. Both need a sample for each recorded frame, but
// only one of them goes on to submit its result.
TEST_F(BenchmarkRunTest, ImageQualityRunsWaitForOneSamplePerFrame) {
  for (const BenchmarkKind kind : {BenchmarkKind::Upscaling, BenchmarkKind::UpscalingBrenholdImageQuality}) {
    const std::string label(run_identifier(kind));
    auto benchmark = start(kind, frames(4));
    ASSERT_NE(benchmark, nullptr);
    EXPECT_TRUE(benchmark->collected()->image_quality);
    EXPECT_TRUE(benchmark->collected()->upscaling);
    RunDriver driver(*benchmark, *names_, 1);
    // The measurements lag two updates behind the frames; the run keeps
    // updating until every recorded frame has its value, and takes no more.
    std::optional<std::uint64_t> finished_at;
    // The bound of 20 updates ends the loop if the run never finishes; finished_at is then empty
    // and the assertion below fails.
    for (std::uint64_t u = 0; u < 20 && !finished_at; ++u) {
      std::vector<std::pair<float, float>> samples;
      // The update number is used as the first value and its inverse as the second, so a stored
      // value shows which update it came from.
      if (u >= 2) samples.emplace_back(static_cast<float>(u), 1.0F / static_cast<float>(u));
      if (!driver.update(samples).empty()) finished_at = u;
    }
    // The fourth sample arrives on update 5, while the GPU results of the fourth frame arrive on
    // update 6, so the finish comes on update 6, the same as for four frames without image
    // quality.
    ASSERT_EQ(finished_at, std::optional<std::uint64_t>(6)) << label;
    ASSERT_NE(benchmark->finished(), nullptr) << label;
    const auto& record = *benchmark->finished()->record;
    // Samples from updates 2 to 5 fill the four rows in order. The sample given on update 6 has no
    // row left and must not appear.
    EXPECT_EQ(column<float>(record.frames.flip), (std::vector<float>{2.0F, 3.0F, 4.0F, 5.0F})) << label;
    // The fourth sample came on update 5, so its second value is 1/5.
    EXPECT_EQ(column<float>(record.frames.ssim)[3], 0.2F) << label;
    EXPECT_EQ(record.frames.flip.null_count(), 0U) << label;
    EXPECT_EQ(benchmark->finished()->submission_thread.has_value(), kind == BenchmarkKind::Upscaling) << label;
  }
}

// An interruption is final: later updates give no events, and the state keeps the reason.
TEST_F(BenchmarkRunTest, InterruptedRunsIgnoreUpdates) {
  auto benchmark = start(BenchmarkKind::RayTracingInline, frames(2));
  ASSERT_NE(benchmark, nullptr);
  RunDriver driver(*benchmark, *names_, 1);
  driver.update();
  benchmark->interrupt(BenchmarkInterruption::Minimized);
  // Left alone, a run of two frames would finish on update 4. Ten more updates go well past that
  // point, so a finish that still got through would show up here.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(driver.update().empty());
  const auto* interrupted = std::get_if<Benchmark::Interrupted>(&benchmark->state());
  ASSERT_NE(interrupted, nullptr);
  EXPECT_EQ(interrupted->reason, BenchmarkInterruption::Minimized);
}

// Runs to the end with start data from which no record can be made. The run must still end,
// without a finished benchmark, and the failure must reach both the error report and the log.
TEST_F(BenchmarkRunTest, ARecordThatCannotBeBuiltReturnsToTheStartScreen) {
  std::vector<orsane_benchmark::ErrorReport> reports;
  // The handler refers to the local vector, so it has to be removed before the vector goes out of
  // scope.
  orsane_benchmark::set_error_report_capture([&](const orsane_benchmark::ErrorReport& r) { reports.push_back(r); });
  // Built by hand rather than through the fixture's helper, because the run information has to be
  // changed before the start takes it over.
  BenchmarkStart run = run_start(BenchmarkKind::RayTracingInline, frames(2), storage_);
  // Ray tracing in work-graph mode names no benchmark, so no scores exist.
  run.record_base.run_info.variant.reset();
  run.record_base.run_info.mode = orsane_highscore_api::RenderMode::WorkGraph;
  names_ = run.bucketing.names;
  auto benchmark = Benchmark::start(std::move(run));
  ASSERT_TRUE(benchmark.has_value());
  RunDriver driver(**benchmark, *names_, 1);
  // Drops messages logged up to here, so that the search below only finds what the run itself
  // logged.
  capture_logs().clear();
  const Outcome outcome = run_to_end(driver, 50);
  // Removed as soon as the run is over, ahead of the assertions that may leave the test early.
  orsane_benchmark::set_error_report_capture({});
  EXPECT_EQ(outcome.events, std::vector<RunEvent>{RunEvent::ReturnToStartScreen});
  EXPECT_EQ((*benchmark)->finished(), nullptr);
  ASSERT_EQ(reports.size(), 1U);
  // The report carries only the fixed message, while the log line continues with an arrow and the
  // cause. The log check therefore compares just the beginning.
  EXPECT_EQ(reports[0].message, "Could not record the benchmark run");
  bool logged = false;
  for (const auto& record : capture_logs().records()) {
    logged |= record.level == tavik_foundation::log::Level::Error &&
              record.message.starts_with("Could not record the benchmark run -> ");
  }
  EXPECT_TRUE(logged);
}

// A toggle can replace the requested kind when a run starts. The replacement shows in the
// benchmark's kind and identifier, while the record's variant keeps the kind that was asked for.
TEST_F(BenchmarkRunTest, AForcedKindRunsInsteadAndTheRecordCarriesThisMachine) {
  orsane_core::toggles::kForcePathTracingInline.set(true);
  auto benchmark = start(BenchmarkKind::RayTracingInline, frames(1));
  // Cleared before the first assertion, so a failure cannot leave the toggle set for other tests.
  // The run keeps the forced kind, which shows that the toggle is read at the start.
  orsane_core::toggles::kForcePathTracingInline.set(std::nullopt);
  ASSERT_NE(benchmark, nullptr);
  EXPECT_EQ(benchmark->kind(), BenchmarkKind::PathTracingInline);
  EXPECT_EQ(benchmark->run_identifier(), "orsane-run-inline-path-tracer");
  // With the toggle cleared again, a kind gives its own identifier.
  EXPECT_EQ(active_run_identifier(BenchmarkKind::Nrc), "orsane-run-nrc");

  RunDriver driver(*benchmark, *names_, 1);
  ASSERT_EQ(run_to_end(driver, 20).events, std::vector<RunEvent>{RunEvent::BenchmarkFinished});
  const auto& data = benchmark->finished()->record->data;
  EXPECT_EQ(data.system_info, orsane_system_info::collect());
  EXPECT_EQ(data.machine_info, std::optional(orsane_machine_info::collect()));
  EXPECT_EQ(data.run_info.variant, std::optional(BenchmarkKind::RayTracingInline));
}

// The samples of the recorded frames, in order, with their mean power, and
// each driver setting that changed what the run measured, once, whenever
// during the run the driver reported it.
TEST_F(BenchmarkRunTest, TheRecordCarriesTheRunsMetricsAndTheDriverSettingsThatChangedIt) {
  using orsane_highscore_api::DriverSettingChange;
  auto benchmark = start(BenchmarkKind::RayTracingInline, frames(4));
  ASSERT_NE(benchmark, nullptr);
  RunDriver driver(*benchmark, *names_, 1);
  // Sized in advance because the driver is given pointers to the elements; growing the vector
  // during the loop could move them.
  std::vector<orsane_highscore_api::GpuMetrics> samples(8);
  std::vector<RunEvent> events;
  for (std::uint32_t update = 0; update < 8 && events.empty(); ++update) {
    samples[update].timestamp.duration = {update, 0};
    samples[update].board_power_usage_in_w = 40.0 + 2.0 * update;
    driver.metrics_sample = &samples[update];
    orsane_auxiliary_driver_api::DriverSettings settings;
    // Supersampling stays on from update 1, while the LOD bias differs on update 2 only. One is
    // thus reported many times and the other once, yet each must appear a single time in the
    // record.
    settings.transparency_supersampling = update >= 1;
    settings.lod_bias = update == 2 ? -3 : 0;
    driver.driver_settings = settings;
    events = driver.update();
  }
  ASSERT_EQ(events, std::vector<RunEvent>{RunEvent::BenchmarkFinished});
  const auto& data = benchmark->finished()->record->data;
  ASSERT_TRUE(data.metrics.has_value());
  // The run ends on update 6, so seven samples are offered, but only those of the recorded frames,
  // updates 0 to 3, belong in the record.
  EXPECT_EQ(data.metrics->metrics, std::vector(samples.begin(), samples.begin() + 4));
  EXPECT_EQ(data.metrics->average_power_consumption_in_w, std::optional(43.0F));  // 40, 42, 44, 46 W
  EXPECT_EQ(data.driver_setting_changes, (std::vector{DriverSettingChange::AATransparencySupersamplingChanged,
                                                      DriverSettingChange::TextureFilteringLodBiasChanged}));
  const std::string json = data.to_json();
  EXPECT_NE(json.find(R"("metrics":{"metrics":[{"timestamp":{"duration":{"secs":0,"nanos":0}},)"), std::string::npos)
      << json.substr(0, 1000);
  EXPECT_NE(json.find(R"(,"average_power_consumption_in_w":43.0},)"), std::string::npos) << json.substr(0, 3000);

  // Without samples or a driver report the record says so.
  auto quiet = start(BenchmarkKind::RayTracingInline, frames(4));
  ASSERT_NE(quiet, nullptr);
  RunDriver quiet_driver(*quiet, *names_, 1);
  ASSERT_EQ(run_to_end(quiet_driver, 20).events, std::vector<RunEvent>{RunEvent::BenchmarkFinished});
  EXPECT_FALSE(quiet->finished()->record->data.metrics.has_value());
  EXPECT_TRUE(quiet->finished()->record->data.driver_setting_changes.empty());
}

// Starts from data made for one kind and checks that the settings replace its kind and mode, fill
// in the run information, ask for a window change and leave a log line.
TEST(ConfigureRunTest, SettingsBecomeRunInformationToggleWritesAndALog) {
  orsane_core::RunSettings settings;
  settings.kind = BenchmarkKind::PathTracingPipeline;
  settings.renderer = orsane_highscore_api::RendererKind::PathTracing;
  settings.mode = orsane_highscore_api::RenderMode::Pipeline;
  settings.values.window_mode = orsane_highscore_api::WindowMode::Windowed;
  settings.values.benchmark_speed = orsane_highscore_api::BenchmarkSpeed::Two;
  std::vector<orsane_benchmark_settings::WindowRequest> requests;
  BenchmarkStart start = run_start(BenchmarkKind::RayTracingInline, frames(1), nullptr);
  // Cleared after the start data is made, so the log line found below comes from configure_run.
  capture_logs().clear();
  configure_run(settings, "1.2.3", std::nullopt, requests, start);

  EXPECT_EQ(start.kind, BenchmarkKind::PathTracingPipeline);
  EXPECT_EQ(start.mode, orsane_highscore_api::RenderMode::Pipeline);
  EXPECT_EQ(start.record_base.run_info.benchmark_kind(), std::optional(BenchmarkKind::PathTracingPipeline));
  EXPECT_EQ(start.record_base.run_info.window_mode, std::optional(orsane_highscore_api::WindowMode::Windowed));
  EXPECT_EQ(start.record_base.run_info.benchmark_speed, std::optional(orsane_highscore_api::BenchmarkSpeed::Two));
  EXPECT_FALSE(requests.empty());  // leaving fullscreen for the run's window
  bool logged = false;
  for (const auto& record : capture_logs().records()) logged |= record.message.starts_with("Benchmark: ");
  EXPECT_TRUE(logged);
}

// The first result has scopes and reference times, the second only a name. The second must still
// give a record, so that records and results keep matching by index.
TEST(GpuTimingRecordsTest, CarriesTheReadBackAsTheRunRecordsIt) {
  using namespace tavik_render_backend_api_types;
  std::vector<CommandBufferProfilingResult> results(2);
  // The two scopes differ in start, end and name number, so values swapped between scopes or
  // fields would be noticed.
  results[0].gpu_scopes = {{GpuTimestamp{1, 5}, GpuTimestamp{1, 900}, 7}, {GpuTimestamp{2, 0}, GpuTimestamp{2, 10}, 9}};
  results[0].gpu_reference_time = {3, 4};
  results[0].cpu_reference_time = {5, 6};
  results[0].display_name = "Graphics queue";
  results[1].display_name = "Compute queue";
  const GpuTimingRecords converted(results);
  const auto records = converted.records();
  ASSERT_EQ(records.size(), 2U);
  ASSERT_EQ(records[0].scopes.size(), 2U);
  EXPECT_EQ(records[0].scopes[1].start, (Duration{2, 0}));
  EXPECT_EQ(records[0].scopes[0].end, (Duration{1, 900}));
  EXPECT_EQ(records[0].scopes[1].name, 9U);
  EXPECT_EQ(records[0].gpu_submit_time, (Duration{3, 4}));
  EXPECT_EQ(records[0].cpu_submit_time, (Duration{5, 6}));
  EXPECT_EQ(records[0].queue, "Graphics queue");
  EXPECT_TRUE(records[1].scopes.empty());
  EXPECT_EQ(records[1].queue, "Compute queue");
}

// A missing renderer makes the start return an error with a readable text instead of a benchmark.
TEST(BenchmarkStartTest, RefusesAKindWithoutItsRenderer) {
  // Withdrawn explicitly, so the result does not depend on which tests ran before.
  RendererRegistry::instance().withdraw(BenchmarkKind::PathTracingInline);
  auto benchmark = Benchmark::start(run_start(BenchmarkKind::PathTracingInline, frames(2), nullptr));
  ASSERT_FALSE(benchmark.has_value());
  EXPECT_EQ(benchmark.error(),
            "Benchmark \"Path Tracing - Inline\" needs the path tracer, which this build does not include yet");
}

}  // namespace
}  // namespace orsane_benchmark_run
