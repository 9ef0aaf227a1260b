/*
 * Builds the PDF report's input from a run record. report_input copies the run data and scores,
 * turns the frame and metrics columns into plain vectors and, when the benchmark kind is known,
 * adds the definition's name and scores and the offered settings. The functions keep no state, so
 * the result depends on the arguments and the definition alone.
 */
#include "orsane_benchmark_run/report_input.hpp"

#include <algorithm>
#include <string>

#include <orsane_system_info/system_info.hpp>

#include "record_columns.hpp"

namespace orsane_benchmark_run {
namespace {

using orsane_pdf_report::NullableColumn;

orsane_pdf_report::FrameColumns frame_columns(const orsane_datakit::FrameTimingColumns& frames) {
  orsane_pdf_report::FrameColumns out;
  // The time column of "frames" has no nulls; a malformed one reads as no frames.
  out.simulation_time_ns = values_of<std::uint64_t>(frames.simulation_time_ns);
  // Lists the targets in the order of frames.gpu_ns. The loop pairs them by index alone, so two
  // swapped entries would swap two series unnoticed, and an entry missing at the end would be a
  // null pointer that the loop dereferences.
  std::optional<NullableColumn<std::uint64_t>>* series[orsane_datakit::kFrameGpuColumns] = {
      &out.gpu_ray_tracing_ns,          &out.gpu_acceleration_structure_builds_ns,
      &out.gpu_rasterization_ns,        &out.gpu_compute_ns,
      &out.gpu_workgraphs_ns,           &out.gpu_nrc_ns,
      &out.gpu_upscaler_performance_ns,
  };
  // The assignment engages each optional, so a column of another type becomes an empty series, not
  // an absent one.
  for (std::size_t i = 0; i < orsane_datakit::kFrameGpuColumns; ++i) {
    *series[i] = nullable_of<std::uint64_t>(frames.gpu_ns[i]);
  }
  return out;
}

orsane_pdf_report::MetricsColumns metrics_columns(const orsane_datakit::MetricsColumns& metrics) {
  orsane_pdf_report::MetricsColumns out;
  out.simulation_time_ns = nullable_of<std::uint64_t>(metrics.simulation_time_ns);
  out.board_power_w = nullable_of<double>(metrics.board_power_w);
  // The stored type must be named first: asking for double directly would not match the stored
  // uint32 vector and would give an empty column.
  out.gpu_clock_mhz = nullable_of<std::uint32_t, double>(metrics.gpu_clock_mhz);
  out.vram_clock_mhz = nullable_of<std::uint32_t, double>(metrics.vram_clock_mhz);
  return out;
}

}  // namespace

// Adjustable settings come first, then the fixed ones not yet listed: adjustable A, B and fixed B,
// C give A, B, C.
std::vector<orsane_core::SettingKind> offered_settings(const orsane_core::BenchmarkDefinition& definition) {
  std::vector<orsane_core::SettingKind> settings(definition.adjustable.begin(), definition.adjustable.end());
  for (const auto setting : definition.fixed) {
    if (std::ranges::find(settings, setting) == settings.end()) settings.push_back(setting);
  }
  return settings;
}

orsane_pdf_report::ReportInput report_input(const orsane_benchmark::BenchmarkRunRecord& record,
                                            std::optional<std::uint64_t> dedicated_memory_bytes) {
  orsane_pdf_report::ReportInput input;
  input.record = record.data;
  input.scores = record.scores;
  input.frames = frame_columns(record.frames);
  input.metrics = metrics_columns(record.metrics);
  input.dedicated_memory_bytes = dedicated_memory_bytes;
  input.os_text = orsane_system_info::os_description(record.data.system_info.os_info);

  const auto kind = record.data.run_info.benchmark_kind();
  // Without a known kind the definition and settings keep their defaults, while the run data
  // copied above still reaches the report.
  if (!kind) return input;
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(*kind);
  input.definition.display_name = std::string(definition.name);
  input.definition.scores.assign(definition.scores.begin(), definition.scores.end());
  for (const auto setting : offered_settings(definition)) {
    input.settings.push_back({std::string(orsane_pdf_report::settings_page_label(static_cast<std::uint8_t>(setting))),
                              orsane_core::record_value_text(setting, record.data.run_info)});
  }
  return input;
}

}  // namespace orsane_benchmark_run
