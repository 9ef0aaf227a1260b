/*
 * Gathers a benchmark run's measurements frame by frame into column builders and at the end turns
 * them into four tables. CPU frame data, driver timings and GPU results arrive through separate
 * calls, and each kind counts its frames on its own, so each call must be made once per frame for
 * the rows to line up. GPU records are first sorted by workload category; the sorted lists feed
 * the warnings about unexpected passes and the per-category totals, while the scope rows are
 * written from the records themselves. A measurement that was not taken becomes null, which keeps
 * it apart from a measured zero. Building the tables moves the builders out and so ends the
 * collection.
 */
#include "orsane_benchmark/collected_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <orsane_result_files/profiling_scopes.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include "durations.hpp"

namespace orsane_benchmark {
namespace {

using orsane_frame_bucketing::WorkloadCategory;

// The category of each per-category column of "frames", in column order.
constexpr std::array<WorkloadCategory, orsane_datakit::kFrameGpuColumns> kColumnCategories = {
    WorkloadCategory::Raytracing,    WorkloadCategory::AccelerationStructureBuilds,
    WorkloadCategory::Rasterization, WorkloadCategory::Compute,
    WorkloadCategory::Workgraphs,    WorkloadCategory::Nrc,
    WorkloadCategory::Upscaling,
};
// Index of Upscaling in kColumnCategories. The two must change together, or the upscaling switch
// would blank another category's column.
constexpr std::size_t kUpscalerColumn = 6;

using durations::add;
using durations::before;
using durations::elapsed;

// Clamps at the largest signed value, since a plain cast of a larger count would come out
// negative.
std::int64_t to_signed_nanoseconds(const Duration& d) {
  const std::uint64_t ns = to_nanoseconds(d);
  return ns > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(ns);
}

// `["a", "b"]`
std::string debug_list(const std::vector<std::string_view>& names) {
  // Names are quoted but not escaped, and an empty list gives "[]".
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    text += names[i];
    text += '"';
  }
  text += ']';
  return text;
}

// The call sites of `log_once`.
constexpr int kWorkGraphRunSite = 0;
// The site is part of the key in log_once, so the same text from two sites is logged once for
// each.
constexpr int kOtherRunSite = 1;

// Logs `text` at error level the first time this site meets it in the process.
void log_once(int site, std::string text) {
  // One set for the whole process, shared by all collectors and kept until exit. It gains an entry
  // for each distinct text, so a text holding a changing number would be logged again each time.
  static std::mutex mutex;
  static std::set<std::pair<int, std::string>> logged;
  {
    const std::lock_guard lock(mutex);
    // The insertion is also the test: it reports false when the pair was already there. Test and
    // insert share one lock, so two threads with the same text cannot both go on to log it.
    if (!logged.emplace(site, text).second) return;
  }
  TAVIK_ERROR(kLogTarget, "{}", text);
}

}  // namespace

// Saturates instead of wrapping. The test is rearranged into a division so that it cannot overflow
// itself: 18446744073 s with 709551615 ns is exactly the largest 64-bit value and passes, while
// one nanosecond more lowers the quotient to 18446744072 and returns the maximum.
std::uint64_t to_nanoseconds(const Duration& duration) {
  if (duration.secs > (std::numeric_limits<std::uint64_t>::max() - duration.nanos) / durations::kNanosPerSecond) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return duration.secs * durations::kNanosPerSecond + duration.nanos;
}

// The result is keyed by name ids of this registry, so it must be used with the same registry in
// add_gpu_results. Ids from another one would find the wrong categories.
CategorisationCache make_categorisation(const WorkloadBucketing& bucketing) {
  TAVIK_ASSERT(bucketing.names != nullptr, "the workload bucketing has no name registry");
  return orsane_frame_bucketing::categorize(*bucketing.names);
}

// Reserves room for kInitialRows in the columns up front, so that appends during the run seldom
// have to reallocate. It is a starting size and not a limit.
CollectedBenchmarkData::CollectedBenchmarkData() {
  frame_times.reserve(kInitialRows);
  const auto reserve = [](auto&... builders) { (builders.reserve(kInitialRows), ...); };
  reserve(frames.frame, frames.simulation_time_ns, frames.cpu_driver_ns, frames.flip, frames.ssim);
  for (auto& column : frames.gpu_ns) column.reserve(kInitialRows);
  reserve(gpu_scopes.frame, gpu_scopes.queue, gpu_scopes.command_buffer, gpu_scopes.cpu_submit_ns,
          gpu_scopes.gpu_submit_ns, gpu_scopes.name, gpu_scopes.start_ns, gpu_scopes.len_ns);
  reserve(cpu_scopes.frame, cpu_scopes.thread, cpu_scopes.name, cpu_scopes.start_ns, cpu_scopes.len_ns);
  reserve(metrics.simulation_time_ns, metrics.sample_time_ns, metrics.gpu_usage_percent, metrics.gpu_clock_mhz,
          metrics.vram_clock_mhz, metrics.gpu_power_w, metrics.board_power_w, metrics.gpu_energy_j, metrics.soc_power_w,
          metrics.soc_energy_j, metrics.voltage_mv, metrics.vram_usage_mib, metrics.fan_rpm, metrics.fan_percent,
          metrics.edge_temperature_c, metrics.hotspot_temperature_c);
}

// Adds one row to the frame table and, when a sample is given, one to the metrics table. A frame
// without a sample still gets its frame row, so the metrics table can be shorter than the frame
// table.
void CollectedBenchmarkData::record_frame(std::uint64_t sequence_time_ns, Duration frame_time,
                                          const orsane_highscore_api::GpuMetrics* metrics_sample) {
  // The size is read before the append, so frames are numbered from 0.
  frames.frame.append(static_cast<std::uint32_t>(frames.frame.size()));
  frames.simulation_time_ns.append(sequence_time_ns);
  // With image quality on, these two columns are left to append_image_quality. Filling them here
  // as well would give the frame two rows.
  if (!image_quality) {
    frames.flip.append(std::nullopt);
    frames.ssim.append(std::nullopt);
  }
  frame_times.push_back(frame_time);
  if (metrics_sample == nullptr) return;
  const Duration taken = metrics_sample->timestamp.duration;
  // The first sample sets the zero point for the later ones: samples taken at 5.2 s and 5.7 s are
  // stored as 0 and 500000000 ns.
  if (!first_sample_time) first_sample_time = taken;
  const std::uint64_t since_first =
      before(taken, *first_sample_time) ? 0 : to_nanoseconds(elapsed(*first_sample_time, taken));
  orsane_datakit::append_metrics_row(metrics, sequence_time_ns, since_first, *metrics_sample);
  metrics_samples.push_back(*metrics_sample);
}

// Call once per frame, and only when image_quality is set; otherwise record_frame has already
// written nulls for the frame and the columns grow out of step.
void CollectedBenchmarkData::append_image_quality(float flip, float ssim) {
  frames.flip.append(flip);
  frames.ssim.append(ssim);
}

// Writes one scope row per timing and one total for the frame. Timings of 300 and 500 ns give two
// rows starting at 0 and a cpu_driver_ns of 800.
void CollectedBenchmarkData::add_cpu_driver_timings(std::span<const std::uint32_t> durations_ns) {
  // Advances for an empty list too, so a frame without timings still uses up its number.
  const std::uint32_t frame = marker_frame++;
  // Stays empty until a timing arrives, so a frame without timings gets null while timings of 0 ns
  // give a total of 0.
  std::optional<Duration> total;
  for (const std::uint32_t duration : durations_ns) {
    cpu_scopes.frame.append(frame);
    cpu_scopes.thread.append(std::nullopt);
    cpu_scopes.name.append(std::nullopt);
    cpu_scopes.start_ns.append(0);
    cpu_scopes.len_ns.append(duration);
    total = add(total.value_or(Duration{}), durations::from_nanoseconds(duration));
  }
  frames.cpu_driver_ns.append(total ? std::optional<std::uint64_t>(to_nanoseconds(*total)) : std::nullopt);
}

// Call once per frame, even without records, because each call takes a frame number and adds a row
// to the category columns. The sorted lists point into records, which must therefore stay
// unchanged until the totals are written.
void CollectedBenchmarkData::add_gpu_results(RenderMode mode, const WorkloadBucketing& bucketing,
                                             CategorisationCache& cache, std::span<const GpuTimingRecord> records) {
  TAVIK_ASSERT(bucketing.names != nullptr, "the workload bucketing has no name registry");
  const ScopesByCategory lists = sort_by_category(*bucketing.names, cache, records);
  warn_of_passes_outside_mode(mode, *bucketing.names, lists);
  append_scope_rows(*bucketing.names, records);
  append_category_totals(lists);
}

CollectedBenchmarkData::ScopesByCategory CollectedBenchmarkData::sort_by_category(
    const orsane_frame_bucketing::PassNameInterner& names, CategorisationCache& cache,
    std::span<const GpuTimingRecord> records) {
  ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kBenchmark[0]);
  ScopesByCategory lists;
  for (const GpuTimingRecord& record : records) {
    for (const GpuScopeTiming& scope : record.scopes) {
      // The cache is filled as new names turn up, so a name is classified on its first sighting
      // and looked up afterwards.
      auto found = cache.find(scope.name);
      if (found == cache.end()) {
        found =
            cache.emplace(scope.name, orsane_frame_bucketing::categorize_by_workload(names, scope.name, cache)).first;
      }
      // A pass can belong to several categories and then enters each of their lists, so the
      // category totals of a frame can add up to more than its GPU time.
      for (const WorkloadCategory category : *found->second) {
        TAVIK_ASSERT(static_cast<std::uint8_t>(category) != 5, "a pass was sorted into workload category 5");
        lists[orsane_frame_bucketing::workload_index(category)].push_back(&scope);
      }
    }
  }
  return lists;
}

void CollectedBenchmarkData::warn_of_passes_outside_mode(RenderMode mode,
                                                         const orsane_frame_bucketing::PassNameInterner& names,
                                                         const ScopesByCategory& lists) {
  const auto list_of = [&](WorkloadCategory category) -> const auto& {
    return lists[orsane_frame_bucketing::workload_index(category)];
  };
  // An id without a name shows as "" here; append_scope_rows, which runs next, stops on it.
  const auto scope_names = [&](WorkloadCategory category) {
    std::vector<std::string_view> list;
    for (const GpuScopeTiming* scope : list_of(category)) {
      list.push_back(names.resolve(scope->name).value_or(std::string_view{}));
    }
    return debug_list(list);
  };
  // Work graph runs are checked for raytracing and rasterization passes, other runs for work graph
  // passes. The finding is only logged, and the passes still count in rows and totals. The pass
  // names are part of the text, so a frame with a different list logs again.
  if (mode == RenderMode::WorkGraph) {
    for (const auto& [category, label] : {std::pair(WorkloadCategory::Raytracing, "Raytracing"),
                                          std::pair(WorkloadCategory::Rasterization, "Rasterization")}) {
      if (list_of(category).empty()) continue;
      log_once(kWorkGraphRunSite, fmt::format("{} passes ({}) were found during a workgraph benchmark run!", label,
                                              scope_names(category)));
    }
  } else if (!list_of(WorkloadCategory::Workgraphs).empty()) {
    log_once(kOtherRunSite, fmt::format("Workgraph passes ({}) were found during a non-workgraph benchmark run!",
                                        scope_names(WorkloadCategory::Workgraphs)));
  }
}

void CollectedBenchmarkData::append_scope_rows(const orsane_frame_bucketing::PassNameInterner& names,
                                               std::span<const GpuTimingRecord> records) {
  const std::uint32_t frame = gpu_frame++;
  for (std::size_t index = 0; index < records.size(); ++index) {
    const GpuTimingRecord& record = records[index];
    for (const GpuScopeTiming& scope : record.scopes) {
      const std::optional<std::string_view> name = names.resolve(scope.name);
      TAVIK_ASSERT(name.has_value(), "GPU scope name {} is not in the profiler's name registry", scope.name);
      gpu_scopes.frame.append(frame);
      gpu_scopes.queue.append(record.queue);
      // The record's position within this call, so numbering restarts at 0 for the next frame.
      gpu_scopes.command_buffer.append(static_cast<std::uint32_t>(index));
      gpu_scopes.cpu_submit_ns.append(to_signed_nanoseconds(record.cpu_submit_time));
      gpu_scopes.gpu_submit_ns.append(to_nanoseconds(record.gpu_submit_time));
      gpu_scopes.name.append(*name);
      gpu_scopes.start_ns.append(to_nanoseconds(scope.start));
      gpu_scopes.len_ns.append(to_nanoseconds(elapsed(scope.start, scope.end)));
    }
  }
}

void CollectedBenchmarkData::append_category_totals(const ScopesByCategory& lists) {
  for (std::size_t column = 0; column < kColumnCategories.size(); ++column) {
    const auto& list = lists[orsane_frame_bucketing::workload_index(kColumnCategories[column])];
    // Null means that no pass ran or, for the upscaler column, that upscaling is off, even if
    // passes were sorted there. The row is still appended to keep the columns equally long.
    if ((column == kUpscalerColumn && !upscaling) || list.empty()) {
      frames.gpu_ns[column].append(std::nullopt);
      continue;
    }
    Duration sum;
    // Lengths are summed without regard to overlap: scopes from 10 to 30 ns and 20 to 50 ns give
    // 50, although together they span 40.
    for (const GpuScopeTiming* scope : list) sum = add(sum, elapsed(scope->start, scope->end));
    frames.gpu_ns[column].append(to_nanoseconds(sum));
  }
}

// The first table that fails returns its error and the later ones are not built. The builders are
// moved from along the way, so the collector cannot be used for a second attempt.
std::expected<TableSources, orsane_datakit::DatakitError> CollectedBenchmarkData::into_table_sources() && {
  auto frame_columns = orsane_datakit::frame_table_from_run(std::move(frames));
  if (!frame_columns) return std::unexpected(frame_columns.error());
  auto metric_columns = orsane_datakit::metrics_table_from_run(std::move(metrics));
  if (!metric_columns) return std::unexpected(metric_columns.error());
  auto gpu_columns = orsane_datakit::gpu_scopes_table_from_run(std::move(gpu_scopes));
  if (!gpu_columns) return std::unexpected(gpu_columns.error());
  auto cpu_columns = orsane_datakit::cpu_scopes_table_from_run(std::move(cpu_scopes));
  if (!cpu_columns) return std::unexpected(cpu_columns.error());
  return TableSources{std::move(*frame_columns), std::move(*metric_columns), std::move(*gpu_columns),
                      std::move(*cpu_columns)};
}

}  // namespace orsane_benchmark
