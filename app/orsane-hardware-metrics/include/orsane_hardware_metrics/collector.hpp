#pragma once
// The hardware-metrics collector: started once for the render device, it picks
// the vendor's telemetry source, moves it onto the detached "Hardware Metrics
// Collection Thread" and lets the render thread take the newest sample each
// frame with `poll`. The collector and the thread share only the latest-sample
// slot: the collector holds its one strong reference, the thread a weak one, so
// dropping the collector is what ends the thread (at its next cycle).
//
// Thread safety: a collector is used by one thread at a time (the render
// thread); the slot's lock is held only for one store or one take.

#include <orsane_hardware_metrics/error.hpp>
#include <orsane_highscore_api/gpu_metrics.hpp>

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/driver_info.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orsane_hardware_metrics {

using orsane_highscore_api::GpuMetrics;
using orsane_highscore_api::Timestamp;
using tavik_render_backend_api::Device;
using tavik_render_backend_api::DriverInfo;

struct AdlxHelper;

inline constexpr std::string_view kLogTarget = "orsane_hardware_metrics";

// Target sampling rate in cycles per second; absent: no pause between cycles.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::uint32_t>> kGpuSamplingRate;

// The newest sample not yet taken by the render thread.
class LatestSampleSlot {
 public:
  // Replaces a sample that was not taken yet.
  void store(GpuMetrics sample);
  std::optional<GpuMetrics> take();

 private:
  std::mutex mutex_;
  std::optional<GpuMetrics> sample_;
};

// A vendor telemetry source, owned by the collection thread once started.
class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  // A new sample, nothing newer than the last one (std::nullopt), or an error that ends the thread.
  virtual std::expected<std::optional<GpuMetrics>, HardwareMetricsError> sample() = 0;
};

// The body of the collection thread: samples until the slot is gone or the source fails.
void collection_thread(std::unique_ptr<MetricsSource> source, std::weak_ptr<LatestSampleSlot> slot);

// The pause of one cycle at `rate` cycles per second: 1/rate in single
// precision, rounded to whole nanoseconds (10 gives 100,000,001 ns). No rate:
// no pause. A rate of 0 would have no period, so it paces at the default 10.
std::optional<std::chrono::nanoseconds> sampling_period(std::optional<std::uint32_t> rate);

// "Timestamp { duration: 12.5s }", the duration in the largest unit in which it is at least 1.
std::string timestamp_debug(const Timestamp& timestamp);

class HardwareMetricsCollector {
 public:
  // The render thread keeps this many of the newest samples for display; the
  // benchmark runner receives every sample from `poll` itself, so older ones
  // are dropped rather than growing for the whole session.
  static constexpr std::size_t kMaxStoredSamples = 10'000;

  static std::expected<HardwareMetricsCollector, HardwareMetricsError> start(const Device& device,
                                                                             std::shared_ptr<AdlxHelper> adlx_helper);
  static std::expected<HardwareMetricsCollector, HardwareMetricsError> start(const DriverInfo& driver_info,
                                                                             std::shared_ptr<AdlxHelper> adlx_helper);
  // Runs `source` on a new collection thread; what `start` does once it has a source.
  static std::expected<HardwareMetricsCollector, HardwareMetricsError> start_with_source(
      std::unique_ptr<MetricsSource> source, std::string device_name);

  // The application's start: logs a failure under the target "orsane" and gives no collector.
  static std::optional<HardwareMetricsCollector> start_or_log(const Device& device,
                                                              std::shared_ptr<AdlxHelper> adlx_helper);

  // Takes the newest sample out of the slot and keeps it; nullptr when there was none.
  const GpuMetrics* poll();

  // The samples received, oldest first; the last one is the newest.
  const std::deque<GpuMetrics>& samples() const { return samples_; }
  const std::string& device_name() const { return device_name_; }
  // For the developer window: the slot the thread fills (read-only use).
  const std::shared_ptr<LatestSampleSlot>& latest_sample() const { return latest_sample_; }

 private:
  HardwareMetricsCollector(std::shared_ptr<LatestSampleSlot> slot, std::string device_name)
      : device_name_(std::move(device_name)), latest_sample_(std::move(slot)) {}

  std::deque<GpuMetrics> samples_;
  std::string device_name_;
  std::shared_ptr<LatestSampleSlot> latest_sample_;
};

}  // namespace orsane_hardware_metrics
