#pragma once
// One benchmark run, from its first recorded frame to its finished record.
// The frame function creates it when a run starts (`Benchmark::start`, which
// refuses a kind whose renderer this build lacks), calls `Benchmark::update`
// once per frame for which GPU timing results came back, and reads the events
// the update appends: `BenchmarkFinished` (take the submission thread, write
// the result files, show the score screen) or `ReturnToStartScreen`.
//
// An update records the frame's row, takes image-quality samples and the GPU
// results that arrive one rotation of the frame-in-flight slots later, and
// collects the driver's CPU markers; once every recorded frame is complete it
// builds the run record and, for kinds 0 to 6, hands it to the submission
// thread. Owned by the frame function on the render thread; the only object
// shared with another thread is the submission status.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <orsane_auxiliary_driver_api/driver_api.hpp>
#include <orsane_benchmark/collected_data.hpp>
#include <orsane_benchmark/run_record.hpp>
#include <orsane_benchmark_settings/appliers.hpp>
#include <orsane_benchmark_storage/run_storage.hpp>
#include <orsane_core/run_settings.hpp>
#include <orsane_core/toggles.hpp>
#include <orsane_highscore_api/run_record.hpp>
#include <orsane_score_submission/submission_status.hpp>
#include <tavik_render_backend_api_types/profiling.hpp>

#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_benchmark_run/slot_cycle.hpp"
#include "orsane_benchmark_run/submission.hpp"

namespace orsane_benchmark_run {

using orsane_benchmark::CollectedBenchmarkData;
using orsane_benchmark::Duration;
using orsane_benchmark::GpuTimingRecord;
using orsane_core::BenchmarkDuration;

// A frame's read-back GPU results (one per command buffer) in the form the
// run records: scope times and name keys as read back, the command buffer's
// GPU and CPU reference times as its submit times, and its profiler name as
// the queue. Borrows the results' texts; keep it within the frame.
class GpuTimingRecords {
 public:
  explicit GpuTimingRecords(std::span<const tavik_render_backend_api_types::CommandBufferProfilingResult> results);
  GpuTimingRecords(const GpuTimingRecords&) = delete;
  GpuTimingRecords& operator=(const GpuTimingRecords&) = delete;

  std::span<const GpuTimingRecord> records() const { return records_; }

 private:
  std::vector<std::vector<orsane_benchmark::GpuScopeTiming>> scopes_;
  std::vector<GpuTimingRecord> records_;
};

// What the frame function hands to each update.
struct BenchmarkUpdateInput {
  Duration sequence_time;  // the camera sequence's elapsed time; zero without a sequence
  Duration frame_time;     // the frame clock's time step
  // The frame-in-flight slot whose GPU results came back ("frame 0" to "frame 2").
  SlotName gpu_results_key;
  std::span<const GpuTimingRecord> gpu_results;
  // FLIP and SSIM pairs measured since the last update, oldest first.
  std::span<const std::pair<float, float>> image_quality_samples;
  const orsane_highscore_api::GpuMetrics* metrics_sample = nullptr;
  // The display driver's latest settings; none before its first report or without a driver interface.
  std::optional<orsane_auxiliary_driver_api::DriverSettings> driver_settings;
  orsane_highscore_api::OrsaneVersion version;  // passed into the record unchanged
};

enum class RunEvent : std::uint8_t { ReturnToStartScreen, BenchmarkFinished };

// The run's record and the submission that carries it.
struct FinishedBenchmark {
  std::vector<Duration> frame_times;
  std::shared_ptr<const orsane_benchmark::BenchmarkRunRecord> record;
  std::shared_ptr<SubmissionStatus> submission_status;  // none when nothing is submitted
  std::optional<std::thread> submission_thread;         // the frame function takes it over
  std::shared_ptr<ResultFileReport> result_file;        // with `--result`; read after joining the thread
};

// Everything a run is given when it starts.
struct BenchmarkStart {
  // The settings' kind; a developer toggle that forces a kind wins.
  BenchmarkKind kind = BenchmarkKind::RayTracingInline;
  orsane_highscore_api::RenderMode mode = orsane_highscore_api::RenderMode::Inline;
  BenchmarkDuration duration{BenchmarkDuration::RecordedFrames{0}};
  // The record as far as the application knows it at the start: run
  // information, device information, driver, capabilities, back end, client
  // and build. The start adds the system and machine information; the finish
  // stamps version, executable, time and run id.
  orsane_highscore_api::ClientHighscoreData record_base;
  std::shared_ptr<const RunStorage> storage;
  orsane_benchmark::WorkloadBucketing bucketing;
  std::optional<std::filesystem::path> result_path;  // --result
  // The outcome of the run's other result files, which the result file waits for.
  std::optional<tavik_foundation::Receiver<CompanionFiles>> companions;
};

// The settings side of a run's start, on the render thread: the run
// information of the record from the resolved settings, the settings written
// into the renderer's feature toggles (window requests appended to
// `requests`), and the settings logged. Fills the kind, mode and run
// information of `start`; the toggles keep these values for the run.
void configure_run(const orsane_core::RunSettings& settings, std::optional<std::string> upscaler_version,
                   std::optional<orsane_core::Resolution> render_resolution_override,
                   std::vector<orsane_benchmark_settings::WindowRequest>& requests, BenchmarkStart& start);

// Gathers the system and machine facts every run's record carries on a
// worker of its own, so the first run's start on the render thread finds them
// gathered instead of reading the system's files there. Keep the thread while
// runs may start; it joins when dropped.
[[nodiscard]] std::jthread prefetch_host_facts();

class Benchmark {
 public:
  struct Interrupted {
    BenchmarkInterruption reason;
  };
  struct Running {
    std::unique_ptr<CollectedBenchmarkData> data;
  };
  using State = std::variant<Interrupted, Running, FinishedBenchmark>;

  // The run, `Running` with empty collected data; or the refusal of a kind
  // whose renderer this build does not include (the program prints it and
  // exits with status 1).
  static std::expected<std::unique_ptr<Benchmark>, std::string> start(BenchmarkStart start);
  // Joins a submission thread that the frame function did not take over.
  ~Benchmark();
  Benchmark(const Benchmark&) = delete;
  Benchmark& operator=(const Benchmark&) = delete;

  // One rendered frame's update; does nothing unless running. Appends at most
  // one event.
  void update(const BenchmarkUpdateInput& input, std::vector<RunEvent>& events);

  // Stops a running run for `reason`; its collected data is dropped.
  void interrupt(BenchmarkInterruption reason);

  // The user asks to submit a finished run again: a new submission thread
  // with its own status replaces the previous one (whose thread runs on
  // detached). False, with nothing started, unless the run is finished.
  bool submit(const std::shared_ptr<const RunStorage>& storage);

  const State& state() const { return state_; }
  FinishedBenchmark* finished() { return std::get_if<FinishedBenchmark>(&state_); }
  const FinishedBenchmark* finished() const { return std::get_if<FinishedBenchmark>(&state_); }
  const CollectedBenchmarkData* collected() const;
  // Running, with its last frame recorded: it waits only for that frame's
  // timings (and those of the frames in flight before it).
  bool last_frame_recorded() const { return last_frame_recorded_ && std::holds_alternative<Running>(state_); }
  BenchmarkKind kind() const { return kind_; }
  std::string_view run_identifier() const { return orsane_benchmark_run::run_identifier(kind_); }
  const BenchmarkDuration& duration() const { return duration_; }

 private:
  explicit Benchmark(BenchmarkStart start);

  bool length_reached(const BenchmarkUpdateInput& input, std::uint32_t frames) const;
  // The frame's sequence time lies past a timed run's length.
  bool starts_after_end(const BenchmarkUpdateInput& input) const;
  void record_frame(CollectedBenchmarkData& data, const BenchmarkUpdateInput& input);
  void take_image_quality(CollectedBenchmarkData& data, const BenchmarkUpdateInput& input);
  void collect_cpu_markers(CollectedBenchmarkData& data, bool reached, bool skipped);
  // Adds the settings of the driver's snapshot that change what the run measures, each once.
  void note_driver_settings(const BenchmarkUpdateInput& input);
  bool finish_due() const;
  void finish(CollectedBenchmarkData& slot, const BenchmarkUpdateInput& input, std::vector<RunEvent>& events);

  BenchmarkKind kind_;
  orsane_highscore_api::RenderMode mode_;
  BenchmarkDuration duration_;
  orsane_highscore_api::ClientHighscoreData record_base_;
  std::shared_ptr<const RunStorage> storage_;
  orsane_benchmark::WorkloadBucketing bucketing_;
  orsane_benchmark::CategorisationCache categorisation_;
  std::optional<std::filesystem::path> result_path_;
  std::optional<tavik_foundation::Receiver<CompanionFiles>> companions_;

  State state_;
  SlotCycle gpu_result_tracker_;
  bool last_frame_recorded_ = false;
  bool image_quality_complete_ = false;
  std::uint8_t marker_phase_ = 0;
  std::vector<orsane_highscore_api::DriverSettingChange> driver_setting_changes_;
};

}  // namespace orsane_benchmark_run
