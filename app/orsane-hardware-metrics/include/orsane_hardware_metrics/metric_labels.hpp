#pragma once
// How one GPU metrics sample is shown: eleven labelled rows with value texts
// and units, hover descriptions on the power and energy rows, labels
// translated into the interface locale; and the developer window "Hardware
// metrics" that shows the newest sample of a collector. The row builder is
// plain code; the drawing functions are Dear ImGui calls for the render thread.

#include <orsane_hardware_metrics/collector.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orsane_hardware_metrics {

struct MetricRow {
  std::string label;
  std::string value;                       // text and unit, or "unavailable"
  std::optional<std::string> description;  // hover text
  friend bool operator==(const MetricRow&, const MetricRow&) = default;
};

std::array<MetricRow, 11> metric_rows(const GpuMetrics& sample, std::string_view locale);

// The label text of `key` under `locale`, falling back through the locale's
// parents to "en"; the key itself when nothing matches.
std::string translate(std::string_view key, std::string_view locale);

// Shortest text that reads back as the same double, without exponent and
// without ".0" for whole numbers (97.5, 100).
std::string shortest_decimal(double value);

// Adds the rows of `sample` to the two-column table being filled.
void metric_labels(const GpuMetrics& sample, std::string_view locale);

// The "Hardware metrics" window: the device name and the newest sample the
// collector holds. It only reads the collector; taking samples is the frame's
// job, so a sample shown here is never withheld from the benchmark runner.
void hardware_metrics_window(bool* open, const HardwareMetricsCollector& collector, std::string_view locale);

}  // namespace orsane_hardware_metrics
