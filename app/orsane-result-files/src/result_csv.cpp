/*
 * Turns benchmark runs into CSV rows in three layouts: one row per frame, one row of scores per
 * loop, or both combined behind cells that describe the system. A ResultCsvWriter carries the
 * state across loops: its first use fixes which score-dependent columns exist and asks for a
 * header, and later calls append rows under it. Headers and cells walk the same tables in the same
 * order with the same visibility test, which keeps them aligned. Metrics have their own time
 * stamps, so a frame is matched to a sample before its metric cells are written.
 */
#include "orsane_result_files/result_csv.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <orsane_highscore_api/names.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_global_time/duration.hpp>

#include "log_target.hpp"
#include "text_cells.hpp"
#include "toggles.hpp"

namespace orsane_result_files {
namespace {

using orsane_highscore_api::OsType;

// Indexed by the Score number, so the order must follow that enum. Nothing checks this: two names
// swapped here would stand over each other's values.
constexpr std::array<std::string_view, kScoreCount> kScoreFileNames = {
    "Ray Tracing", "Acceleration Structure", "Rasterization",   "Compute",         "Work Graphs",          "NRC",
    "Driver",      "Energy Consumption",     "Image Quality 1", "Image Quality 2", "Upscaler Performance",
};

// Headings of the leading cells in the combined layout. `write_combined_csv` lists the system
// cells by hand in this order, so a change here needs the matching change there.
constexpr std::array<std::string_view, 8> kRunColumnNames = {
    "Orsane Version", "System Name", "CPU", "GPU", "OS Name", "OS Version", "GPU Driver Version", "Rendering Backend",
};

// By upscaler type number, the upscaler front end's own numbering.
constexpr std::array<std::string_view, 8> kUpscalerTypeNames = {
    "Fsr1", "Fsr2Upscaler", "Fsr3Upscaler", "Fsr4Upscaler", "Xess", "Dlss", "Nss", "Fallback",
};

constexpr std::string_view kNrcToggle = "71fccdfa0511377e";
constexpr std::string_view kUpscalingToggle = "f287fa5e10ab8bb3";
constexpr std::string_view kUpscalingFallbackToggle = "69321cc25d89d458";

// How a per-frame cell is written (see `append_frame_cell`).
enum class CellRule : std::uint8_t {
  LoopIndex,
  Frame,
  Time,
  Workload,  // empty for upscaling runs, and for null or 0
  Upscaler,  // empty unless upscaling, and for null or 0
  Quality,   // empty unless upscaling; shortest float
  Driver,    // empty for null or 0
  Power,     // one decimal place
  Real,      // shortest double
  Count,     // u32 decimal
};

// The rule decides which member pointer `frame_cell` follows: `nanoseconds` for Workload, Upscaler
// and Driver, `ratio` for Quality, `real` for Power and Real, `count` for Count. A column must set
// the pointer its rule uses; the others may stay null.
struct PerFrameColumn {
  std::string_view header;
  // Empty for a column that is written whatever the toggles say; otherwise the column comes and
  // goes with this score.
  std::optional<Score> tied_to;
  CellRule rule;
  NullableColumn<std::uint64_t> FrameTable::* nanoseconds = nullptr;
  NullableColumn<float> FrameTable::* ratio = nullptr;
  NullableColumn<double> MetricsTable::* real = nullptr;
  NullableColumn<std::uint32_t> MetricsTable::* count = nullptr;
};

// Columns of the per-frame file, in file order.
const std::array<PerFrameColumn, 22> kPerFrameColumns = {{
    {"Loop Index", {}, CellRule::LoopIndex},
    {"Frame", {}, CellRule::Frame},
    {"Benchmark Time (ns)", {}, CellRule::Time},
    {"Ray Tracing (ns)", {}, CellRule::Workload, &FrameTable::gpu_ray_tracing_ns},
    {"Acceleration Structure Build (ns)", {}, CellRule::Workload, &FrameTable::gpu_acceleration_structure_builds_ns},
    {"Rasterization (ns)", {}, CellRule::Workload, &FrameTable::gpu_rasterization_ns},
    {"Compute (ns)", {}, CellRule::Workload, &FrameTable::gpu_compute_ns},
    {"NRC (ns)", Score::Nrc, CellRule::Workload, &FrameTable::gpu_nrc_ns},
    {"Workgraphs (ns)", {}, CellRule::Workload, &FrameTable::gpu_workgraphs_ns},
    {"Upscaling Performance (ns)", Score::UpscalerPerformance, CellRule::Upscaler,
     &FrameTable::gpu_upscaler_performance_ns},
    {"Upscaler Image Quality 1 (FLIP)", Score::UpscalerImageQuality1, CellRule::Quality, nullptr, &FrameTable::flip},
    {"Upscaler Image Quality 2 (SSIM)", Score::UpscalerImageQuality2, CellRule::Quality, nullptr, &FrameTable::ssim},
    {"Driver (ns)", {}, CellRule::Driver, &FrameTable::cpu_driver_ns},
    {"Energy (W)", {}, CellRule::Power, nullptr, nullptr, &MetricsTable::board_power_w},
    {"Gpu Usage (%)", {}, CellRule::Real, nullptr, nullptr, &MetricsTable::gpu_usage_percent},
    {"Clock Speed (Mhz)", {}, CellRule::Count, nullptr, nullptr, nullptr, &MetricsTable::gpu_clock_mhz},
    {"Vram Clock Speed (Mhz)", {}, CellRule::Count, nullptr, nullptr, nullptr, &MetricsTable::vram_clock_mhz},
    {"Gpu Voltage (mV)", {}, CellRule::Count, nullptr, nullptr, nullptr, &MetricsTable::voltage_mv},
    {"Fan Speed (rpm)", {}, CellRule::Count, nullptr, nullptr, nullptr, &MetricsTable::fan_rpm},
    {"Fan Speed (%)", {}, CellRule::Count, nullptr, nullptr, nullptr, &MetricsTable::fan_percent},
    {"Edge Temperature (C)", {}, CellRule::Power, nullptr, nullptr, &MetricsTable::edge_temperature_c},
    {"Hot Spot Temperature (C)", {}, CellRule::Power, nullptr, nullptr, &MetricsTable::hotspot_temperature_c},
}};

bool column_present(const PerFrameColumn& column, const ScoreVisibility& visible) {
  return !column.tied_to || visible(*column.tied_to);
}

std::string non_zero_or_empty(const std::optional<std::uint64_t>& value) {
  return value && *value != 0 ? fmt::format("{}", *value) : std::string();
}

// Borrows the run, so it must not outlive it. `row` indexes the frame columns and `sample` the
// metrics columns, two tables with separate lengths.
struct FrameCellInput {
  const RunResults& run;
  std::uint64_t loop_index;
  std::size_t row;
  std::optional<std::size_t> sample;
  bool upscaling;
};

// Picks the source and format of a cell from the column's rule. A column shorter than the frame
// count is no error: a missing value gives an empty cell, except for frame number and benchmark
// time, which fall back to 0.
std::string frame_cell(const PerFrameColumn& column, const FrameCellInput& in) {
  const auto& frames = in.run.frames;
  const auto& metrics = in.run.metrics;
  switch (column.rule) {
    case CellRule::LoopIndex: return fmt::format("{}", in.loop_index);
    case CellRule::Frame: return fmt::format("{}", cell_at(frames.frame, in.row).value_or(0));
    case CellRule::Time: return fmt::format("{}", cell_at(frames.simulation_time_ns, in.row).value_or(0));
    case CellRule::Workload:
      // Left empty in an upscaling run even when the frame holds a time. The Upscaler rule does
      // the reverse, so the two groups are never filled on the same row.
      return in.upscaling ? std::string() : non_zero_or_empty(nullable_at(frames.*column.nanoseconds, in.row));
    case CellRule::Upscaler:
      return in.upscaling ? non_zero_or_empty(nullable_at(frames.*column.nanoseconds, in.row)) : std::string();
    case CellRule::Quality: {
      if (!in.upscaling) return {};
      const auto value = nullable_at(frames.*column.ratio, in.row);
      // The value is still a float here, so 0.1F gives "0.1". Widened to double first, it would
      // print the extra digits of its binary value.
      return value ? shortest_fixed_text(*value) : std::string();
    }
    case CellRule::Driver: return non_zero_or_empty(nullable_at(frames.*column.nanoseconds, in.row));
    case CellRule::Power:
    case CellRule::Real: {
      if (!in.sample) return {};
      const auto value = nullable_at(metrics.*column.real, *in.sample);
      if (!value) return {};
      // A reading of 61.25 becomes "61.2" under Power and stays "61.25" under Real.
      return column.rule == CellRule::Power ? one_decimal_text(*value) : shortest_fixed_text(*value);
    }
    case CellRule::Count: {
      if (!in.sample) return {};
      const auto value = nullable_at(metrics.*column.count, *in.sample);
      return value ? fmt::format("{}", *value) : std::string();
    }
  }
  return {};
}

// Cells of columns `first` to 22 (1-based) for one frame row.
void append_frame_cells(CsvRecord& record, const ScoreVisibility& visible, std::size_t first,
                        const FrameCellInput& in) {
  for (std::size_t i = first - 1; i < kPerFrameColumns.size(); ++i) {
    if (column_present(kPerFrameColumns[i], visible)) record.field(frame_cell(kPerFrameColumns[i], in));
  }
}

void append_frame_headers(CsvRecord& record, const ScoreVisibility& visible, std::size_t first) {
  for (std::size_t i = first - 1; i < kPerFrameColumns.size(); ++i) {
    if (column_present(kPerFrameColumns[i], visible)) record.field(kPerFrameColumns[i].header);
  }
}

template <class Visit>
void for_each_visible_score(const ScoreVisibility& visible, Visit&& visit) {
  for (std::size_t i = 0; i < kScoreCount; ++i) {
    const auto score = static_cast<Score>(i);
    if (visible(score)) visit(score);
  }
}

std::optional<std::uint32_t> score_of(const Scores& scores, Score score) {
  const auto found = scores.values.find(score);
  if (found == scores.values.end()) return std::nullopt;
  return found->second;
}

void log_completion(std::string_view text, std::chrono::steady_clock::time_point start) {
  if (!tavik_foundation::log::enabled(tavik_foundation::log::Level::Info, kLogTarget)) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  TAVIK_INFO(kLogTarget, "{}{}", text, tavik_global_time::duration_debug_text(elapsed));
}

// Indexed by the OsType number. One name too many fails to compile, but one too few leaves an
// empty text at the end, and a misplaced one shifts its neighbours.
constexpr std::array<std::string_view, orsane_highscore_api::kOsTypeCount> kOsDisplayNames = {
    "AIX",
    "AlmaLinux",
    "Alpaquita Linux",
    "Alpine Linux",
    "Amazon Linux AMI",
    "Android",
    "Arch Linux",
    "Artix Linux",
    "CentOS",
    "Debian",
    "DragonFly BSD",
    "Emscripten",
    "EndeavourOS",
    "Fedora",
    "FreeBSD",
    "Garuda Linux",
    "Gentoo Linux",
    "HardenedBSD",
    "illumos",
    "Kali Linux",
    "Linux",
    "Mabox",
    "Mac OS",
    "Manjaro",
    "Mariner",
    "MidnightBSD",
    "Linux Mint",
    "NetBSD",
    "NixOS",
    "OpenBSD",
    "OpenCloudOS",
    "EulerOS",
    "openSUSE",
    "Oracle Linux",
    "Pop!_OS",
    "Raspberry Pi OS",
    "Red Hat Linux",
    "Red Hat Enterprise Linux",
    "Redox",
    "Rocky Linux",
    "Solus",
    "SUSE Linux Enterprise Server",
    "Ubuntu",
    "Ultramarine Linux",
    "Void Linux",
    "Unknown",
    "Windows",
};

}  // namespace

bool is_upscaling_run(const orsane_highscore_api::ClientHighscoreData& record) {
  const auto kind = record.run_info.benchmark_kind();
  // A record with no kind counts as not upscaling. The comparison is by number, so kinds numbered
  // after Upscaling count as upscaling too.
  return kind && *kind >= orsane_highscore_api::BenchmarkKind::Upscaling;
}

// Headings of the combined layout: system cells, visible scores, then per-frame columns.
// `write_combined_csv` builds its rows from the same three groups, so their order must change in
// both places.
std::vector<std::string> results_header(const ScoreVisibility& visible) {
  std::vector<std::string> header(kRunColumnNames.begin(), kRunColumnNames.end());
  for_each_visible_score(visible, [&](Score score) { header.emplace_back(score_file_name(score)); });
  for (const PerFrameColumn& column : kPerFrameColumns) {
    if (column_present(column, visible)) header.emplace_back(column.header);
  }
  return header;
}

// Types 0 to 7 have a name; negative numbers and 8 or above give nothing. The sign is tested
// before the cast to size_t, which would turn -1 into a huge index.
std::optional<std::string_view> upscaler_type_name(std::int32_t type) {
  if (type < 0 || type >= static_cast<std::int32_t>(kUpscalerTypeNames.size())) return std::nullopt;
  return kUpscalerTypeNames[static_cast<std::size_t>(type)];
}

std::string_view score_file_name(Score score) { return kScoreFileNames.at(static_cast<std::size_t>(score)); }

// The base scores are visible without any toggle; the three upscaler scores need either of two
// toggles, and Nrc needs its own. An unregistered toggle reads as off.
bool score_visible(Score score) {
  switch (score) {
    case Score::RayTracing:
    case Score::AccelerationStructureBuilds:
    case Score::Rasterization:
    case Score::Compute:
    case Score::Workgraphs:
    case Score::Driver:
    case Score::Energy: return true;
    case Score::UpscalerImageQuality1:
    case Score::UpscalerImageQuality2:
    case Score::UpscalerPerformance:
      return bool_toggle_on(kUpscalingToggle) || bool_toggle_on(kUpscalingFallbackToggle);
    case Score::Nrc: break;
  }
  return bool_toggle_on(kNrcToggle);
}

ScoreVisibility ScoreVisibility::current() {
  ScoreVisibility result;
  for (std::size_t i = 0; i < kScoreCount; ++i) result.visible[i] = score_visible(static_cast<Score>(i));
  return result;
}

// Finds the last metrics sample taken at or before the frame's time, by binary search over stamps
// that must be non-decreasing. With stamps 100, 200 and 300, a frame at 250 has two stamps not
// after it, so the count is 2 and the index 1; a frame at 200 also gets 1, and one at 50 gets
// nothing. Among equal stamps the last one wins.
std::optional<std::size_t> metrics_sample_index(const RunResults& run, std::size_t frame_row) {
  const auto time = cell_at(run.frames.simulation_time_ns, frame_row);
  if (!time) return std::nullopt;
  const auto& stamps = run.metrics.simulation_time_ns;
  // A null stamp sorts as 0, which keeps the partition of a non-decreasing column.
  const auto after = std::partition_point(
      stamps.begin(), stamps.end(), [&](const std::optional<std::uint64_t>& t) { return t.value_or(0) <= *time; });
  const auto count = static_cast<std::size_t>(after - stamps.begin());
  // A count of 0 means the frame precedes the first sample. A null stamp took part in the search
  // as 0 but is no real time, so landing on one gives nothing too.
  if (count == 0 || !stamps[count - 1]) return std::nullopt;
  return count - 1;
}

std::string_view os_display_name(OsType type) { return kOsDisplayNames.at(static_cast<std::size_t>(type)); }

// `std::visit` compiles only while each alternative of the variant has an overload here, so a new
// kind of version needs its own text.
std::string os_version_text(const orsane_highscore_api::OsVersion& version) {
  using V = orsane_highscore_api::OsVersion;
  struct Text {
    std::string operator()(const V::Unknown&) const { return "Unknown"; }
    std::string operator()(const V::Semantic& v) const { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }
    std::string operator()(const V::Rolling& v) const {
      return v.label ? fmt::format("Rolling Release ({})", *v.label) : std::string("Rolling Release");
    }
    std::string operator()(const V::Custom& v) const { return v.text; }
  };
  return std::visit(Text{}, version.value);
}

// A missing Orsane version, driver version or backend leaves its cell at the default. The texts
// are unquoted here; quoting happens when `CsvRecord::field` writes them.
SystemCells system_cells_from_record(const orsane_highscore_api::ClientHighscoreData& record) {
  SystemCells cells;
  if (record.orsane_version) {
    cells.orsane_version = fmt::format("{}.{}", record.orsane_version->major, record.orsane_version->minor);
  }
  cells.system_name = record.system_info.host_name;
  cells.cpu = record.system_info.cpu_name.value_or("");
  cells.gpu = record.driver_info.device_name;
  cells.os_name = std::string(os_display_name(record.system_info.os_info.os_type));
  cells.os_version = os_version_text(record.system_info.os_info.version);
  if (const auto& v = record.driver_info.version)
    cells.gpu_driver_version = fmt::format("{}.{}.{}", v->major, v->minor, v->patch);
  if (record.rendering_backend) {
    cells.rendering_backend = std::string(orsane_highscore_api::rendering_backend_name(*record.rendering_backend));
  }
  return cells;
}

// Takes over the output. System cells may be left out for the per-frame and score layouts, but
// `write_combined_csv` asserts that they are there.
ResultCsvWriter::ResultCsvWriter(std::unique_ptr<Output> output, std::optional<SystemCells> system_cells)
    : output_(std::move(output)), system_cells_(std::move(system_cells)) {}

// The first call takes the visibility snapshot and asks for a header; later calls return the same
// snapshot and ask for none. A toggle switched between loops therefore cannot change the columns
// halfway through a file. As the header goes out once per writer, a writer must stay with one of
// the three layouts.
const ScoreVisibility& ResultCsvWriter::begin_file(bool& write_header) {
  write_header = !visibility_;
  if (!visibility_) visibility_ = ScoreVisibility::current();
  return *visibility_;
}

// `finish` empties the record builder, so one object serves the header and the rows. Write
// failures are reported through the flush at the end. A run without frames still writes the header
// on the first call.
std::expected<void, WriteError> write_per_frame_results(ResultCsvWriter& writer, std::uint64_t loop_index,
                                                        const RunResults& run, bool upscaling) {
  const auto start = std::chrono::steady_clock::now();
  bool write_header = false;
  const auto& visible = writer.begin_file(write_header);
  CsvRecord record;
  if (write_header) {
    append_frame_headers(record, visible, 1);
    writer.output_.write(record.finish());
  }
  for (std::size_t row = 0; row < run.frames.rows(); ++row) {
    append_frame_cells(record, visible, 1, {run, loop_index, row, metrics_sample_index(run, row), upscaling});
    writer.output_.write(record.finish());
  }
  if (auto flushed = writer.output_.flush(); !flushed) return flushed;
  log_completion("Written frametimes to disk in ", start);
  return {};
}

std::expected<void, WriteError> write_category_scores(ResultCsvWriter& writer, std::uint64_t loop_index,
                                                      const Scores& scores) {
  const auto start = std::chrono::steady_clock::now();
  bool write_header = false;
  const auto& visible = writer.begin_file(write_header);
  CsvRecord record;
  if (write_header) {
    record.field("Loop");
    for_each_visible_score(visible, [&](Score score) { record.field(score_file_name(score)); });
    writer.output_.write(record.finish());
  }
  record.field(fmt::format("{}", loop_index));
  // No data is not a score of 0: the cell stays empty, as in the combined file.
  for_each_visible_score(visible, [&](Score score) {
    const std::optional<std::uint32_t> value = score_of(scores, score);
    record.field(value ? fmt::format("{}", *value) : std::string());
  });
  writer.output_.write(record.finish());
  if (auto flushed = writer.output_.flush(); !flushed) return flushed;
  log_completion("Written category scores in ", start);
  return {};
}

// Repeats the system cells and the loop's scores in front of the frame cells, so a row can be read
// alone. Rows come from frames: a run without frames adds none, whatever its scores.
std::expected<void, WriteError> write_combined_csv(ResultCsvWriter& writer, std::uint64_t loop_index,
                                                   const RunResults& run, bool upscaling) {
  TAVIK_ASSERT(writer.system_cells_.has_value(), "the combined results need a writer with system cells");
  const auto start = std::chrono::steady_clock::now();
  bool write_header = false;
  const auto& visible = writer.begin_file(write_header);
  const auto& system = *writer.system_cells_;
  CsvRecord record;
  if (write_header) {
    for (const std::string& header : results_header(visible)) record.field(header);
    writer.output_.write(record.finish());
  }
  // The leading cells are the same on every row of the loop.
  CsvRecord leading;
  // Must stay in the order of `kRunColumnNames`, which supplies the headings.
  for (const auto* cell : {&system.orsane_version, &system.system_name, &system.cpu, &system.gpu, &system.os_name,
                           &system.os_version, &system.gpu_driver_version, &system.rendering_backend}) {
    leading.field(*cell);
  }
  for_each_visible_score(visible, [&](Score score) {
    const auto value = score_of(run.scores, score);
    leading.field(value ? fmt::format("{}", *value) : std::string());
  });
  const std::string prefix = leading.finish_without_terminator();
  for (std::size_t row = 0; row < run.frames.rows(); ++row) {
    // The prefix is already quoted and joined by commas; `field` would take it for one text and
    // quote it again. `raw_fields` appends it as it stands and marks the record as started, so the
    // next cell gets its comma.
    record.raw_fields(prefix);
    append_frame_cells(record, visible, 1, {run, loop_index, row, metrics_sample_index(run, row), upscaling});
    writer.output_.write(record.finish());
  }
  if (auto flushed = writer.output_.flush(); !flushed) return flushed;
  log_completion("Written combined results to disk in ", start);
  return {};
}

}  // namespace orsane_result_files
