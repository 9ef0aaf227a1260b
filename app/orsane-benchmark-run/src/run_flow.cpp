/*
 * Holds the rules of a run from interruption to result files: which interruptions count, which
 * driver settings stop a run or are noted with it, whether the requested upscaler is really
 * active, and how results are written. run_results turns a run record into the plain columns that
 * the loop files and the combined export are written from. Most functions decide from their
 * arguments alone; UpscalerCheck and ResultFiles remember something between calls, namely the type
 * still expected and whether a loop has been written.
 */
#include "orsane_benchmark_run/run_flow.hpp"

#include <fmt/format.h>

#include <chrono>

#include <tavik_foundation/log.hpp>

#include "record_columns.hpp"

namespace orsane_benchmark_run {
namespace {

using orsane_datakit::ColumnArray;

// A dictionary column stores each distinct name once, with keys that point into that list. Any
// other column type gives none, so the names count as absent rather than as an empty list.
std::optional<orsane_result_files::NameDictionary> dictionary_of(const ColumnArray& column) {
  const auto* dictionary = std::get_if<tavik_parquet::DictionaryColumn>(&column.values());
  if (dictionary == nullptr) return std::nullopt;
  return orsane_result_files::NameDictionary{dictionary->dictionary, dictionary->keys};
}

// The upscaler type's name; the fallback's type (-1, as the upscaler reports
// it) is "Fallback", and a type without a name shows its number.
std::string upscaler_type_text(std::int32_t type) {
  constexpr std::int32_t kFallbackType = -1;
  constexpr std::int32_t kFallbackIndex = 7;
  // The fallback's -1 is looked up as index 7, next after the types 0 to 6 that
  // expected_upscaler_type gives for real upscalers. The number shown for a nameless type is the
  // original one.
  const auto name = orsane_result_files::upscaler_type_name(type == kFallbackType ? kFallbackIndex : type);
  return name ? std::string(*name) : std::to_string(type);
}

}  // namespace

// With pause_only, a pause in an interactive run is the one thing honoured. Without it everything
// is honoured except a pause in a command-line run. So a pause never stops a command-line run,
// whichever way this is called.
InterruptionOutcome interruption_outcome(BenchmarkInterruption reason, bool command_line_run, bool pause_only) {
  const bool pause = reason == BenchmarkInterruption::Pause;
  // Vsync in a command-line run: without pause_only this gives !(false && true), so it is honoured
  // and the run stops and quits; with pause_only it gives false && false, so it is ignored.
  const bool honoured = pause_only ? (pause && !command_line_run) : !(pause && command_line_run);
  if (!honoured) return InterruptionOutcome::Ignored;
  return command_line_run ? InterruptionOutcome::StoppedAndQuit : InterruptionOutcome::Stopped;
}

// Both reasons can come back together, Vsync first. A missing snapshot gives an empty list as
// well, so an empty list does not prove that the driver's settings are in order.
std::vector<BenchmarkInterruption> driver_interruptions(
    const std::optional<orsane_auxiliary_driver_api::DriverSettings>& snapshot) {
  std::vector<BenchmarkInterruption> reasons;
  if (!snapshot) return reasons;
  if (snapshot->vertical_sync) reasons.push_back(BenchmarkInterruption::Vsync);
  if (snapshot->frame_rate_limit_enabled) reasons.push_back(BenchmarkInterruption::LockedFramerate);
  return reasons;
}

// Collects the driver settings that differ from what the run asked for. The first two checks apply
// to any run with a snapshot, the DLSS ones only when the run uses a DLSS upscaler.
std::vector<orsane_highscore_api::DriverSettingChange> driver_setting_changes(
    const std::optional<orsane_auxiliary_driver_api::DriverSettings>& snapshot,
    const std::optional<orsane_highscore_api::UpscalerQuality>& upscaler) {
  using enum orsane_highscore_api::DriverSettingChange;
  using orsane_auxiliary_driver_api::DlssPreset;
  std::vector<orsane_highscore_api::DriverSettingChange> changes;
  if (!snapshot) return changes;
  if (snapshot->lod_bias != 0) changes.push_back(TextureFilteringLodBiasChanged);
  if (snapshot->transparency_supersampling) changes.push_back(AATransparencySupersamplingChanged);
  if (!upscaler) return changes;
  std::optional<DlssPreset> own_preset;
  // An upscaler that is not DLSS returns here, so DLSS overrides left in the driver are not
  // counted against it.
  switch (upscaler->kind()) {
    case orsane_highscore_api::UpscalerKind::DlssF: own_preset = DlssPreset::F; break;
    case orsane_highscore_api::UpscalerKind::DlssK: own_preset = DlssPreset::K; break;
    case orsane_highscore_api::UpscalerKind::DlssM: own_preset = DlssPreset::M; break;
    case orsane_highscore_api::UpscalerKind::DlssL: own_preset = DlssPreset::L; break;
    default: return changes;
  }
  // An override that names the run's own preset changes nothing: for a DlssK run an override to K
  // is skipped, one to M is reported.
  if (snapshot->dlss_preset_override && snapshot->dlss_preset_override != own_preset) {
    changes.push_back(DlssPresetOverridden);
  }
  // The run's DLSS modes are the first four of the driver's, in the same order.
  if (snapshot->dlss_quality_override &&
      static_cast<std::uint8_t>(*snapshot->dlss_quality_override) != upscaler->quality_index()) {
    // A driver mode with index 4 or higher equals none of the run's modes, so it counts as an
    // override whatever quality the run chose.
    changes.push_back(DlssQualityModeOverridden);
  }
  return changes;
}

// Gives the type number that belongs to the requested kind. The four DLSS kinds share type 5, so
// the number cannot tell one DLSS preset from another. With no kind the answer is -1, the
// fallback's type.
std::int32_t expected_upscaler_type(std::optional<orsane_highscore_api::UpscalerKind> kind) {
  using enum orsane_highscore_api::UpscalerKind;
  if (!kind) return -1;
  switch (*kind) {
    case Fsr4: return 3;
    case Fsr3: return 2;
    case Fsr2: return 1;
    case Fsr1: return 0;
    case Xess: return 4;
    case Nss: return 6;
    case DlssF:
    case DlssK:
    case DlssM:
    case DlssL: return 5;
  }
  return -1;
}

// Compares the active type with the expected one. While a selection is pending the verdict waits,
// since the active type may still change. Expected 3 and active 2 logs an error and returns
// UpscalerUnavailable.
std::optional<BenchmarkInterruption> UpscalerCheck::check(std::int32_t active, bool selection_pending) {
  if (selection_pending || !expected_ || *expected_ == active) return std::nullopt;
  TAVIK_ERROR(kAppLogTarget,
              "Requested upscaler {} is unavailable; it resolved to {}. Aborting the run, as its results would not "
              "represent the requested upscaler.",
              upscaler_type_text(*expected_), upscaler_type_text(active));
  // Cleared after the message has used it. Later calls then return none, so one mismatch is logged
  // and reported once.
  expected_.reset();
  return BenchmarkInterruption::UpscalerUnavailable;
}

std::string interrupted_run_error(BenchmarkInterruption reason) {
  return fmt::format("The benchmark run was interrupted: {}", interruption_message(reason));
}

// Copies the record's columns into the form the result files take. Each column is converted by
// itself: one of another type than asked comes out empty while its neighbours keep their rows.
// values_of does not look at null marks, so a column that can hold nulls has to go through
// nullable_of.
orsane_result_files::RunResults run_results(const orsane_benchmark::BenchmarkRunRecord& record) {
  orsane_result_files::RunResults run;
  run.record = record.data;
  run.scores = record.scores;

  const auto& frames = record.frames;
  run.frames.frame = values_of<std::uint32_t>(frames.frame);
  run.frames.simulation_time_ns = values_of<std::uint64_t>(frames.simulation_time_ns);
  // Must follow the order of frames.gpu_ns, since the loop below pairs by index and a moved entry
  // would file timings under another name.
  orsane_result_files::NullableColumn<std::uint64_t>* gpu_columns[orsane_datakit::kFrameGpuColumns] = {
      &run.frames.gpu_ray_tracing_ns,          &run.frames.gpu_acceleration_structure_builds_ns,
      &run.frames.gpu_rasterization_ns,        &run.frames.gpu_compute_ns,
      &run.frames.gpu_workgraphs_ns,           &run.frames.gpu_nrc_ns,
      &run.frames.gpu_upscaler_performance_ns,
  };
  for (std::size_t i = 0; i < orsane_datakit::kFrameGpuColumns; ++i) {
    *gpu_columns[i] = nullable_of<std::uint64_t>(frames.gpu_ns[i]);
  }
  run.frames.cpu_driver_ns = nullable_of<std::uint64_t>(frames.cpu_driver_ns);
  run.frames.flip = nullable_of<float>(frames.flip);
  run.frames.ssim = nullable_of<float>(frames.ssim);

  const auto& metrics = record.metrics;
  run.metrics.simulation_time_ns = nullable_of<std::uint64_t>(metrics.simulation_time_ns);
  run.metrics.sample_time_ns = values_of<std::uint64_t>(metrics.sample_time_ns);
  run.metrics.gpu_usage_percent = nullable_of<double>(metrics.gpu_usage_percent);
  // The clocks keep their stored integer type here, whereas the PDF report's input converts them
  // to double.
  run.metrics.gpu_clock_mhz = nullable_of<std::uint32_t>(metrics.gpu_clock_mhz);
  run.metrics.vram_clock_mhz = nullable_of<std::uint32_t>(metrics.vram_clock_mhz);
  run.metrics.gpu_power_w = nullable_of<double>(metrics.gpu_power_w);
  run.metrics.board_power_w = nullable_of<double>(metrics.board_power_w);
  run.metrics.gpu_energy_j = nullable_of<double>(metrics.gpu_energy_j);
  run.metrics.soc_power_w = nullable_of<double>(metrics.soc_power_w);
  run.metrics.soc_energy_j = nullable_of<double>(metrics.soc_energy_j);
  run.metrics.voltage_mv = nullable_of<std::uint32_t>(metrics.voltage_mv);
  run.metrics.vram_usage_mib = nullable_of<std::uint32_t>(metrics.vram_usage_mib);
  run.metrics.fan_rpm = nullable_of<std::uint32_t>(metrics.fan_rpm);
  run.metrics.fan_percent = nullable_of<std::uint32_t>(metrics.fan_percent);
  run.metrics.edge_temperature_c = nullable_of<double>(metrics.edge_temperature_c);
  run.metrics.hotspot_temperature_c = nullable_of<double>(metrics.hotspot_temperature_c);

  const auto& scopes = record.gpu_scopes;
  run.gpu_scopes.frame = values_of<std::uint32_t>(scopes.frame);
  run.gpu_scopes.command_buffer = values_of<std::uint32_t>(scopes.command_buffer);
  run.gpu_scopes.cpu_submit_ns = values_of<std::int64_t>(scopes.cpu_submit_ns);
  run.gpu_scopes.gpu_submit_ns = values_of<std::uint64_t>(scopes.gpu_submit_ns);
  run.gpu_scopes.start_ns = values_of<std::uint64_t>(scopes.start_ns);
  run.gpu_scopes.len_ns = values_of<std::uint64_t>(scopes.len_ns);
  run.gpu_scopes.name = dictionary_of(scopes.name);

  run.cpu_scopes.frame = values_of<std::uint32_t>(record.cpu_scopes.frame);
  run.cpu_scopes.len_ns = values_of<std::uint64_t>(record.cpu_scopes.len_ns);
  return run;
}

ResultFiles::ResultFiles(orsane_result_files::ResultFileExports exports,
                         std::optional<orsane_result_files::PdfReportExport> pdf)
    : exports_(std::move(exports)), pdf_(std::move(pdf)) {}

// Writes the files of one loop: the report is staged, then handed to the exports' write_loop so
// that both are published in one step. An error comes back as text and leaves written_ unchanged.
std::expected<void, std::string> ResultFiles::write_loop(std::uint64_t loop, const orsane_result_files::RunResults& run,
                                                         const orsane_result_files::ReportGenerator& generate_report) {
  // The report is made first: a generator that fails leaves every file as it was.
  std::optional<orsane_result_files::PendingFile> report;
  if (pdf_) {
    auto staged = pdf_->stage(generate_report);
    if (!staged) return std::unexpected(staged.error().chain());
    report.emplace(std::move(*staged));
  }
  // Holds a plain pointer into report, which therefore has to stay alive and unmoved until
  // write_loop returns.
  std::vector<orsane_result_files::Publishable*> with;
  if (report) with.push_back(&*report);
  if (auto written = exports_.write_loop(loop, run, with); !written) return std::unexpected(written.error().chain());
  if (pdf_) TAVIK_INFO(kAppLogTarget, "Written PDF report to {}", pdf_->path().string());
  // Set after the whole loop succeeded and not cleared by a later loop that fails, so it means
  // that at least one loop was written.
  written_ = true;
  return {};
}

// Lists the target paths, the PDF last, whether or not they have been written yet.
std::vector<std::string> ResultFiles::paths() const {
  std::vector<std::string> paths = exports_.paths();
  if (pdf_) paths.push_back(pdf_->path().string());
  return paths;
}

// Returns true exactly when it has warned: files were requested and none was written.
bool warn_when_no_result_files(bool requested, bool written) {
  if (!requested || written) return false;
  TAVIK_WARN(kAppLogTarget, "{}", kNoResultFilesWritten);
  return true;
}

// Errors outrank warnings: when both were logged, the error text is returned.
std::optional<std::string_view> engine_log_failure(bool fail_on_engine_logs, bool error_logged, bool warning_logged) {
  if (!fail_on_engine_logs) return std::nullopt;
  if (error_logged) return kEngineErrorsLogged;
  if (warning_logged) return kEngineWarningsLogged;
  return std::nullopt;
}

std::string proposed_export_name(const std::tm& local_time) {
  char stamp[32] = {};
  // Year first and seconds last, so names sort by time. With a four-digit year the stamp has 15
  // characters, well within the 32 of the buffer.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local_time);
  return fmt::format("orsane_results_{}.zip", stamp);
}

// Returns nothing to the caller: every way out, from a missing benchmark to a finished export, is
// told through the log.
void export_results(const Benchmark* benchmark, const SaveDialog& dialog,
                    const orsane_result_files::ReportGenerator& generate_report) {
  if (benchmark == nullptr) {
    TAVIK_ERROR(kAppLogTarget, "No benchmark available for export");
    return;
  }
  // get_if gives null while the benchmark is in another state than finished; a finished one may
  // still lack its record.
  const auto* finished = std::get_if<FinishedBenchmark>(&benchmark->state());
  if (finished == nullptr || !finished->record) {
    TAVIK_ERROR(kAppLogTarget, "No benchmark data available for export");
    return;
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // Fills the caller's own struct, where localtime would use a buffer shared between threads.
  localtime_r(&now, &local);
  auto chosen = dialog("Export benchmark results", proposed_export_name(local), "Orsane Benchmark Results", "zip");
  if (!chosen) {
    TAVIK_ERROR(kAppLogTarget, "Export dialog error -> {}", chosen.error());
    return;
  }
  // The dialog's answer has two layers: the outer one carries a dialog error, the inner one is
  // empty when the user cancelled, which is logged as information and not as an error. Past both
  // checks the double dereference below is valid.
  if (!*chosen) {
    TAVIK_INFO(kAppLogTarget, "Export cancelled by user");
    return;
  }
  const std::filesystem::path& path = **chosen;
  if (auto written = orsane_result_files::write_combined_results(path, run_results(*finished->record), generate_report);
      !written) {
    TAVIK_ERROR(kAppLogTarget, "Failed to export results -> {}", written.error().chain());
    return;
  }
  TAVIK_INFO(kAppLogTarget, "Successfully exported results to {}", path.string());
}

}  // namespace orsane_benchmark_run
