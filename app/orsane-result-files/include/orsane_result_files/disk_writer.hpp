#pragma once
// Writing a run's results to disk: the combined results zip the user exports
// ("orsane_results.csv", "frametimes.csv", "scores.csv", "deep_analysis.json",
// the PDF report in the dark and light themes), the result files the command
// line asks for (grown by every loop, all of them replaced together), and the
// single PDF report file.
// Every file reaches its name by a rename from a temporary file, so a failed
// or interrupted write never leaves a half-written file under the target
// name. Render thread; the objects here have one owner each.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <orsane_pdf_report/report.hpp>

#include "orsane_result_files/deep_analysis.hpp"
#include "orsane_result_files/output.hpp"
#include "orsane_result_files/result_csv.hpp"
#include "orsane_result_files/run_results.hpp"

namespace orsane_result_files {

using orsane_pdf_report::ReportTheme;

// The error of every disk-writer operation. `source` is the text of the error
// that caused it (the CSV, I/O, zip or report generator's own message).
struct DiskWriterError {
  enum class Kind : std::uint8_t { Csv, Io, Zip, Pdf };
  Kind kind = Kind::Io;
  std::string path;  // the file or the archive entry; empty for `Pdf`
  std::string source;

  // "Failed writing \"<path>\"", "Failed writing ZIP archive to \"<path>\"" or
  // "Failed generating PDF report".
  std::string message() const;
  // The message, then the source after " -> ".
  std::string chain() const;
  // `Io { path: "...", source: "..." }`; `Pdf("...")`.
  std::string debug() const;

  friend bool operator==(const DiskWriterError&, const DiskWriterError&) = default;
};

// Logs `context`, then the error's chain, at error level (one line).
void log_disk_writer_error(std::string_view context, const DiskWriterError& error);

// Resolves `path` against the working directory, gives its last component the
// extension `extension` (replacing one after the last ".", a leading "." not
// counting) and creates its missing parent directories. An existing directory
// keeps its name and is refused (`is_a_directory`).
std::expected<void, std::error_code> prepare_output_path(std::filesystem::path& path, std::string_view extension);

std::expected<ResultCsvWriter, DiskWriterError> create_result_csv_writer(std::filesystem::path path);
std::expected<ResultCsvWriter, DiskWriterError> create_combined_csv_writer(std::filesystem::path path,
                                                                           SystemCells system_cells);
std::expected<DeepAnalysisWriter, DiskWriterError> create_deep_analysis_writer(std::filesystem::path path,
                                                                               std::uint32_t loop_count);

// Makes the PDF document of one theme (the report generator, bound to the
// run's report input by the caller).
using ReportGenerator =
    std::function<std::expected<std::vector<std::uint8_t>, orsane_pdf_report::ReportError>(ReportTheme)>;

// The results zip: stored entries dated 1980-01-01 00:00:00, in the order
// above. A theme whose report fails is left out with a warning. On failure
// the file at `path` is left as it was.
std::expected<void, DiskWriterError> write_combined_results(const std::filesystem::path& path, const RunResults& run,
                                                            const ReportGenerator& generate_report);

// The PDF report file the command line asks for.
class PdfReportExport {
 public:
  // Prepares `path` with the extension "pdf" (parents created).
  static std::expected<PdfReportExport, DiskWriterError> create(std::filesystem::path path, ReportTheme theme);

  std::expected<void, DiskWriterError> write(const ReportGenerator& generate_report) const;
  // The report under its temporary, to be published with other files.
  std::expected<PendingFile, DiskWriterError> stage(const ReportGenerator& generate_report) const;

  const std::filesystem::path& path() const { return path_; }
  ReportTheme theme() const { return theme_; }

 private:
  PdfReportExport(std::filesystem::path path, ReportTheme theme) : path_(std::move(path)), theme_(theme) {}
  std::filesystem::path path_;
  ReportTheme theme_;
};

// The result files named on the command line.
struct ResultFileRequest {
  std::optional<std::filesystem::path> scores;         // --export-scores
  std::optional<std::filesystem::path> per_frame;      // --export-per-frame
  std::optional<std::filesystem::path> deep_analysis;  // --export-deep-analysis
  std::optional<std::filesystem::path> combined_csv;   // --export-csv
  std::uint32_t loop_count = 1;
};

// The writers of the requested files, made once when the application starts
// and fed after every loop. A file is created when its first loop is written.
// The combined file's system cells are the first loop's record's values, the
// same on every row.
class ResultFileExports {
 public:
  // Makes the writers in the order scores, per-frame, deep analysis,
  // combined; the first failure is returned and no writer is kept.
  static std::expected<ResultFileExports, DiskWriterError> create(const ResultFileRequest& request);

  // Writes loop `loop_index` (1-based) of every file, in the order above, to
  // temporaries beside them, and only when all are written replaces the
  // files, then `with`, together. A failure discards every temporary, so each
  // file (and each of `with`) holds what it had; its source names what was
  // replaced (only when a rename fails part of the way) and what was left as
  // it was. After a failure the writers are spent: later loops return it again.
  std::expected<void, DiskWriterError> write_loop(std::uint64_t loop_index, const RunResults& run,
                                                  std::span<Publishable* const> with = {});

  // The files' paths, in the order above.
  std::vector<std::string> paths() const;

  bool empty() const { return !scores_ && !per_frame_ && !deep_analysis_ && !combined_; }

 private:
  struct Export {
    explicit Export(const std::filesystem::path& path);
    std::string path;
    StagedFile* file = nullptr;      // owned by `output`, then by the writer
    std::unique_ptr<Output> output;  // until the writer is made
    std::variant<std::monostate, ResultCsvWriter, DeepAnalysisWriter> writer;
  };

  std::expected<void, WriteError> stage_loop(std::uint64_t loop_index, const RunResults& run, std::string& failed_path);

  std::optional<Export> scores_;
  std::optional<Export> per_frame_;
  std::optional<Export> deep_analysis_;
  std::optional<Export> combined_;  // its writer comes with the first loop's record
  std::optional<DiskWriterError> broken_;
};

}  // namespace orsane_result_files

template <>
struct fmt::formatter<orsane_result_files::DiskWriterError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const orsane_result_files::DiskWriterError& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
