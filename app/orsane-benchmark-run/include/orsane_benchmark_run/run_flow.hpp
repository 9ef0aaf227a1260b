#pragma once
// The frame function's side of a benchmark run's events: whether an
// interruption is honoured, the result files the command line asked for
// (written after every finished loop), the warning when none were written,
// and the export of a finished run to a zip file chosen in a save dialog.
// Everything here runs on the render thread; failures are logged (target
// `orsane`) or returned as the text that ends the program.

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_auxiliary_driver_api/driver_api.hpp>
#include <orsane_benchmark/run_record.hpp>
#include <orsane_result_files/disk_writer.hpp>
#include <orsane_result_files/run_results.hpp>

#include "orsane_benchmark_run/benchmark.hpp"

namespace orsane_benchmark_run {

inline constexpr std::string_view kAppLogTarget = "orsane";

// What the frame function does with an `InterruptBenchmark` of a running run.
enum class InterruptionOutcome : std::uint8_t {
  Ignored,
  Stopped,  // the run stops; the score screen shows why
  // A command-line run stops and the program ends with failure status: no
  // one is there to read the notice, and the run's results will not exist.
  StoppedAndQuit,
};

// With `pause_only` (toggle 43e2879231f696ed) only a pause of an interactive
// run is honoured; otherwise every reason is, except a pause of a
// command-line run.
InterruptionOutcome interruption_outcome(BenchmarkInterruption reason, bool command_line_run, bool pause_only);

// The error with which a command-line run ends after an honoured interruption.
std::string interrupted_run_error(BenchmarkInterruption reason);

// What a display-driver snapshot asks for, in posting order: forced vertical
// synchronisation (vsync), then a frame-rate lock (locked_framerate). Nothing
// before the polling thread's first report.
std::vector<BenchmarkInterruption> driver_interruptions(
    const std::optional<orsane_auxiliary_driver_api::DriverSettings>& snapshot);

// The driver settings of a snapshot that change what a run with `upscaler`
// measures, in the record's order: a texture LOD bias, transparency
// supersampling, and for a DLSS run a preset or quality mode that the driver
// overrides with another. Nothing before the polling thread's first report.
std::vector<orsane_highscore_api::DriverSettingChange> driver_setting_changes(
    const std::optional<orsane_auxiliary_driver_api::DriverSettings>& snapshot,
    const std::optional<orsane_highscore_api::UpscalerQuality>& upscaler);

// The upscaler type number the upscaler reports for a kind of the graphics
// settings (-1: no upscaler).
std::int32_t expected_upscaler_type(std::optional<orsane_highscore_api::UpscalerKind> kind);

// The per-frame check that a running benchmark's upscaler is the one its
// settings asked for.
class UpscalerCheck {
 public:
  void expect(std::optional<std::int32_t> type) { expected_ = type; }
  const std::optional<std::int32_t>& expected() const { return expected_; }

  // Nothing while the types agree, no selection is pending or no type is
  // expected. Otherwise logs why the run cannot go on, forgets the expected
  // type (so it reports once) and answers the interruption to post.
  std::optional<BenchmarkInterruption> check(std::int32_t active, bool selection_pending);

 private:
  std::optional<std::int32_t> expected_;
};

// The columns of a finished run's record as the result files read them.
orsane_result_files::RunResults run_results(const orsane_benchmark::BenchmarkRunRecord& record);

// The result files named on the command line, made once at start-up and
// written after every finished loop, in the order category scores, per-frame
// data, deep analysis, combined results, PDF report.
class ResultFiles {
 public:
  ResultFiles(orsane_result_files::ResultFileExports exports, std::optional<orsane_result_files::PdfReportExport> pdf);

  bool requested() const { return !exports_.empty() || pdf_.has_value(); }
  bool written() const { return written_; }

  // Writes loop `loop` (1-based) of every file, the PDF report with them,
  // replacing them together only once all are written; the failure is
  // returned as the error that ends the program, naming what was replaced
  // and what was left as it was.
  std::expected<void, std::string> write_loop(std::uint64_t loop, const orsane_result_files::RunResults& run,
                                              const orsane_result_files::ReportGenerator& generate_report);

  // The files' paths: the exports' in their order, then the report's.
  std::vector<std::string> paths() const;

 private:
  orsane_result_files::ResultFileExports exports_;
  std::optional<orsane_result_files::PdfReportExport> pdf_;
  bool written_ = false;
};

inline constexpr std::string_view kNoResultFilesWritten =
    "No result files were written: the run produced no results. A benchmark has to reach its end for scores to "
    "exist \u2014 check above for an interrupted run.";

// At the end of the program: warns (and answers true) when result files were
// asked for and no run wrote them.
bool warn_when_no_result_files(bool requested, bool written);

inline constexpr std::string_view kEngineErrorsLogged = "Tavik logged one or more errors";
inline constexpr std::string_view kEngineWarningsLogged = "Tavik logged one or more warnings";

// At the end of the program, when `fail_on_engine_logs` asks for it: the error
// that ends the run because the engine logged an error (or else a warning)
// since start-up; nothing otherwise.
std::optional<std::string_view> engine_log_failure(bool fail_on_engine_logs, bool error_logged, bool warning_logged);

// The save dialog: title, proposed file name, file type name and extension;
// the chosen path, nothing when cancelled, or the dialog's error.
using SaveDialog = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
    std::string_view title, std::string_view file_name, std::string_view type_name, std::string_view extension)>;

// "orsane_results_20250131_184502.zip" for that local time.
std::string proposed_export_name(const std::tm& local_time);

// Exports the finished run of the app state to a zip chosen by the user.
// `benchmark` is the app state's run, when there is one. Every outcome is one
// log record; nothing changes, so the user can export again.
void export_results(const Benchmark* benchmark, const SaveDialog& dialog,
                    const orsane_result_files::ReportGenerator& generate_report);

}  // namespace orsane_benchmark_run
