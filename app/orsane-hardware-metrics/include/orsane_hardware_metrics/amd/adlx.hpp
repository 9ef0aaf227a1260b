#pragma once
// AMD's device library ADLX as the program uses it: the interfaces it calls
// (written as abstract classes of our own, one method per ADLX operation, each
// returning ADLX's result code), the shared ADLX helper, the matching of an
// ADLX GPU to the render device, and the AMD telemetry source. Releasing an
// interface is dropping its last reference. The source is used by one thread
// at a time; the helper is shared by reference count.

#include <orsane_hardware_metrics/collector.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orsane_hardware_metrics::amd::adlx {

using Result = int;
inline constexpr Result kOk = 0;
inline constexpr Result kFail = 3;
inline constexpr Result kInvalidArgs = 4;
inline constexpr Result kUnknownInterface = 6;
inline constexpr Result kNotFound = 9;
inline constexpr Result kNotSupported = 12;
// ADLX's description of a result; "Unknown ADLX_RESULT `<n>`" outside its list.
std::string describe_result(Result result);

class GpuMetrics {
 public:
  virtual ~GpuMetrics() = default;
  virtual Result time_stamp(std::int64_t* milliseconds) = 0;
  virtual Result gpu_usage(double* percent) = 0;
  virtual Result gpu_clock_speed(int* mhz) = 0;
  virtual Result gpu_vram_clock_speed(int* mhz) = 0;
  virtual Result gpu_temperature(double* celsius) = 0;
  virtual Result gpu_hotspot_temperature(double* celsius) = 0;
  virtual Result gpu_power(double* watts) = 0;
  virtual Result gpu_total_board_power(double* watts) = 0;
  virtual Result gpu_fan_speed(int* rpm) = 0;
  virtual Result gpu_vram(int* megabytes) = 0;
  virtual Result gpu_voltage(int* millivolts) = 0;
};

class Gpu2 {
 public:
  virtual ~Gpu2() = default;
  virtual Result luid(tavik_render_backend_api::Luid* luid) = 0;
};

class Gpu {
 public:
  virtual ~Gpu() = default;
  // Only "IADLXGPU2" is asked for.
  virtual Result query_interface(std::u16string_view name, std::shared_ptr<Gpu2>* extended) = 0;
  virtual Result unique_id(int* id) = 0;
};

class GpuList {
 public:
  virtual ~GpuList() = default;
  virtual std::uint32_t size() = 0;
  virtual Result at(std::uint32_t index, std::shared_ptr<Gpu>* gpu) = 0;
};

class PerformanceMonitoringServices {
 public:
  virtual ~PerformanceMonitoringServices() = default;
  virtual Result current_gpu_metrics(const std::shared_ptr<Gpu>& gpu, std::shared_ptr<GpuMetrics>* metrics) = 0;
};

class WaitForVerticalRefresh {
 public:
  virtual ~WaitForVerticalRefresh() = default;
  virtual Result is_enabled(bool* enabled) = 0;
  virtual Result mode(int* mode) = 0;  // 0..3; 2 and 3 turn it on
};

class Chill {
 public:
  virtual ~Chill() = default;
  virtual Result is_enabled(bool* enabled) = 0;
  virtual Result max_fps(int* fps) = 0;
};

class FrameRateTargetControl {
 public:
  virtual ~FrameRateTargetControl() = default;
  virtual Result is_enabled(bool* enabled) = 0;
  virtual Result fps(int* fps) = 0;
};

class ThreeDSettingsServices {
 public:
  virtual ~ThreeDSettingsServices() = default;
  virtual Result wait_for_vertical_refresh(const std::shared_ptr<Gpu>& gpu,
                                           std::shared_ptr<WaitForVerticalRefresh>* setting) = 0;
  virtual Result chill(const std::shared_ptr<Gpu>& gpu, std::shared_ptr<Chill>* setting) = 0;
  virtual Result frame_rate_target_control(const std::shared_ptr<Gpu>& gpu,
                                           std::shared_ptr<FrameRateTargetControl>* setting) = 0;
};

class System {
 public:
  virtual ~System() = default;
  virtual Result performance_monitoring_services(std::shared_ptr<PerformanceMonitoringServices>* services) = 0;
  virtual Result gpus(std::shared_ptr<GpuList>* list) = 0;
  virtual Result three_d_settings_services(std::shared_ptr<ThreeDSettingsServices>* services) = 0;
};

// The ADLX GPU that is the render device: by LUID when ADLX is 1.4 or newer
// and the device has one, else by PCI location (domain 0 only).
std::shared_ptr<Gpu> match_gpu(const DriverInfo& driver_info, std::uint64_t full_version, GpuList& gpus);

// Decodes ADLX's unique id: bus in bits 8..15, device in 3..7, function in 0..2.
tavik_render_backend_api::PciAddress pci_location(int unique_id);

class AdlxMetricsSource final : public MetricsSource {
 public:
  static std::expected<std::unique_ptr<AdlxMetricsSource>, HardwareMetricsError> create(
      const DriverInfo& driver_info, std::shared_ptr<AdlxHelper> helper);

  std::expected<std::optional<orsane_highscore_api::GpuMetrics>, HardwareMetricsError> sample() override;

 private:
  AdlxMetricsSource(std::shared_ptr<AdlxHelper> helper, std::shared_ptr<PerformanceMonitoringServices> services,
                    std::shared_ptr<Gpu> gpu)
      : helper_(std::move(helper)), services_(std::move(services)), gpu_(std::move(gpu)) {}

  std::shared_ptr<AdlxHelper> helper_;
  std::shared_ptr<PerformanceMonitoringServices> services_;
  std::shared_ptr<Gpu> gpu_;
};

}  // namespace orsane_hardware_metrics::amd::adlx

namespace orsane_hardware_metrics {

// The initialised ADLX library, created at start-up for AMD adapters and shared.
struct AdlxHelper {
  std::shared_ptr<amd::adlx::System> system;
  // Major version in the top 16 bits, minor in the next 16.
  std::uint64_t full_version = 0;
};

}  // namespace orsane_hardware_metrics
