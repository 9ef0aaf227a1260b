#pragma once
// Shared helpers of the hardware-metrics tests: samples with a given time,
// driver information of a made-up adapter, and the captured log records.

#include <algorithm>
#include <string>
#include <vector>

#include "orsane_hardware_metrics/collector.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace orsane_hardware_metrics::test_support {

inline GpuMetrics sample_at(std::uint64_t secs, std::uint32_t nanos) {
  GpuMetrics sample;
  sample.timestamp.duration = {secs, nanos};
  return sample;
}

inline DriverInfo adapter(tavik_render_backend_api::Vendor::Kind vendor) {
  DriverInfo info;
  info.vendor = tavik_render_backend_api::Vendor::named(vendor);
  info.device_name = "Test adapter";
  return info;
}

// Messages logged under `target` since the capture was cleared.
inline std::vector<std::string> messages(std::string_view target) {
  std::vector<std::string> out;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

}  // namespace orsane_hardware_metrics::test_support
