#pragma once
// The results of one finished benchmark loop as the result files read them:
// the run record, the category scores and the columns of the run's four
// tables ("frames", "metrics", "gpu_scopes", "cpu_scopes"). The benchmark
// runner (or a reopened data kit) fills one per loop; the writers only read
// it. Plain values.
//
// Columns of one table are expected to have the same length; the writers
// read a missing cell of a shorter column as null rather than past its end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <orsane_highscore_api/run_record.hpp>
#include <orsane_highscore_api/score_kind.hpp>

namespace orsane_result_files {

template <class T>
using NullableColumn = std::vector<std::optional<T>>;

// "frames": one row per recorded frame, in recording order. Times are
// nanoseconds.
struct FrameTable {
  std::vector<std::uint32_t> frame;
  std::vector<std::uint64_t> simulation_time_ns;
  NullableColumn<std::uint64_t> gpu_ray_tracing_ns;
  NullableColumn<std::uint64_t> gpu_acceleration_structure_builds_ns;
  NullableColumn<std::uint64_t> gpu_rasterization_ns;
  NullableColumn<std::uint64_t> gpu_compute_ns;
  NullableColumn<std::uint64_t> gpu_workgraphs_ns;
  NullableColumn<std::uint64_t> gpu_nrc_ns;
  NullableColumn<std::uint64_t> gpu_upscaler_performance_ns;
  NullableColumn<std::uint64_t> cpu_driver_ns;
  NullableColumn<float> flip;
  NullableColumn<float> ssim;

  std::size_t rows() const { return frame.size(); }
};

// "metrics": one row per hardware sample, in non-decreasing
// `simulation_time_ns` (each sample is stamped with the frame it arrived in).
struct MetricsTable {
  NullableColumn<std::uint64_t> simulation_time_ns;
  std::vector<std::uint64_t> sample_time_ns;
  NullableColumn<double> gpu_usage_percent;
  NullableColumn<std::uint32_t> gpu_clock_mhz;
  NullableColumn<std::uint32_t> vram_clock_mhz;
  NullableColumn<double> gpu_power_w;
  NullableColumn<double> board_power_w;
  NullableColumn<double> gpu_energy_j;
  NullableColumn<double> soc_power_w;
  NullableColumn<double> soc_energy_j;
  NullableColumn<std::uint32_t> voltage_mv;
  NullableColumn<std::uint32_t> vram_usage_mib;
  NullableColumn<std::uint32_t> fan_rpm;
  NullableColumn<std::uint32_t> fan_percent;
  NullableColumn<double> edge_temperature_c;
  NullableColumn<double> hotspot_temperature_c;

  std::size_t rows() const { return simulation_time_ns.size(); }
};

// A dictionary-encoded text column: each row is a key into `values`.
struct NameDictionary {
  std::vector<std::string> values;
  std::vector<std::uint32_t> keys;  // one per row
};

// "gpu_scopes": one row per GPU scope execution. `frame` is the 0-based row
// of the frame in "frames".
struct GpuScopeTable {
  std::vector<std::uint32_t> frame;
  std::vector<std::uint32_t> command_buffer;
  std::vector<std::int64_t> cpu_submit_ns;
  std::vector<std::uint64_t> gpu_submit_ns;
  std::vector<std::uint64_t> start_ns;
  std::vector<std::uint64_t> len_ns;
  // Nothing when the kit's "name" column is not a dictionary of texts.
  std::optional<NameDictionary> name = NameDictionary{};

  std::size_t rows() const { return frame.size(); }
};

// "cpu_scopes": one row per CPU scope (driver API calls).
struct CpuScopeTable {
  std::vector<std::uint32_t> frame;
  std::vector<std::uint64_t> len_ns;

  std::size_t rows() const { return frame.size(); }
};

struct RunResults {
  orsane_highscore_api::ClientHighscoreData record;
  orsane_highscore_api::Scores scores;
  FrameTable frames;
  MetricsTable metrics;
  GpuScopeTable gpu_scopes;
  CpuScopeTable cpu_scopes;
};

// Upscaling runs (benchmark kind Upscaling or one of its four variants) carry
// upscaler columns instead of the workload columns.
bool is_upscaling_run(const orsane_highscore_api::ClientHighscoreData& record);

}  // namespace orsane_result_files
