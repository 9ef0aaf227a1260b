/*
 * Turns the results of a run into CSV, JSON, PDF and ZIP output and reports failures as
 * DiskWriterError. The create functions check a path and make its folders up front, while the file
 * itself appears later. write_combined_results gathers one archive and puts it in place at the
 * end. ResultFileExports keeps its files across loops: stage_loop writes a loop into temporaries
 * through the writers, then write_loop publishes them together with the files its caller passes
 * in. The first failure there is kept in broken_ and returned again by later calls.
 */
#include "orsane_result_files/disk_writer.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>
#include <utility>

#include <tavik_foundation/log.hpp>
#include <tavik_global_time/duration.hpp>
#include <tavik_zip/writer.hpp>

#include "log_target.hpp"
#include "orsane_result_files/unfinished_files.hpp"

namespace orsane_result_files {
namespace {

using Kind = DiskWriterError::Kind;

// Keeps the message of the source but not its kind, so a WriteError of Kind::Data also ends up as
// Kind::Io here.
DiskWriterError io_error(std::string path, const WriteError& source) {
  return DiskWriterError{Kind::Io, std::move(path), source.message};
}

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
  return tavik_global_time::duration_debug_text(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start));
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Csv: return "Csv";
    case Kind::Io: return "Io";
    case Kind::Zip: return "Zip";
    case Kind::Pdf: return "Pdf";
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return "Io";
}

// Streams a writer's text into an archive entry as it comes, so no entry (the
// per-frame one grows with the run) is held twice. What reached the entry is
// already checksummed, so nothing can be taken back.
class EntryOutput final : public Output {
 public:
  // Holds a pointer and owns nothing, so the entry has to outlive this output.
  explicit EntryOutput(tavik_zip::ZipEntryWriter& entry) : entry_(&entry) {}

  std::expected<void, WriteError> write(std::string_view bytes) override {
    auto written = entry_->write(bytes);
    if (!written) {
      zip_error_ = written.error().message;
      return std::unexpected(WriteError{WriteError::Kind::Io, written.error().message});
    }
    return {};
  }
  std::expected<void, WriteError> flush() override { return {}; }
  std::expected<void, WriteError> withdraw(std::size_t bytes) override {
    return std::unexpected(
        WriteError{WriteError::Kind::Data, fmt::format("{} bytes cannot be taken back from an archive entry", bytes)});
  }

  // The archive's refusal, which ends the entry; nothing when it took every write.
  const std::optional<std::string>& zip_error() const { return zip_error_; }

 private:
  tavik_zip::ZipEntryWriter* entry_;
  std::optional<std::string> zip_error_;
};

using EntryText = std::expected<void, WriteError> (*)(std::unique_ptr<Output>, const RunResults&, bool upscaling);

// An archive holds a single run, so the loop index is fixed at 1 here and in the three functions
// below. The system cells come from the record of that same run.
std::expected<void, WriteError> combined_csv_text(std::unique_ptr<Output> output, const RunResults& run,
                                                  bool upscaling) {
  ResultCsvWriter writer(std::move(output), system_cells_from_record(run.record));
  return write_combined_csv(writer, 1, run, upscaling);
}

std::expected<void, WriteError> per_frame_text(std::unique_ptr<Output> output, const RunResults& run, bool upscaling) {
  ResultCsvWriter writer(std::move(output));
  return write_per_frame_results(writer, 1, run, upscaling);
}

// The unnamed flag is there only to match EntryText, so that this function can stand in the same
// table as those that need it.
std::expected<void, WriteError> scores_text(std::unique_ptr<Output> output, const RunResults& run, bool) {
  ResultCsvWriter writer(std::move(output));
  return write_category_scores(writer, 1, run.scores);
}

// The two ones differ in meaning: the writer is told the loop count, the call below it the index
// of the loop being written.
std::expected<void, WriteError> deep_analysis_text(std::unique_ptr<Output> output, const RunResults& run, bool) {
  DeepAnalysisWriter writer(std::move(output), 1);
  return write_deep_analysis(writer, 1, run);
}

// Stored means no compression, so the finished archive is at least as large as its texts and
// reports together.
constexpr tavik_zip::EntryOptions kStoredEntry{.method = tavik_zip::Method::Stored};

std::expected<void, DiskWriterError> stream_entry(tavik_zip::ZipWriter& zip, std::string_view name, EntryText text,
                                                  const RunResults& run, bool upscaling) {
  // The path of the error is the entry name, such as "scores.csv", because the location of the
  // archive is not known at this level.
  const auto zip_failure = [&](std::string message) {
    return std::unexpected(DiskWriterError{Kind::Zip, std::string(name), std::move(message)});
  };
  auto entry = zip.begin_entry(name, kStoredEntry);
  if (!entry) return zip_failure(entry.error().message);
  auto output = std::make_unique<EntryOutput>(*entry);
  const EntryOutput& watched = *output;
  if (auto written = text(std::move(output), run, upscaling); !written) {
    if (watched.zip_error()) return zip_failure(*watched.zip_error());
    return std::unexpected(io_error(std::string(name), written.error()));
  }
  if (auto closed = entry->close(); !closed) return zip_failure(closed.error().message);
  return {};
}

std::expected<void, DiskWriterError> add_entry(tavik_zip::ZipWriter& zip, std::string_view name,
                                               std::string_view bytes) {
  if (auto added = zip.add(name, bytes, kStoredEntry); !added) {
    return std::unexpected(DiskWriterError{Kind::Zip, std::string(name), added.error().message});
  }
  return {};
}

// A theme whose report cannot be made is left out of the archive: the rest of
// the results are still worth having.
std::expected<void, DiskWriterError> write_pdf_reports(tavik_zip::ZipWriter& zip,
                                                       const ReportGenerator& generate_report) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto theme : {ReportTheme::Dark, ReportTheme::Light}) {
    const auto name = orsane_pdf_report::theme_name(theme);
    auto document = generate_report(theme);
    if (!document) {
      TAVIK_WARN(kLogTarget, "Failed to generate PDF report ({}): {}", name, document.error().message);
      // Skipping is not a failure: if both themes fail, the function still returns success and the
      // archive simply has no report.
      continue;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(document->data()), document->size());
    // A refusal by the archive, unlike a report that could not be made, ends the whole export.
    if (auto added = add_entry(zip, fmt::format("report-{}.pdf", name), bytes); !added) return added;
  }
  TAVIK_INFO(kLogTarget, "Written PDF reports in {}", elapsed_since(start));
  return {};
}

// Folds the outcome of the whole group into the source text. With loop 3, nothing replaced and one
// file kept, the text ends in (loop 3; replaced: none; left as they were: "./a.csv").
DiskWriterError loop_failure(std::uint64_t loop_index, const PublishFailure& failure) {
  return DiskWriterError{Kind::Io, failure.failed.string(),
                         fmt::format("{} (loop {}; {})", failure.error.message, loop_index, failure.outcome())};
}

// Takes the path by value because prepare_output_path rewrites it in place. An error therefore
// names the rewritten form: "out/run" with "csv" is reported as "./out/run.csv" if its folder
// cannot be made.
std::expected<std::filesystem::path, DiskWriterError> prepared(std::filesystem::path path, std::string_view extension) {
  if (auto ready = prepare_output_path(path, extension); !ready) {
    return std::unexpected(DiskWriterError{Kind::Io, path.string(), ready.error().message()});
  }
  return path;
}

}  // namespace

std::string DiskWriterError::message() const {
  switch (kind) {
    case Kind::Csv:
    case Kind::Io: return fmt::format("Failed writing \"{}\"", path);
    case Kind::Zip: return fmt::format("Failed writing ZIP archive to \"{}\"", path);
    case Kind::Pdf: return "Failed generating PDF report";
  }
  return {};
}

std::string DiskWriterError::chain() const { return fmt::format("{} -> {}", message(), source); }

// Pdf errors carry no path and so have a shorter form. The others read like Io { path: "./a.csv",
// source: "..." }, with quotes and escapes added by the {:?} format.
std::string DiskWriterError::debug() const {
  if (kind == Kind::Pdf) return fmt::format("Pdf({:?})", source);
  return fmt::format("{} {{ path: {:?}, source: {:?} }}", kind_name(kind), path, source);
}

void log_disk_writer_error(std::string_view context, const DiskWriterError& error) {
  TAVIK_ERROR(kLogTarget, "{} -> {}", context, error.chain());
}

std::expected<void, std::error_code> prepare_output_path(std::filesystem::path& path, std::string_view extension) {
  // A relative path gains a leading "./", so "run.csv" has the parent "." instead of none; an
  // absolute path comes through unchanged. An empty path becomes "./" and is refused as a
  // directory below.
  path = std::filesystem::path(".") / path;
  // A directory stays the path given: a file "dir.csv" beside it is not what
  // was asked for, and no file can be written in its place.
  std::error_code probe;
  // The error code overload does not throw. A path that does not exist yet counts as no directory,
  // and what probe holds is ignored since the later steps report their own errors.
  if (std::filesystem::is_directory(path, probe))
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // Replaces an extension that is already there: "scores.txt" with "csv" becomes "scores.csv", and
  // "scores" gets the same name. This has to follow the directory test, which is about the path as
  // given.
  path.replace_extension(extension);
  const auto parent = path.parent_path();
  if (parent.empty()) return {};
  if (const std::error_code error = make_folders(parent)) return std::unexpected(error);
  return {};
}

// The folders exist once this returns, but LazyFile creates nothing until the first write or
// flush, so a writer that is dropped unused leaves no file.
std::expected<ResultCsvWriter, DiskWriterError> create_result_csv_writer(std::filesystem::path path) {
  auto ready = prepared(std::move(path), "csv");
  if (!ready) return std::unexpected(ready.error());
  return ResultCsvWriter(std::make_unique<LazyFile>(*ready));
}

std::expected<ResultCsvWriter, DiskWriterError> create_combined_csv_writer(std::filesystem::path path,
                                                                           SystemCells system_cells) {
  auto ready = prepared(std::move(path), "csv");
  if (!ready) return std::unexpected(ready.error());
  return ResultCsvWriter(std::make_unique<LazyFile>(*ready), std::move(system_cells));
}

std::expected<DeepAnalysisWriter, DiskWriterError> create_deep_analysis_writer(std::filesystem::path path,
                                                                               std::uint32_t loop_count) {
  auto ready = prepared(std::move(path), "json");
  if (!ready) return std::unexpected(ready.error());
  return DeepAnalysisWriter(std::make_unique<LazyFile>(*ready), loop_count);
}

// Until the last step nothing is written to disk, so a failure while entries or reports are added
// leaves an older archive at the path as it was. The path is used exactly as given: no extension
// is added and its folder must already exist.
std::expected<void, DiskWriterError> write_combined_results(const std::filesystem::path& path, const RunResults& run,
                                                            const ReportGenerator& generate_report) {
  // Read from the record once, so that the combined and the per-frame tables in the archive agree
  // about it.
  const bool upscaling = is_upscaling_run(run.record);
  tavik_zip::ZipWriter zip;
  const std::pair<std::string_view, EntryText> entries[] = {{"orsane_results.csv", combined_csv_text},
                                                            {"frametimes.csv", per_frame_text},
                                                            {"scores.csv", scores_text},
                                                            {"deep_analysis.json", deep_analysis_text}};
  for (const auto& [name, text] : entries) {
    if (auto streamed = stream_entry(zip, name, text, run, upscaling); !streamed) return streamed;
  }
  if (auto reports = write_pdf_reports(zip, generate_report); !reports) return reports;
  const auto archive = zip.finish();
  if (auto written = write_file_atomically(path, archive); !written) {
    return std::unexpected(io_error(path.string(), written.error()));
  }
  return {};
}

std::expected<PdfReportExport, DiskWriterError> PdfReportExport::create(std::filesystem::path path, ReportTheme theme) {
  auto ready = prepared(std::move(path), "pdf");
  if (!ready) return std::unexpected(ready.error());
  return PdfReportExport(std::move(*ready), theme);
}

// The report is complete in memory before the disk is touched, so a report that fails leaves an
// earlier file in place.
std::expected<void, DiskWriterError> PdfReportExport::write(const ReportGenerator& generate_report) const {
  auto document = generate_report(theme_);
  if (!document) return std::unexpected(DiskWriterError{Kind::Pdf, {}, document.error().message});
  if (auto written = write_file_atomically(path_, *document); !written) {
    return std::unexpected(io_error(path_.string(), written.error()));
  }
  TAVIK_INFO(kLogTarget, "Written PDF report to {}", path_.string());
  return {};
}

// The StagedFile has two handles: output owns it until a writer takes it over, and file is a plain
// pointer for publishing and discarding. Moving the unique_ptr does not move the object, so file
// stays valid for as long as the writer keeps its output.
ResultFileExports::Export::Export(const std::filesystem::path& path) : path(path.string()) {
  auto owned = std::make_unique<StagedFile>(path);
  file = owned.get();
  output = std::move(owned);
}

// Does the work of write up to the rename. The target changes only when the returned PendingFile
// is published.
std::expected<PendingFile, DiskWriterError> PdfReportExport::stage(const ReportGenerator& generate_report) const {
  auto document = generate_report(theme_);
  if (!document) return std::unexpected(DiskWriterError{Kind::Pdf, {}, document.error().message});
  auto staged = PendingFile::stage(path_, *document);
  if (!staged) return std::unexpected(io_error(path_.string(), staged.error()));
  // The explicit move is needed because PendingFile declares a move constructor and so has no
  // implicit copy.
  return std::move(*staged);
}

std::expected<ResultFileExports, DiskWriterError> ResultFileExports::create(const ResultFileRequest& request) {
  ResultFileExports exports;
  // Made in this order; the first failure drops the writers made before it.
  const auto make = [](const std::optional<std::filesystem::path>& requested, std::string_view extension,
                       std::optional<Export>& made) -> std::expected<void, DiskWriterError> {
    if (!requested) return {};
    auto path = prepared(*requested, extension);
    if (!path) return std::unexpected(path.error());
    made.emplace(*path);
    return {};
  };
  for (auto [requested, extension, made] : {std::tuple{&request.scores, "csv", &exports.scores_},
                                            std::tuple{&request.per_frame, "csv", &exports.per_frame_},
                                            std::tuple{&request.deep_analysis, "json", &exports.deep_analysis_},
                                            std::tuple{&request.combined_csv, "csv", &exports.combined_}}) {
    if (auto ready = make(*requested, extension, *made); !ready) return std::unexpected(ready.error());
  }
  // Writers are attached only after each requested path has been prepared. The combined file gets
  // none yet and keeps its output, which stage_loop takes as the sign that its writer is still to
  // be made.
  if (exports.scores_) exports.scores_->writer.emplace<ResultCsvWriter>(std::move(exports.scores_->output));
  if (exports.per_frame_) exports.per_frame_->writer.emplace<ResultCsvWriter>(std::move(exports.per_frame_->output));
  if (exports.deep_analysis_) {
    exports.deep_analysis_->writer.emplace<DeepAnalysisWriter>(std::move(exports.deep_analysis_->output),
                                                               request.loop_count);
  }
  return exports;
}

// Gives the prepared paths, with "./" and the extension applied, rather than those in the request;
// files that were not requested are left out.
std::vector<std::string> ResultFileExports::paths() const {
  std::vector<std::string> paths;
  for (const auto* file : {&scores_, &per_frame_, &deep_analysis_, &combined_}) {
    if (*file) paths.push_back((*file)->path);
  }
  return paths;
}

// Stops at the first file that fails and puts its path in failed_path, which is otherwise left
// alone. Files staged before it keep their temporaries, and write_loop has to discard them.
std::expected<void, WriteError> ResultFileExports::stage_loop(std::uint64_t loop_index, const RunResults& run,
                                                              std::string& failed_path) {
  const bool upscaling = is_upscaling_run(run.record);
  const auto staged = [&](Export& file, std::expected<void, WriteError> written) {
    if (!written) failed_path = file.path;
    return written;
  };
  if (scores_) {
    // std::get throws if the variant holds another type; create put this writer in place whenever
    // scores_ is set.
    auto& writer = std::get<ResultCsvWriter>(scores_->writer);
    if (auto w = staged(*scores_, write_category_scores(writer, loop_index, run.scores)); !w) return w;
  }
  if (per_frame_) {
    auto& writer = std::get<ResultCsvWriter>(per_frame_->writer);
    if (auto w = staged(*per_frame_, write_per_frame_results(writer, loop_index, run, upscaling)); !w) return w;
  }
  if (deep_analysis_) {
    auto& writer = std::get<DeepAnalysisWriter>(deep_analysis_->writer);
    if (auto w = staged(*deep_analysis_, write_deep_analysis(writer, loop_index, run)); !w) return w;
  }
  if (combined_) {
    // Its writer comes with the first loop's record, whose system cells every row repeats.
    if (combined_->output) {
      // The move leaves output null, so this branch runs once and the system cells of later
      // records are not read.
      combined_->writer.emplace<ResultCsvWriter>(std::move(combined_->output), system_cells_from_record(run.record));
    }
    auto& writer = std::get<ResultCsvWriter>(combined_->writer);
    if (auto w = staged(*combined_, write_combined_csv(writer, loop_index, run, upscaling)); !w) return w;
  }
  return {};
}

std::expected<void, DiskWriterError> ResultFileExports::write_loop(std::uint64_t loop_index, const RunResults& run,
                                                                   std::span<Publishable* const> with) {
  // This order is also the order of publishing: the object's own files come first, then those of
  // the caller.
  std::vector<Publishable*> files;
  for (auto* file : {&scores_, &per_frame_, &deep_analysis_, &combined_}) {
    if (*file) files.push_back((*file)->file);
  }
  files.insert(files.end(), with.begin(), with.end());
  const auto discard_all = [&] {
    for (Publishable* file : files) file->discard();
  };
  // After a failed loop the files may no longer cover the same loops, so nothing more is added.
  // The caller's files are discarded here too, or their temporaries would stay behind for a loop
  // that is never published.
  if (broken_) {
    discard_all();
    return std::unexpected(*broken_);
  }
  // Every file's loop goes to its temporary first; the targets change only
  // once all of them are written, so a failure leaves every one as it was.
  std::string failed_path;
  if (auto staged = stage_loop(loop_index, run, failed_path); !staged) {
    discard_all();
    // No rename has happened yet, so the replaced list stays empty and each target counts as kept.
    std::vector<std::filesystem::path> kept;
    for (const Publishable* file : files) kept.push_back(file->target());
    broken_ = loop_failure(loop_index, PublishFailure{staged.error(), failed_path, {}, std::move(kept)});
    return std::unexpected(*broken_);
  }
  // publish_together discards what it did not publish, so discard_all is not needed here. If the
  // second of three files fails in loop 2, the first already holds loops 1 and 2 while the other
  // two still end at loop 1.
  if (auto published = publish_together(files); !published) {
    broken_ = loop_failure(loop_index, published.error());
    return std::unexpected(*broken_);
  }
  return {};
}

}  // namespace orsane_result_files
