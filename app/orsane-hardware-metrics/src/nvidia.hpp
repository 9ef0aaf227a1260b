#pragma once
// The NVIDIA telemetry source: NVML loaded at run time ("libnvidia-ml.so.1"),
// the card chosen by matching NVML's PCI bus id with the render device's PCI
// address, one `GpuMetrics` per `sample`. The source owns NVML and shuts it
// down when released; it is used by one thread at a time.

#include <orsane_hardware_metrics/collector.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orsane_hardware_metrics::nvidia {

inline constexpr const char* kNvmlLibrary = "libnvidia-ml.so.1";

struct NvmlLibrary;

// NVML's "domain:bus:device.function" bus id, each part hexadecimal (an
// optional leading "+" allowed). Absent when a separator is missing or a part
// is not a number.
std::optional<tavik_render_backend_api::PciAddress> parse_pci_bus_id(std::string_view bus_id);

class NvmlMetricsSource final : public MetricsSource {
 public:
  static std::expected<std::unique_ptr<NvmlMetricsSource>, HardwareMetricsError> create(
      const DriverInfo& driver_info, std::chrono::steady_clock::time_point start,
      const char* library_path = kNvmlLibrary);
  ~NvmlMetricsSource() override;

  std::expected<std::optional<GpuMetrics>, HardwareMetricsError> sample() override;

  std::uint32_t device_index() const { return device_index_; }

 private:
  NvmlMetricsSource(std::unique_ptr<NvmlLibrary> library, std::chrono::steady_clock::time_point start,
                    std::uint32_t index);

  std::unique_ptr<NvmlLibrary> library_;
  std::chrono::steady_clock::time_point start_;
  std::uint32_t device_index_;
};

}  // namespace orsane_hardware_metrics::nvidia
