/*
 * Turns a decoded record and its frame times into a kit of four tables and one document.
 * convert_legacy_run checks the variant, gets a FrameBreakdown from from_run_data, runs the four
 * table functions and adds their results to the kit. The "frames" table reads the summed
 * breakdown, the two scope tables walk the raw frame times again, and "metrics" reads the record's
 * samples. The table functions fill a struct of columns, with typed nulls where nothing was
 * recorded, and pass it to the data kit's builder, whose error comes back as a RunFileError.
 */
#include "orsane_datakit_legacy/convert.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <orsane_datakit/run_tables.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/profiler.hpp>

namespace orsane_datakit_legacy {
namespace {

using orsane_datakit::ColumnArray;
using orsane_datakit::Table;
using orsane_frame_bucketing::WorkloadCategory;
using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::FanSpeed;
using orsane_highscore_api::GpuFrametime;
using orsane_highscore_api::GpuMetrics;
using orsane_highscore_api::HighscoreFrametimes;

constexpr std::string_view kLogTarget = "orsane_datakit_legacy";

// Ties a profiler scope to a C++ block, so that an early return closes it as well. Copying is
// deleted because a copy would close the same handle a second time.
class Span {
 public:
  Span(tavik_profiler::ScopeId id, std::string_view name, std::string_view field, std::size_t value)
      : handle_(tavik_profiler::open_scope(id)) {
    TAVIK_DEBUG(kLogTarget, "{} {}={}", name, field, value);
  }
  ~Span() { tavik_profiler::close_scope(handle_); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

// The static id registers the scope once per call site, while the span opens on each call and
// lasts to the end of the enclosing block. Both variable names are fixed, so a block can hold one
// use.
#define ORSANE_LEGACY_SPAN(name, field, value)                                                              \
  static const tavik_profiler::ScopeId span_id_ = tavik_profiler::register_scope(name, __FILE__, __LINE__); \
  const Span span_(span_id_, name, field, value)

template <class T>
using Nullable = std::vector<std::optional<T>>;

// Gives nothing instead of a wrapped value when the time exceeds 64 bits, a little above
// 18'446'744'073 seconds. For example, {2, 5} becomes 2'000'000'005.
std::optional<std::uint64_t> whole_nanos(orsane_highscore_api::Duration d) {
  std::uint64_t nanos = 0;
  if (__builtin_mul_overflow(d.secs, std::uint64_t{1'000'000'000}, &nanos)) return std::nullopt;
  if (__builtin_add_overflow(nanos, std::uint64_t{d.nanos}, &nanos)) return std::nullopt;
  return nanos;
}

// Upscaling and the four upscaling demos: every variant after NRC.
bool is_upscaling(BenchmarkKind variant) {
  // Compares enum positions, so a variant added after Upscaling counts as upscaling without a
  // change here, and one added before it does not.
  return static_cast<std::uint8_t>(variant) >= static_cast<std::uint8_t>(BenchmarkKind::Upscaling);
}

// The optionals are all empty, yet T still fixes the column's value type and `rows` its length.
template <class T>
ColumnArray nulls(std::size_t rows) {
  return ColumnArray::from_optional(Nullable<T>(rows));
}

// Goes through the same dictionary call as the filled scope names in gpu_scopes_table, so an empty
// text column is built the same way as a filled one.
ColumnArray null_texts(std::size_t rows) { return ColumnArray::dictionary_from(Nullable<std::string>(rows)); }

// The data kit's message becomes the first entry of a new error chain, on which a caller can still
// put context.
std::expected<Table, RunFileError> built(std::expected<Table, orsane_datakit::DatakitError> table) {
  if (!table) return std::unexpected(RunFileError(table.error().message()));
  return std::move(*table);
}

// A per-frame time column from a category's list: all null when the category
// took no time, else each frame's whole nanoseconds where known.
ColumnArray frame_time_values(const std::vector<orsane_highscore_api::Duration>& per_frame,
                              orsane_highscore_api::Duration total, std::size_t frames) {
  // Frames past the end of the list keep their null, as does a time that whole_nanos cannot
  // express.
  Nullable<std::uint64_t> values(frames);
  // The total decides for the whole column, not the single frames. With a nonzero total, a frame
  // that took no time is written as 0, so 1000, 0 and 3000 ns stay three values.
  if (total != orsane_highscore_api::Duration{}) {
    for (std::size_t i = 0; i < frames && i < per_frame.size(); ++i) values[i] = whole_nanos(per_frame[i]);
  }
  return ColumnArray::from_optional(values);
}

// Unlike the times, a column of zeros stays zeros here; null marks just the frames beyond the end
// of the list.
ColumnArray frame_ratio_values(const std::vector<float>& values, std::size_t frames) {
  Nullable<float> column(frames);
  for (std::size_t i = 0; i < frames && i < values.size(); ++i) column[i] = values[i];
  return ColumnArray::from_optional(column);
}

// The GPU time columns of "frames", in column order.
constexpr std::array<WorkloadCategory, orsane_datakit::kFrameGpuColumns> kGpuColumnCategories = {
    WorkloadCategory::Raytracing,    WorkloadCategory::AccelerationStructureBuilds,
    WorkloadCategory::Rasterization, WorkloadCategory::Compute,
    WorkloadCategory::Workgraphs,    WorkloadCategory::Nrc,
    WorkloadCategory::Upscaling,
};

// `field` is a pointer to a member of GpuMetrics, so one loop serves the plain readings. T is
// named by the caller and sets the column type; the member has to convert to an optional of it.
template <class T, class Field>
ColumnArray sample_field(std::span<const GpuMetrics> samples, Field field) {
  Nullable<T> values;
  values.reserve(samples.size());
  for (const GpuMetrics& sample : samples) values.push_back(sample.*field);
  return ColumnArray::from_optional(values);
}

// Called once per unit, so a sample fills at most one of the two fan columns. A reading of 1200 in
// Rpm gives 1200 in fan_rpm and null in fan_percent; a sample without a reading is null in both.
ColumnArray fan_speed(std::span<const GpuMetrics> samples, FanSpeed::Unit unit) {
  Nullable<std::uint32_t> values;
  values.reserve(samples.size());
  for (const GpuMetrics& sample : samples) {
    if (sample.fan_speed && sample.fan_speed->unit == unit) {
      values.emplace_back(sample.fan_speed->value);
    } else {
      values.emplace_back();
    }
  }
  return ColumnArray::from_optional(values);
}

// Borrows from the frame times, so sorting moves two pointers and copies no names. Valid while the
// frame times stay unchanged.
struct Occurrence {
  const std::string* name;
  const GpuFrametime* time;
};

}  // namespace

std::expected<Table, RunFileError> frames_table(const FrameBreakdown& breakdown, BenchmarkKind variant) {
  const std::size_t frames = breakdown.number_of_frames;
  ORSANE_LEGACY_SPAN("frames_table", "frames", frames);

  // Rows are numbered from 0. The cast loses nothing because number_of_frames is itself 32 bits
  // wide.
  std::vector<std::uint32_t> frame_numbers(frames);
  for (std::size_t i = 0; i < frames; ++i) frame_numbers[i] = static_cast<std::uint32_t>(i);
  orsane_datakit::FrameTimingColumns columns;
  columns.frame = ColumnArray(std::move(frame_numbers));
  columns.simulation_time_ns = nulls<std::uint64_t>(frames);
  for (std::size_t c = 0; c < kGpuColumnCategories.size(); ++c) {
    const WorkloadCategory category = kGpuColumnCategories[c];
    const CategoryFrameTimes& times = breakdown.category(category);
    // Scopes may fall into the upscaling category in other variants too; their times must not show
    // up in this column.
    const bool skipped = category == WorkloadCategory::Upscaling && !is_upscaling(variant);
    // A zero total makes frame_time_values return an all-null column, so the skipped case needs no
    // path of its own.
    const orsane_highscore_api::Duration total = skipped ? orsane_highscore_api::Duration{} : times.total;
    columns.gpu_ns[c] = frame_time_values(times.per_frame, total, frames);
  }
  // Of the CPU categories, "frames" takes the driver's; the other one's values reach the kit
  // through cpu_scopes_table.
  const CpuFrameTimes& driver =
      breakdown.cpu[static_cast<std::size_t>(orsane_highscore_api::CpuProfileCategory::DriverApiCall)];
  columns.cpu_driver_ns = frame_time_values(driver.per_frame, driver.total, frames);
  columns.flip = frame_ratio_values(breakdown.flip, frames);
  columns.ssim = frame_ratio_values(breakdown.ssim, frames);
  return built(orsane_datakit::frame_timings_table(std::move(columns)));
}

std::expected<Table, RunFileError> metrics_table(std::span<const GpuMetrics> samples) {
  ORSANE_LEGACY_SPAN("metrics_table", "samples", samples.size());

  std::vector<std::uint64_t> sample_times;
  sample_times.reserve(samples.size());
  for (const GpuMetrics& sample : samples) {
    // Read inside the loop so that front() is not called on an empty span; no samples simply give
    // a table without rows.
    const auto& first = samples.front().timestamp.duration;
    const auto& now = sample.timestamp.duration;
    // The subtraction below is unsigned and would wrap for an earlier time. Samples are compared
    // with the first one, not with their neighbours, so a later step backwards passes as long as
    // it stays at or after the first.
    if (now.secs < first.secs || (now.secs == first.secs && now.nanos < first.nanos)) {
      return std::unexpected(RunFileError(std::string(kMetricsBeforeFirst)));
    }
    orsane_highscore_api::Duration elapsed{now.secs - first.secs, 0};
    if (now.nanos >= first.nanos) {
      elapsed.nanos = now.nanos - first.nanos;
    } else {
      // Borrows one second. From {10, 900'000'000} to {12, 100'000'000} the seconds go from 2 to 1
      // and the nanoseconds become 200'000'000. The check above guarantees at least one second to
      // borrow, since smaller nanoseconds passed it with larger seconds.
      elapsed.secs -= 1;
      elapsed.nanos = now.nanos + 1'000'000'000 - first.nanos;
    }
    const auto nanos = whole_nanos(elapsed);
    if (!nanos) return std::unexpected(RunFileError("A metrics sample time does not fit 64-bit nanoseconds"));
    sample_times.push_back(*nanos);
  }

  orsane_datakit::MetricsColumns columns;
  columns.simulation_time_ns = nulls<std::uint64_t>(samples.size());
  columns.sample_time_ns = ColumnArray(std::move(sample_times));
  columns.gpu_usage_percent = sample_field<double>(samples, &GpuMetrics::usage_percentage);
  columns.gpu_clock_mhz = sample_field<std::uint32_t>(samples, &GpuMetrics::clock_speed_in_mhz);
  columns.vram_clock_mhz = sample_field<std::uint32_t>(samples, &GpuMetrics::vram_clock_speed_in_mhz);
  columns.gpu_power_w = sample_field<double>(samples, &GpuMetrics::power_usage_in_w);
  columns.board_power_w = sample_field<double>(samples, &GpuMetrics::board_power_usage_in_w);
  columns.gpu_energy_j = sample_field<double>(samples, &GpuMetrics::total_energy_consumption_in_j);
  columns.soc_power_w = sample_field<double>(samples, &GpuMetrics::soc_power_usage_in_w);
  columns.soc_energy_j = sample_field<double>(samples, &GpuMetrics::soc_total_energy_consumption_in_j);
  columns.voltage_mv = sample_field<std::uint32_t>(samples, &GpuMetrics::voltage_in_mv);
  columns.vram_usage_mib = sample_field<std::uint32_t>(samples, &GpuMetrics::vram_usage_in_mb);
  columns.fan_rpm = fan_speed(samples, FanSpeed::Unit::Rpm);
  columns.fan_percent = fan_speed(samples, FanSpeed::Unit::Percent);
  columns.edge_temperature_c = sample_field<double>(samples, &GpuMetrics::edge_temperature_in_c);
  columns.hotspot_temperature_c = sample_field<double>(samples, &GpuMetrics::hotspot_temperature_in_c);
  return built(orsane_datakit::metrics_table(std::move(columns)));
}

std::expected<Table, RunFileError> gpu_scopes_table(const HighscoreFrametimes& frametimes) {
  // The longest result list sets the count, not number_of_frames, so scopes are still listed when
  // that number is zero.
  std::size_t frames = 0;
  for (const auto& scope : frametimes.gpu_results_per_frame) frames = std::max(frames, scope.results.size());

  std::vector<std::uint32_t> frame_column;
  Nullable<std::string> names;
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> lengths;
  std::vector<Occurrence> occurrences;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    occurrences.clear();
    for (const auto& scope : frametimes.gpu_results_per_frame) {
      // A scope can have a shorter list than the others, or a null entry for a frame; both mean no
      // rows from it here.
      if (frame >= scope.results.size() || !scope.results[frame]) continue;
      for (const GpuFrametime& time : *scope.results[frame]) occurrences.push_back({&scope.name, &time});
    }
    // Occurrences were gathered scope by scope, so equal starts keep the order of the scopes.
    // Starts of 40 and 20 ns within one frame come out as 20, then 40.
    std::stable_sort(occurrences.begin(), occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
      return std::pair(a.time->start.secs, a.time->start.nanos) < std::pair(b.time->start.secs, b.time->start.nanos);
    });
    // Guards the narrowing cast below. Frames without occurrences write no row and therefore do
    // not fail.
    if (!occurrences.empty() && frame > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(RunFileError(fmt::format("frame {} does not fit 32 bits", frame)));
    }
    for (const Occurrence& occurrence : occurrences) {
      const auto start = whole_nanos(occurrence.time->start);
      // The start column holds plain values without nulls, so a start that does not fit fails the
      // table, where frames_table would write a null.
      if (!start) return std::unexpected(RunFileError("a GPU scope start does not fit 64-bit nanoseconds"));
      frame_column.push_back(static_cast<std::uint32_t>(frame));
      names.emplace_back(*occurrence.name);
      starts.push_back(*start);
      lengths.push_back(occurrence.time->len);
    }
  }
  // Taken before frame_column is moved away, because the null columns need the same length.
  const std::size_t rows = frame_column.size();
  // The row count is known only now, so this span covers building the columns and not the
  // collecting and sorting above.
  ORSANE_LEGACY_SPAN("gpu_scopes_table", "rows", rows);

  orsane_datakit::GpuScopeColumns columns;
  columns.frame = ColumnArray(std::move(frame_column));
  columns.queue = null_texts(rows);
  columns.command_buffer = nulls<std::uint32_t>(rows);
  columns.cpu_submit_ns = nulls<std::int64_t>(rows);
  columns.gpu_submit_ns = nulls<std::uint64_t>(rows);
  columns.name = ColumnArray::dictionary_from(names);
  columns.start_ns = ColumnArray(std::move(starts));
  columns.len_ns = ColumnArray(std::move(lengths));
  return built(orsane_datakit::gpu_scopes_table(std::move(columns)));
}

// Within a frame, rows follow the order of categories, then scopes, then values. Values {100},
// {150, 50}, {300} of one scope give (0, 100), (1, 150), (1, 50), (2, 300). Thread, name and start
// stay null, so rows of different scopes cannot be told apart.
std::expected<Table, RunFileError> cpu_scopes_table(const HighscoreFrametimes& frametimes) {
  std::size_t frames = 0;
  for (const auto& [category, scopes] : frametimes.cpu_results_per_frame) {
    for (const auto& scope : scopes) frames = std::max(frames, scope.results.size());
  }
  std::vector<std::uint32_t> frame_column;
  std::vector<std::uint64_t> lengths;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (const auto& [category, scopes] : frametimes.cpu_results_per_frame) {
      for (const auto& scope : scopes) {
        if (frame >= scope.results.size()) continue;
        if (!scope.results[frame].empty() && frame > std::numeric_limits<std::uint32_t>::max()) {
          return std::unexpected(RunFileError(fmt::format("frame {} does not fit 32 bits", frame)));
        }
        for (const std::uint32_t value : scope.results[frame]) {
          frame_column.push_back(static_cast<std::uint32_t>(frame));
          lengths.push_back(value);
        }
      }
    }
  }
  const std::size_t rows = frame_column.size();
  ORSANE_LEGACY_SPAN("cpu_scopes_table", "rows", rows);

  orsane_datakit::CpuScopeColumns columns;
  columns.frame = ColumnArray(std::move(frame_column));
  columns.thread = null_texts(rows);
  columns.name = null_texts(rows);
  columns.start_ns = nulls<std::int64_t>(rows);
  columns.len_ns = ColumnArray(std::move(lengths));
  return built(orsane_datakit::cpu_scopes_table(std::move(columns)));
}

std::expected<orsane_datakit::Datakit, RunFileError> convert_legacy_run(
    const orsane_highscore_api::ClientHighscoreData& record, const HighscoreFrametimes& frametimes) {
  const std::optional<BenchmarkKind> variant = record.run_info.benchmark_kind();
  if (!variant) return std::unexpected(RunFileError("the run record names no benchmark variant"));

  orsane_frame_bucketing::PassNameInterner interner;
  // Gives each scope name a key up front, so from_run_data meets names the interner already knows.
  for (const auto& scope : frametimes.gpu_results_per_frame) {
    const std::optional<std::uint32_t> key = interner.get_or_intern(scope.name);
    TAVIK_ASSERT(key.has_value(), "the scope-name interner is full");
  }
  // Without a derived result the breakdown keeps its default of zero frames: "frames" then has no
  // rows, and the other three tables are still built from the raw data.
  FrameBreakdown breakdown;
  if (auto derived = from_run_data(frametimes, interner)) breakdown = std::move(*derived);

  orsane_datakit::Datakit kit;
  // Lets `samples` refer to an empty list when the record has no metrics; it has to outlive that
  // reference.
  const std::vector<GpuMetrics> no_samples;
  const std::vector<GpuMetrics>& samples = record.metrics ? record.metrics->metrics : no_samples;
  // The four are built before the first is checked, so with several failures the one earliest in
  // this list is returned.
  std::expected<Table, RunFileError> tables[] = {frames_table(breakdown, *variant), metrics_table(samples),
                                                 gpu_scopes_table(frametimes), cpu_scopes_table(frametimes)};
  for (auto& table : tables) {
    if (!table) return std::unexpected(std::move(table.error()));
    if (auto added = kit.add_table(std::move(*table)); !added) {
      return std::unexpected(RunFileError(added.error().message()));
    }
  }
  // A failure here reads as kSerializeClientData followed by the kit's own message, unlike the
  // table errors, which carry no context.
  if (auto inserted = kit.insert_document(kClientDataDocument, record.to_json()); !inserted) {
    return std::unexpected(RunFileError(inserted.error().message()).context(std::string(kSerializeClientData)));
  }
  return kit;
}

}  // namespace orsane_datakit_legacy

#undef ORSANE_LEGACY_SPAN
