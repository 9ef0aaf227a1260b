/*
 * Advances one benchmark pass per update, from the first recorded frame to a finished record
 * handed to storage and the score service. Each update records the frame, then takes in data that
 * arrives later than its frame: image-quality samples, GPU results and CPU markers. Each of these
 * has its own end condition, and the pass finishes in the first update where all of them are met.
 * Finishing turns the collected data into a shared record, starts the submission thread where the
 * kind asks for it, and appends an event for the frame function. One state variant holds the pass
 * as running, interrupted or finished, and updates have no effect outside the running state.
 */
#include "orsane_benchmark_run/benchmark.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <orsane_benchmark/error_report.hpp>
#include <orsane_benchmark_settings/benchmark_settings.hpp>
#include <orsane_machine_info/machine_info.hpp>
#include <orsane_result_files/profiling_scopes.hpp>
#include <orsane_system_info/system_info.hpp>
#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include "orsane_benchmark_run/run_flow.hpp"

namespace orsane_benchmark_run {
namespace {

std::uint64_t nanoseconds(const Duration& duration) { return orsane_benchmark::to_nanoseconds(duration); }

// The driver's CPU time of the frame that ended last: the samples of every
// marker that counts towards the back end's time, copied under the table's
// read lock.
std::vector<std::uint32_t> driver_timings() {
  std::vector<std::uint32_t> durations;
  tavik_cpu_marker::cpu_profiler::read_previous_frame([&](const tavik_cpu_marker::cpu_profiler::FrameTable& table) {
    for (const auto& [marker, entry] : table) {
      if (entry.excluded_from_back_end_time) continue;
      durations.insert(durations.end(), entry.samples.begin(), entry.samples.end());
    }
  });
  return durations;
}

// "1.234567ms", "2.5s": a duration as a debug log shows it.
std::string debug_text(std::chrono::nanoseconds elapsed) {
  const auto ns = elapsed.count();
  if (ns >= 1'000'000'000) return fmt::format("{}s", static_cast<double>(ns) / 1e9);
  if (ns >= 1'000'000) return fmt::format("{}ms", static_cast<double>(ns) / 1e6);
  if (ns >= 1'000) return fmt::format("{}µs", static_cast<double>(ns) / 1e3);
  return fmt::format("{}ns", ns);
}

// The default argument is evaluated at the call, so the report names the line that failed and not
// this helper.
void record_failure(const tavik_foundation::ChainedError& error,
                    const std::source_location& location = std::source_location::current()) {
  orsane_benchmark::log_and_report(kLogTarget, "Could not record the benchmark run", error, location.file_name(),
                                   location.line());
}

// Both end tests compare this same rounded value, so a frame past the end has also reached it.
// Near 60 s a float steps by about 4 µs, and finer differences vanish.
float sequence_seconds(const BenchmarkUpdateInput& input) {
  return static_cast<float>(input.sequence_time.secs) + static_cast<float>(input.sequence_time.nanos) / 1e9F;
}

}  // namespace

GpuTimingRecords::GpuTimingRecords(
    std::span<const tavik_render_backend_api_types::CommandBufferProfilingResult> results) {
  scopes_.reserve(results.size());
  records_.reserve(results.size());
  for (const auto& result : results) {
    // One list per command buffer, filled completely before its record is built from it below,
    // because the record's scope count is fixed at that point.
    auto& scopes = scopes_.emplace_back();
    scopes.reserve(result.gpu_scopes.size());
    for (const auto& entry : result.gpu_scopes) {
      scopes.push_back({.start = {entry.start.seconds, entry.start.nanoseconds},
                        .end = {entry.end.seconds, entry.end.nanoseconds},
                        .name = entry.name_key});
    }
    records_.push_back({.scopes = scopes,
                        .gpu_submit_time = {result.gpu_reference_time.seconds, result.gpu_reference_time.nanoseconds},
                        .cpu_submit_time = {result.cpu_reference_time.seconds, result.cpu_reference_time.nanoseconds},
                        .queue = result.display_name});
  }
}

// Fills in the run information, kind and mode of `start`. Duration, storage, bucketing, result
// path and companions are left as the caller set them.
void configure_run(const orsane_core::RunSettings& settings, std::optional<std::string> upscaler_version,
                   std::optional<orsane_core::Resolution> render_resolution_override,
                   std::vector<orsane_benchmark_settings::WindowRequest>& requests, BenchmarkStart& start) {
  const auto benchmark_settings = orsane_benchmark_settings::BenchmarkSettings::from_run(settings);
  start.record_base.run_info = benchmark_settings.run_info(std::move(upscaler_version), render_resolution_override);
  benchmark_settings.apply_to_toggles(requests);
  orsane_core::log_settings(settings);
  start.kind = orsane_core::effective_kind(settings);
  start.mode = settings.mode;
}

// Runs the two collectors the constructor also calls. The returned thread joins when destroyed, so
// a caller that drops the handle at once waits here for both.
std::jthread prefetch_host_facts() {
  return std::jthread([] {
    (void)orsane_system_info::collect();
    (void)orsane_machine_info::collect();
  });
}

std::expected<std::unique_ptr<Benchmark>, std::string> Benchmark::start(BenchmarkStart start) {
  // Resolved before the check, so the renderer lookup and the constructor see the same kind. On an
  // error no run is created and no host facts are collected.
  start.kind = orsane_core::active_kind(start.kind);
  if (auto available = RendererRegistry::instance().check_start(start.kind); !available) {
    return std::unexpected(std::move(available.error()));
  }
  return std::unique_ptr<Benchmark>(new Benchmark(std::move(start)));
}

// `categorisation_` is built from the member `bucketing_`, since `start.bucketing` has been moved
// from by then; `bucketing_` must therefore stay declared before it in the class.
Benchmark::Benchmark(BenchmarkStart start)
    : kind_(start.kind),
      mode_(start.mode),
      duration_(start.duration),
      record_base_(std::move(start.record_base)),
      storage_(std::move(start.storage)),
      bucketing_(std::move(start.bucketing)),
      categorisation_(orsane_benchmark::make_categorisation(bucketing_)),
      result_path_(std::move(start.result_path)),
      companions_(std::move(start.companions)) {
  record_base_.system_info = orsane_system_info::collect();
  record_base_.machine_info = orsane_machine_info::collect();
  auto data = std::make_unique<CollectedBenchmarkData>();
  data->image_quality = kind_facts(kind_).image_quality;
  data->upscaling = is_upscaling(kind_);
  state_ = Running{std::move(data)};
}

// Destroying a joinable thread would terminate the program. The join can wait on the companion
// outcome, so its sender must have sent or been dropped before this runs.
Benchmark::~Benchmark() {
  if (auto* done = finished(); done != nullptr && done->submission_thread && done->submission_thread->joinable()) {
    done->submission_thread->join();
  }
}

// Null once the run is interrupted or finished. The pointer must not be kept across an update,
// which may replace the state that owns the data.
const CollectedBenchmarkData* Benchmark::collected() const {
  const auto* running = std::get_if<Running>(&state_);
  return running ? running->data.get() : nullptr;
}

// `frames` already counts the current one: with a limit of 3, the third update sees 2 recorded
// frames, passes 3 and is the last one recorded. Later updates still pass 4, so the answer stays
// true while late data drains.
bool Benchmark::length_reached(const BenchmarkUpdateInput& input, std::uint32_t frames) const {
  if (const auto* time = std::get_if<BenchmarkDuration::TimeSeconds>(&duration_.value)) {
    return sequence_seconds(input) >= time->seconds;
  }
  return frames >= std::get<BenchmarkDuration::RecordedFrames>(duration_.value).frames;
}

bool Benchmark::starts_after_end(const BenchmarkUpdateInput& input) const {
  const auto* time = std::get_if<BenchmarkDuration::TimeSeconds>(&duration_.value);
  // Strictly greater, unlike the test above: with a limit of 60 s, a frame at exactly 60.0 is
  // recorded and ends the run, while one at 60.01 ends it unrecorded.
  return time != nullptr && sequence_seconds(input) > time->seconds;
}

void Benchmark::update(const BenchmarkUpdateInput& input, std::vector<RunEvent>& events) {
  auto* running = std::get_if<Running>(&state_);
  if (running == nullptr) return;
  CollectedBenchmarkData& data = *running->data;
  const std::uint32_t frames = static_cast<std::uint32_t>(data.frame_count()) + 1;
  const bool reached = length_reached(input, frames);
  // A frame that starts after a timed run's end shows what follows the
  // scored sequence: it ends the run unrecorded.
  const bool skipped = !last_frame_recorded_ && starts_after_end(input);

  if (!last_frame_recorded_) {
    if (!skipped) record_frame(data, input);
    if (reached) last_frame_recorded_ = true;
  }
  // Must follow the recording step, because the sample limit is the frame count including this
  // frame and limiting starts with `last_frame_recorded_`.
  take_image_quality(data, input);
  note_driver_settings(input);
  {
    TAVIK_CPU_MARKER("orsane::benchmark::Benchmark::add_gpu_results");
    ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kBenchmark[1]);
    // Results come back one rotation after their frame. With three slots and a tenth update that
    // records the last frame, updates 4 to 13 bring the results of frames 1 to 10.
    if (gpu_result_tracker_.observe(input.gpu_results_key, reached, !skipped)) {
      data.add_gpu_results(mode_, bucketing_, categorisation_, input.gpu_results);
    }
  }
  collect_cpu_markers(data, reached, skipped);
  if (!finish_due()) return;
  TAVIK_CPU_MARKER("orsane::benchmark::Benchmark::finish");
  // Has to stay the last step: on success it replaces `state_`, which destroys the object `data`
  // refers to.
  finish(data, input, events);
}

void Benchmark::record_frame(CollectedBenchmarkData& data, const BenchmarkUpdateInput& input) {
  data.record_frame(nanoseconds(input.sequence_time), input.frame_time, input.metrics_sample);
}

void Benchmark::take_image_quality(CollectedBenchmarkData& data, const BenchmarkUpdateInput& input) {
  // A run without image quality has its nulls written with each frame; a
  // sample handed to it would shift the columns against the frames.
  const std::size_t pending = data.image_quality ? input.image_quality_samples.size() : 0;
  // With 10 frames counted, 7 samples stored and 5 pending at the end, 3 are taken. The call is
  // made even with nothing pending, since it also sets the completion flag that finishing waits
  // for.
  const std::size_t take = take_within_limit(image_quality_complete_, pending, data.image_quality_count(),
                                             data.frame_count(), last_frame_recorded_);
  for (const auto& [flip, ssim] : input.image_quality_samples.first(take)) data.append_image_quality(flip, ssim);
}

void Benchmark::collect_cpu_markers(CollectedBenchmarkData& data, bool reached, bool skipped) {
  TAVIK_CPU_MARKER("orsane::benchmark::Benchmark::collect_cpu_markers");
  ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kBenchmark[2]);
  // Each collection holds the previous frame's markers; an unrecorded last
  // frame's are not collected.
  const std::uint8_t after_end = skipped ? 3 : 2;
  bool collect = false;
  // Phase 0 is the first update, whose previous frame lies before the run, so nothing is
  // collected. Phase 1 collects while recording, phase 2 fetches the last recorded frame's markers
  // one update later, and phase 3 is done. Ten recorded frames are collected in updates 2 to 11;
  // if the tenth is skipped, updates 2 to 10 collect nine.
  switch (marker_phase_) {
    case 0: marker_phase_ = reached ? after_end : 1; break;
    case 1:
      if (reached) marker_phase_ = after_end;
      collect = true;
      break;
    case 2:
      marker_phase_ = 3;
      collect = true;
      break;
    default: break;
  }
  if (collect) data.add_cpu_driver_timings(driver_timings());
}

void Benchmark::note_driver_settings(const BenchmarkUpdateInput& input) {
  for (const auto change : driver_setting_changes(input.driver_settings, record_base_.run_info.upscaler_quality)) {
    // Each change is kept once, in the order first seen, and stays in the record even if the
    // setting is later put back.
    if (std::ranges::find(driver_setting_changes_, change) == driver_setting_changes_.end()) {
      driver_setting_changes_.push_back(change);
    }
  }
}

bool Benchmark::finish_due() const {
  // The conditions are met in different updates, for example markers one update after the last
  // frame and GPU results a rotation after it. Finishing sooner would lose the tail of the slower
  // ones.
  return last_frame_recorded_ && gpu_result_tracker_.is_finished() && marker_phase_ == 3 && image_quality_complete_;
}

void Benchmark::finish(CollectedBenchmarkData& slot, const BenchmarkUpdateInput& input, std::vector<RunEvent>& events) {
  ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kBenchmark[3]);
  // Moved out first because `slot` lives inside `state_`, which is replaced below. The early
  // returns leave the state running with empty data, so there is no finished record to submit.
  CollectedBenchmarkData data = std::exchange(slot, CollectedBenchmarkData{});
  if (kind_facts(kind_).after_run == AfterRun::Discard) {
    events.push_back(RunEvent::ReturnToStartScreen);
    return;
  }
  const auto started = std::chrono::steady_clock::now();

  orsane_highscore_api::ClientHighscoreData client_data = record_base_;
  client_data.orsane_version = input.version;
  const orsane_highscore_api::RunStamp stamp = orsane_highscore_api::stamp_run();
  client_data.exe_name = stamp.exe_name.empty() ? std::nullopt : std::optional<std::string>(stamp.exe_name);
  client_data.utc_offset_seconds = stamp.utc_offset_seconds;
  client_data.run_time = stamp.run_time;
  client_data.run_id = orsane_highscore_api::Uuid::random_v4();
  client_data.driver_setting_changes = driver_setting_changes_;

  // A run without a metrics collector took no sample: its record has no metrics.
  if (!data.metrics_samples.empty()) {
    client_data.metrics = orsane_highscore_api::AggregatedGpuMetrics{std::move(data.metrics_samples), std::nullopt};
  }
  // Taken out before the next call consumes `data`; the finished state keeps them beside the
  // record.
  std::vector<Duration> frame_times = std::move(data.frame_times);
  auto sources = std::move(data).into_table_sources();
  if (!sources) {
    record_failure(tavik_foundation::ChainedError(sources.error().message()));
    events.push_back(RunEvent::ReturnToStartScreen);
    return;
  }
  auto record = orsane_benchmark::build_run_record(std::move(client_data), std::move(sources->frames),
                                                   std::move(sources->metrics), std::move(sources->gpu_scopes),
                                                   std::move(sources->cpu_scopes));
  if (!record) {
    record_failure(record.error().chain());
    events.push_back(RunEvent::ReturnToStartScreen);
    return;
  }
  // Shared and const, since the finished state and the submission thread hold the same record at
  // the same time.
  auto shared = std::make_shared<const orsane_benchmark::BenchmarkRunRecord>(std::move(*record));
  TAVIK_INFO(
      kLogTarget, "Calculating highscores took {}",
      debug_text(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)));

  FinishedBenchmark finished{std::move(frame_times), shared, nullptr, std::nullopt, nullptr};
  if (kind_facts(kind_).after_run == AfterRun::Submit) {
    // The exchange leaves `companions_` empty; a plain move would leave the optional engaged
    // around a moved-from receiver.
    SubmissionHandle handle = spawn_submission_thread(storage_, shared, result_path_, std::exchange(companions_, {}));
    finished.submission_status = std::move(handle.status);
    finished.submission_thread = std::move(handle.thread);
    finished.result_file = std::move(handle.result_file);
  }
  state_ = std::move(finished);
  events.push_back(RunEvent::BenchmarkFinished);
}

void Benchmark::interrupt(BenchmarkInterruption reason) {
  // A finished run is left alone: overwriting it would drop its record and destroy a thread that
  // may still be joinable.
  if (std::holds_alternative<Running>(state_)) state_ = Interrupted{reason};
}

bool Benchmark::submit(const std::shared_ptr<const RunStorage>& storage) {
  auto* finished = std::get_if<FinishedBenchmark>(&state_);
  if (finished == nullptr) return false;
  // Without a result path the run goes to the service, even if its first hand-off wrote a file
  // instead.
  SubmissionHandle handle = spawn_submission_thread(storage, finished->record, std::nullopt);
  finished->submission_status = std::move(handle.status);
  // Assigning over a joinable thread terminates the program, and joining would stall the render
  // thread. The earlier thread owns its job, so it can run on, while the status now shown is the
  // new thread's.
  if (finished->submission_thread && finished->submission_thread->joinable()) finished->submission_thread->detach();
  finished->submission_thread = std::move(handle.thread);
  return true;
}

}  // namespace orsane_benchmark_run
