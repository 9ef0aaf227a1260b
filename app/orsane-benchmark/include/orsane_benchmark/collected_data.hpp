#pragma once
// Everything one benchmark run measures while it runs: the CPU frame times and
// the builders of its four tables ("frames", "gpu_scopes", "cpu_scopes",
// "metrics"), filled row by row on the render thread. Each frame's GPU scope
// durations arrive some updates after the frame was recorded and are sorted
// into workload categories as they arrive (`add_gpu_results`), which fills the
// "gpu_scopes" rows and the per-category columns of "frames". At the end of
// the run the builders become the run record's table sources
// (`into_table_sources`).
//
// Usage (render thread):
//   CollectedBenchmarkData data;
//   data.image_quality = false; data.upscaling = false;
//   data.record_frame(sequence_time_ns, frame_time, metrics_sample);   // once per recorded frame
//   data.add_gpu_results(RenderMode::Inline, bucketing, cache, records); // once per recorded frame, later
//   data.add_cpu_driver_timings(durations_ns);                          // once per marker collection
//   auto sources = std::move(data).into_table_sources();

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <orsane_datakit/run_tables.hpp>
#include <orsane_frame_bucketing/bucketing.hpp>
#include <orsane_highscore_api/gpu_metrics.hpp>
#include <orsane_highscore_api/graphics_settings.hpp>
#include <orsane_highscore_api/record_json.hpp>

#include "orsane_benchmark/error_report.hpp"

namespace orsane_benchmark {

using Duration = orsane_highscore_api::record_json::Duration;
using orsane_highscore_api::RenderMode;

// Nanoseconds of a duration, saturated at the largest u64.
std::uint64_t to_nanoseconds(const Duration& duration);

// One timed GPU scope: start and end on the GPU clock, and the key of its name
// in the profiler's scope-name registry.
struct GpuScopeTiming {
  Duration start;
  Duration end;
  std::uint32_t name = 0;
};

// The timings of one command buffer of a frame.
struct GpuTimingRecord {
  std::span<const GpuScopeTiming> scopes;
  Duration gpu_submit_time;
  Duration cpu_submit_time;
  std::string_view queue;
};

// The profiler's scope-name registry and the bucket tables, shared by the run.
struct WorkloadBucketing {
  std::shared_ptr<orsane_frame_bucketing::PassNameInterner> names;
};

// The categories of each scope name, made once at the start of a run
// (`make_categorisation`) and extended with every name met later.
using CategorisationCache = orsane_frame_bucketing::WorkloadMap;
CategorisationCache make_categorisation(const WorkloadBucketing& bucketing);

// The four table sources of a finished run, in the order frames, metrics,
// GPU scopes, CPU scopes.
using TableSources = orsane_datakit::RunTables;

class CollectedBenchmarkData {
 public:
  // Capacity reserved in every column before the first growth.
  static constexpr std::size_t kInitialRows = 1024;

  CollectedBenchmarkData();

  // Appends the frame's row (its number and the sequence time), its CPU frame
  // time, and a metrics row when a sample is given, the sample itself kept
  // for the run record. Unless the run measures image quality, the row's
  // "flip" and "ssim" are null.
  void record_frame(std::uint64_t sequence_time_ns, Duration frame_time,
                    const orsane_highscore_api::GpuMetrics* metrics_sample);

  // The next "flip" and "ssim" values of the frame table.
  void append_image_quality(float flip, float ssim);
  // Number of "flip" entries so far, values and nulls.
  std::size_t image_quality_count() const { return frames.flip.size(); }

  // One CPU marker collection: a "cpu_scopes" row per duration with the next
  // marker frame number, and their sum as the next "cpu_driver_ns" value
  // (null when there is none).
  void add_cpu_driver_timings(std::span<const std::uint32_t> durations_ns);

  // One frame's GPU results: "gpu_scopes" rows for every scope, and exactly
  // one value (or null) in each of the seven per-category frame columns.
  // Passes of the wrong kind for the run's mode are logged once per text.
  void add_gpu_results(RenderMode mode, const WorkloadBucketing& bucketing, CategorisationCache& cache,
                       std::span<const GpuTimingRecord> records);

  // Rows of "frames".
  std::size_t frame_count() const { return frames.frame.size(); }

  // The table sources; fails when the columns do not make valid tables.
  std::expected<TableSources, orsane_datakit::DatakitError> into_table_sources() &&;

  std::vector<Duration> frame_times;
  orsane_datakit::FrameTimingBuilders frames;
  orsane_datakit::GpuScopeBuilders gpu_scopes;
  orsane_datakit::CpuScopeBuilders cpu_scopes;
  orsane_datakit::MetricsBuilders metrics;
  std::vector<orsane_highscore_api::GpuMetrics> metrics_samples;  // in the order received
  std::optional<Duration> first_sample_time;
  std::uint32_t gpu_frame = 0;
  std::uint32_t marker_frame = 0;
  bool image_quality = false;
  bool upscaling = false;

 private:
  // The frame's scopes, one list per workload category (index with `workload_index`).
  using ScopesByCategory =
      std::array<std::vector<const GpuScopeTiming*>, orsane_frame_bucketing::kAllWorkloadCategories.size()>;
  static ScopesByCategory sort_by_category(const orsane_frame_bucketing::PassNameInterner& names,
                                           CategorisationCache& cache, std::span<const GpuTimingRecord> records);
  // Passes of a kind the run's mode never renders are logged once per text.
  static void warn_of_passes_outside_mode(RenderMode mode, const orsane_frame_bucketing::PassNameInterner& names,
                                          const ScopesByCategory& lists);
  void append_scope_rows(const orsane_frame_bucketing::PassNameInterner& names,
                         std::span<const GpuTimingRecord> records);
  void append_category_totals(const ScopesByCategory& lists);
};

}  // namespace orsane_benchmark
