#pragma once
// The four tables of a recorded run ("frames", "metrics", "gpu_scopes",
// "cpu_scopes"): their column sets, the growable builders the runner fills
// frame by frame (`RunRecorder`), and the steps that turn them into validated
// data kit tables. A recorder belongs to the render thread; the finished
// column sets are plain values.
//
// Usage:
//   RunRecorder recorder({.upscaler_timing = true, .image_quality = false});
//   FrameResults frame;                       // spans borrowed for the call only
//   frame.simulation_time_ns = t;
//   frame.command_buffers = buffers;          // each with its queue, submit times and scopes
//   frame.driver_timings_ns = driver_timings;
//   frame.image_quality = read_back_for_this_frame;   // or nothing
//   recorder.add_frame(frame);
//   recorder.add_metrics_sample(t, sample);
//   std::expected<RunTables, DatakitError> tables = std::move(recorder).finish();   // validates
//   std::expected<Datakit, DatakitError> kit = build_datakit_tables(*tables);      // in run order

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <orsane_frame_bucketing/bucketing.hpp>
#include <orsane_highscore_api/gpu_metrics.hpp>

#include "orsane_datakit/datakit.hpp"

namespace orsane_datakit {

// Values and a validity bit per row, finished into one column array.
template <class T>
class ColumnBuilder {
 public:
  void append(std::optional<T> value) {
    if (value) {
      values_.push_back(*value);
    } else {
      if (validity_.empty()) validity_.assign(values_.size(), true);
      values_.push_back(T{});
    }
    if (!validity_.empty() || !value) validity_.push_back(value.has_value());
  }
  std::size_t size() const { return values_.size(); }
  // Room for `rows` values before the first growth.
  void reserve(std::size_t rows) { values_.reserve(rows); }
  ColumnArray finish() && { return ColumnArray(std::move(values_), std::move(validity_)); }

 private:
  std::vector<T> values_;
  std::vector<bool> validity_;  // empty while no row is null
};

// Texts as unsigned 32-bit keys into the distinct texts, in order of first use.
class DictionaryBuilder {
 public:
  void append(std::optional<std::string_view> text);
  std::size_t size() const { return keys_.size(); }
  void reserve(std::size_t rows) { keys_.reserve(rows); }
  ColumnArray finish() &&;

 private:
  std::vector<std::uint32_t> keys_;
  std::vector<bool> validity_;
  std::vector<std::string> dictionary_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// The GPU category columns of "frames", in column order.
inline constexpr std::size_t kFrameGpuColumns = 7;

// "frames": frame, simulation_time_ns, the seven GPU category columns,
// cpu_driver_ns, flip, ssim.
struct FrameTimingColumns {
  ColumnArray frame;                                 // u32
  ColumnArray simulation_time_ns;                    // u64
  std::array<ColumnArray, kFrameGpuColumns> gpu_ns;  // u64, Raytracing ... upscaling
  ColumnArray cpu_driver_ns;                         // u64
  ColumnArray flip;                                  // f32
  ColumnArray ssim;                                  // f32
};

struct FrameTimingBuilders {
  ColumnBuilder<std::uint32_t> frame;
  ColumnBuilder<std::uint64_t> simulation_time_ns;
  std::array<ColumnBuilder<std::uint64_t>, kFrameGpuColumns> gpu_ns;
  ColumnBuilder<std::uint64_t> cpu_driver_ns;
  ColumnBuilder<float> flip;
  ColumnBuilder<float> ssim;
};

struct GpuScopeColumns {
  ColumnArray frame;           // u32
  ColumnArray queue;           // dict, nullable
  ColumnArray command_buffer;  // u32, nullable
  ColumnArray cpu_submit_ns;   // i64, nullable
  ColumnArray gpu_submit_ns;   // u64, nullable
  ColumnArray name;            // dict
  ColumnArray start_ns;        // u64
  ColumnArray len_ns;          // u64
};

struct GpuScopeBuilders {
  ColumnBuilder<std::uint32_t> frame;
  DictionaryBuilder queue;
  ColumnBuilder<std::uint32_t> command_buffer;
  ColumnBuilder<std::int64_t> cpu_submit_ns;
  ColumnBuilder<std::uint64_t> gpu_submit_ns;
  DictionaryBuilder name;
  ColumnBuilder<std::uint64_t> start_ns;
  ColumnBuilder<std::uint64_t> len_ns;
};

struct CpuScopeColumns {
  ColumnArray frame;     // u32
  ColumnArray thread;    // dict, nullable
  ColumnArray name;      // dict, nullable
  ColumnArray start_ns;  // i64, nullable
  ColumnArray len_ns;    // u64
};

struct CpuScopeBuilders {
  ColumnBuilder<std::uint32_t> frame;
  DictionaryBuilder thread;
  DictionaryBuilder name;
  ColumnBuilder<std::int64_t> start_ns;
  ColumnBuilder<std::uint64_t> len_ns;
};

struct MetricsColumns {
  ColumnArray simulation_time_ns;     // u64, nullable
  ColumnArray sample_time_ns;         // u64
  ColumnArray gpu_usage_percent;      // f64
  ColumnArray gpu_clock_mhz;          // u32
  ColumnArray vram_clock_mhz;         // u32
  ColumnArray gpu_power_w;            // f64
  ColumnArray board_power_w;          // f64
  ColumnArray gpu_energy_j;           // f64
  ColumnArray soc_power_w;            // f64
  ColumnArray soc_energy_j;           // f64
  ColumnArray voltage_mv;             // u32
  ColumnArray vram_usage_mib;         // u32
  ColumnArray fan_rpm;                // u32
  ColumnArray fan_percent;            // u32
  ColumnArray edge_temperature_c;     // f64
  ColumnArray hotspot_temperature_c;  // f64
};

struct MetricsBuilders {
  ColumnBuilder<std::uint64_t> simulation_time_ns;
  ColumnBuilder<std::uint64_t> sample_time_ns;
  ColumnBuilder<double> gpu_usage_percent;
  ColumnBuilder<std::uint32_t> gpu_clock_mhz;
  ColumnBuilder<std::uint32_t> vram_clock_mhz;
  ColumnBuilder<double> gpu_power_w;
  ColumnBuilder<double> board_power_w;
  ColumnBuilder<double> gpu_energy_j;
  ColumnBuilder<double> soc_power_w;
  ColumnBuilder<double> soc_energy_j;
  ColumnBuilder<std::uint32_t> voltage_mv;
  ColumnBuilder<std::uint32_t> vram_usage_mib;
  ColumnBuilder<std::uint32_t> fan_rpm;
  ColumnBuilder<std::uint32_t> fan_percent;
  ColumnBuilder<double> edge_temperature_c;
  ColumnBuilder<double> hotspot_temperature_c;
};

// One "metrics" row: the two times, then the sample's fourteen readings.
void append_metrics_row(MetricsBuilders& builders, std::optional<std::uint64_t> simulation_time_ns,
                        std::uint64_t sample_time_ns, const orsane_highscore_api::GpuMetrics& sample);

// Finish the builders, build the table once to validate the columns, and
// return the columns (or why the table could not be built).
std::expected<FrameTimingColumns, DatakitError> frame_table_from_run(FrameTimingBuilders builders);
std::expected<GpuScopeColumns, DatakitError> gpu_scopes_table_from_run(GpuScopeBuilders builders);
std::expected<CpuScopeColumns, DatakitError> cpu_scopes_table_from_run(CpuScopeBuilders builders);
std::expected<MetricsColumns, DatakitError> metrics_table_from_run(MetricsBuilders builders);

// The tables with their fixed schemas (names, labels, units, nullability).
std::expected<Table, DatakitError> frame_timings_table(FrameTimingColumns columns);
std::expected<Table, DatakitError> gpu_scopes_table(GpuScopeColumns columns);
std::expected<Table, DatakitError> cpu_scopes_table(CpuScopeColumns columns);
std::expected<Table, DatakitError> metrics_table(MetricsColumns columns);

// One nullable measurement column of "metrics" (f64 and u32 values).
Column float_metric_column(std::string name, ColumnArray values, Unit unit, std::string label);
Column integer_metric_column(std::string name, ColumnArray values, Unit unit, std::string label);

// One timed GPU scope; an end before the start counts as no time.
struct TimedScope {
  std::string_view name;
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};

struct CommandBufferResults {
  std::string_view queue;
  std::int64_t cpu_submit_ns = 0;
  std::uint64_t gpu_submit_ns = 0;
  std::span<const TimedScope> scopes;
};

struct ImageQualityValues {
  float flip = 0.0F;
  float ssim = 0.0F;
};

// What the runner knows about one finished frame.
struct FrameResults {
  std::uint64_t simulation_time_ns = 0;
  std::span<const CommandBufferResults> command_buffers;
  // The frame's CPU timings of the driver-call category (others are not stored).
  std::span<const std::uint32_t> driver_timings_ns;
  // The image-quality read-back that belongs to this frame, when one arrived.
  std::optional<ImageQualityValues> image_quality;
};

struct RecorderOptions {
  bool upscaler_timing = false;  // fill "gpu_upscaler_performance_ns"
  bool image_quality = false;    // fill "flip" and "ssim"
};

struct RunTables {
  FrameTimingColumns frames;
  MetricsColumns metrics;
  GpuScopeColumns gpu_scopes;
  CpuScopeColumns cpu_scopes;
};

// Collects one recording's rows. Every frame adds one "frames" row, one
// "gpu_scopes" row per scope and one "cpu_scopes" row per driver timing, so
// every column of a table has one value (or null) per row.
class RunRecorder {
 public:
  explicit RunRecorder(RecorderOptions options = {});

  void add_frame(const FrameResults& frame);
  // `simulation_time_ns` of the frame during which the sample arrived.
  void add_metrics_sample(std::optional<std::uint64_t> simulation_time_ns,
                          const orsane_highscore_api::GpuMetrics& sample);

  std::size_t frame_count() const { return frames_.frame.size(); }

  std::expected<RunTables, DatakitError> finish() &&;

 private:
  RecorderOptions options_;
  orsane_frame_bucketing::PassNameInterner interner_;
  orsane_frame_bucketing::WorkloadMap workloads_;
  FrameTimingBuilders frames_;
  GpuScopeBuilders gpu_scopes_;
  CpuScopeBuilders cpu_scopes_;
  MetricsBuilders metrics_;
  std::uint32_t gpu_batches_ = 0;
  std::uint32_t cpu_batches_ = 0;
  std::optional<std::uint64_t> first_sample_ns_;
};

// A kit holding the four tables in the order "frames", "metrics",
// "gpu_scopes", "cpu_scopes".
std::expected<Datakit, DatakitError> build_datakit_tables(const RunTables& tables);

}  // namespace orsane_datakit
