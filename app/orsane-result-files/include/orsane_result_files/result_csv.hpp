#pragma once
// The three CSV result files of a run: the per-frame file ("frametimes.csv"),
// the category scores ("scores.csv") and the combined file with system,
// score and per-frame cells ("orsane_results.csv"). Each write call appends
// one loop to a `ResultCsvWriter` (header first) and flushes it, so the same
// calls fill the archive entries and the files the command line asks for.
// Used on the render thread; a writer has one owner.
//
// Dialect: UTF-8 without byte-order mark, "," between fields, a field quoted
// only when it holds a comma, a double quote or a line break (inner quotes
// doubled), "\n" after every record, every record as wide as its header.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_highscore_api/run_record.hpp>
#include <orsane_highscore_api/score_kind.hpp>
#include <orsane_highscore_api/system_info.hpp>

#include "orsane_result_files/output.hpp"
#include "orsane_result_files/run_results.hpp"

namespace orsane_result_files {

using orsane_highscore_api::Score;
using orsane_highscore_api::Scores;

inline constexpr std::size_t kScoreCount = 11;

// The fixed English column name of a score ("Ray Tracing", "Image Quality 1").
std::string_view score_file_name(Score score);

// Whether a score's columns appear in the result files: the NRC score follows
// feature toggle "71fccdfa0511377e", the three upscaling scores follow
// "f287fa5e10ab8bb3" or else "69321cc25d89d458", the rest always show. A
// toggle that is not registered counts as off. Reads the toggles now.
bool score_visible(Score score);

// `score_visible` of every score, read once.
struct ScoreVisibility {
  std::array<bool, kScoreCount> visible{};
  static ScoreVisibility current();
  bool operator()(Score score) const { return visible[static_cast<std::size_t>(score)]; }
};

// The header of "orsane_results.csv", one owned text per column: the eight
// run columns, the visible scores' names, "Loop Index", "Frame", "Benchmark
// Time (ns)", then the per-frame measurement columns, of which "NRC (ns)",
// "Upscaling Performance (ns)" and the FLIP and SSIM columns follow the
// visibility of their scores (the rows leave out the same cells).
std::vector<std::string> results_header(const ScoreVisibility& visible);

// The name of upscaler type `type` (0 to 7: "Fsr1", "Fsr2Upscaler", ...,
// "Fallback") as the run's diagnostics print it; nothing for any other.
std::optional<std::string_view> upscaler_type_name(std::int32_t type);

// The metrics row current at frame row `frame_row`: the last sample stamped at
// or before the frame's simulation time; nothing before the first sample.
std::optional<std::size_t> metrics_sample_index(const RunResults& run, std::size_t frame_row);

// The eight system columns of "orsane_results.csv", in column order.
struct SystemCells {
  std::string orsane_version;  // "major.minor", "" when unknown
  std::string system_name;
  std::string cpu;
  std::string gpu;
  std::string os_name;
  std::string os_version;
  std::string gpu_driver_version;  // "major.minor.patch", "" when unknown
  std::string rendering_backend;   // "" when the record has none

  friend bool operator==(const SystemCells&, const SystemCells&) = default;
};

SystemCells system_cells_from_record(const orsane_highscore_api::ClientHighscoreData& record);

// The operating system's display name ("Windows", "Mac OS", "Ubuntu").
std::string_view os_display_name(orsane_highscore_api::OsType type);
// "Unknown", "10.0.22631", "Rolling Release (2024-03-01)" or the custom text.
std::string os_version_text(const orsane_highscore_api::OsVersion& version);

class ResultCsvWriter {
 public:
  explicit ResultCsvWriter(std::unique_ptr<Output> output, std::optional<SystemCells> system_cells = std::nullopt);

  bool header_written() const { return visibility_.has_value(); }

 private:
  friend std::expected<void, WriteError> write_per_frame_results(ResultCsvWriter&, std::uint64_t, const RunResults&,
                                                                 bool);
  friend std::expected<void, WriteError> write_category_scores(ResultCsvWriter&, std::uint64_t, const Scores&);
  friend std::expected<void, WriteError> write_combined_csv(ResultCsvWriter&, std::uint64_t, const RunResults&, bool);

  // The visibility is taken with the header and kept for every later row, so
  // a toggle changed between loops cannot leave rows narrower or wider than
  // the header.
  const ScoreVisibility& begin_file(bool& write_header);

  BufferedOutput output_;
  std::optional<SystemCells> system_cells_;
  std::optional<ScoreVisibility> visibility_;
};

// One row per frame of `run`: loop index, frame, time, workload, upscaler,
// driver and hardware-metrics cells. `upscaling` (see `is_upscaling_run`)
// empties the workload columns and fills the upscaler ones.
std::expected<void, WriteError> write_per_frame_results(ResultCsvWriter& writer, std::uint64_t loop_index,
                                                        const RunResults& run, bool upscaling);

// One row: the loop index and the visible scores, 0 for a score the run lacks.
std::expected<void, WriteError> write_category_scores(ResultCsvWriter& writer, std::uint64_t loop_index,
                                                      const Scores& scores);

// One row per frame: the writer's system cells, the visible scores (empty for
// a score the run lacks), the loop index and the per-frame cells. The writer
// must have been made with system cells.
std::expected<void, WriteError> write_combined_csv(ResultCsvWriter& writer, std::uint64_t loop_index,
                                                   const RunResults& run, bool upscaling);

}  // namespace orsane_result_files
