/*
 * Runs GPU sampling on a background thread and hands the newest sample to the thread that polls.
 * Starting picks a MetricsSource by vendor and gives it to a detached thread, which samples,
 * stores into a shared LatestSampleSlot and sleeps until the next cycle. poll() empties that slot
 * and appends the sample to a bounded history. The collector owns the slot and the thread holds it
 * weakly, so dropping the collector is what tells the thread to stop.
 */
#include "orsane_hardware_metrics/collector.hpp"

#include <fmt/format.h>

#include <cmath>
#include <system_error>
#include <thread>

#include "nvidia.hpp"
#include "orsane_hardware_metrics/amd/adlx.hpp"
#include "orsane_hardware_metrics/intel/igcl.hpp"
#include "orsane_system_info/system_info.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_profiler/profiler.hpp"

namespace orsane_hardware_metrics {

// Read anew at the end of each pass of collection_thread, where sampling_period turns it into the
// length of a cycle.
TAVIK_FEATURE_TOGGLE(kGpuSamplingRate, "248743984019e832", 10u);

namespace {

// Replaces a rate of 0, which would otherwise be a division by zero in sampling_period.
constexpr std::uint32_t kDefaultSamplingRate = 10;

// The sampling call inside a named profiler scope.
class ProfileScope {
 public:
  explicit ProfileScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~ProfileScope() { tavik_profiler::close_scope(handle_); }
  // A copy would close the same handle a second time.
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

// Joins a whole part and a fraction counted in units of 10^-digits, without trailing zeros: (1,
// 500, 3) gives "1.5" and (1, 5, 3) gives "1.005". The padding to full width is what keeps the
// leading zeros.
std::string trimmed_fraction(std::uint64_t whole, std::uint64_t fraction, int digits) {
  std::string text = fmt::format("{}", whole);
  if (fraction == 0) return text;
  std::string decimals = fmt::format("{:0{}}", fraction, digits);
  // The fraction is not 0 here, so a nonzero digit is found and at least one decimal remains.
  decimals.erase(decimals.find_last_not_of('0') + 1);
  return text + "." + decimals;
}

}  // namespace

// Overwrites a sample nobody has taken yet, so a slow reader gets the newest one and not a
// backlog.
void LatestSampleSlot::store(GpuMetrics sample) {
  std::lock_guard lock(mutex_);
  sample_ = std::move(sample);
}

// Leaves the slot empty, so a sample is handed out once.
std::optional<GpuMetrics> LatestSampleSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(sample_, std::nullopt);
}

// No rate means no period, and the loop then does not sleep. A rate of 10 gives 100'000'001 ns,
// because 0.1 is rounded to float before it is scaled.
std::optional<std::chrono::nanoseconds> sampling_period(std::optional<std::uint32_t> rate) {
  if (!rate) return std::nullopt;
  const std::uint32_t cycles = *rate == 0 ? kDefaultSamplingRate : *rate;
  const float seconds = 1.0f / static_cast<float>(cycles);
  return std::chrono::nanoseconds(std::llround(static_cast<double>(seconds) * 1e9));
}

// Picks the largest unit that leaves a nonzero whole part: 1'500'000 ns prints as "1.5ms", 999 ns
// as "999ns".
std::string timestamp_debug(const Timestamp& timestamp) {
  const auto& d = timestamp.duration;
  std::string text;
  if (d.secs > 0) {
    text = trimmed_fraction(d.secs, d.nanos, 9) + "s";
  } else if (d.nanos >= 1'000'000) {
    text = trimmed_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 6) + "ms";
  } else if (d.nanos >= 1'000) {
    text = trimmed_fraction(d.nanos / 1'000, d.nanos % 1'000, 3) + "µs";
  } else {
    text = fmt::format("{}ns", d.nanos);
  }
  return "Timestamp { duration: " + text + " }";
}

// Owns the source and runs until the slot is gone or a sample fails. There is no retry: after an
// error the collector stays usable, but poll() finds nothing new once the last sample is taken.
void collection_thread(std::unique_ptr<MetricsSource> source, std::weak_ptr<LatestSampleSlot> slot) {
  static const tavik_profiler::ScopeId kScope =
      tavik_profiler::register_scope("Metrics collection thread", __FILE__, __LINE__);
  std::optional<Timestamp> last_stored;
  while (true) {
    // Held to the end of the pass, sleep included, so the slot cannot vanish before the store. A
    // dropped collector is therefore noticed at the start of the next pass.
    std::shared_ptr<LatestSampleSlot> strong = slot.lock();
    if (!strong) {
      TAVIK_INFO(kLogTarget, "Metrics collection thread closing because it was disconnected from the main thread.");
      return;
    }
    const auto cycle_start = std::chrono::steady_clock::now();
    std::expected<std::optional<GpuMetrics>, HardwareMetricsError> result;
    {
      ProfileScope scope(kScope);
      result = source->sample();
    }
    if (!result) {
      TAVIK_ERROR(
          kLogTarget,
          "Metrics collection thread closing because it encountered an error while collecting GPU metrics -> {}",
          result.error().chain());
      return;
    }
    if (auto& sample = *result) {
      if (last_stored && *last_stored == sample->timestamp) {
        TAVIK_WARN(kLogTarget,
                   "Dropping duplicate GPU metrics sample at {}; the collector should have reported it stale",
                   timestamp_debug(sample->timestamp));
      } else {
        // Copied before the sample is moved away on the next line.
        last_stored = sample->timestamp;
        strong->store(std::move(*sample));
      }
    }
    if (const auto period = sampling_period(kGpuSamplingRate.get())) {
      const auto elapsed = std::chrono::steady_clock::now() - cycle_start;
      // The time spent sampling counts towards the period: 30 ms of work in a 100 ms cycle leaves
      // 70 ms of sleep, and an overrun starts the next cycle at once.
      if (elapsed < *period) std::this_thread::sleep_for(*period - elapsed);
    }
  }
}

std::expected<HardwareMetricsCollector, HardwareMetricsError> HardwareMetricsCollector::start(
    const Device& device, std::shared_ptr<AdlxHelper> adlx_helper) {
  return start(device.driver_info(), std::move(adlx_helper));
}

std::expected<HardwareMetricsCollector, HardwareMetricsError> HardwareMetricsCollector::start(
    const DriverInfo& driver_info, std::shared_ptr<AdlxHelper> adlx_helper) {
  if (orsane_system_info::wine_version()) {
    TAVIK_INFO(kLogTarget, "Energy metrics collection is disabled on Linux and under Wine/Proton");
  }
  const auto instant = std::chrono::steady_clock::now();
  // Starts out as the error, so a vendor with no case below is reported as unsupported.
  std::expected<std::unique_ptr<MetricsSource>, HardwareMetricsError> source =
      std::unexpected(HardwareMetricsError::unsupported_vendor(driver_info.vendor));
  switch (driver_info.vendor.kind()) {
    case tavik_render_backend_api::Vendor::Kind::Nvidia:
      source = nvidia::NvmlMetricsSource::create(driver_info, instant);
      break;
    case tavik_render_backend_api::Vendor::Kind::Intel:
      source = intel::igcl::IgclMetricsSource::create(driver_info);
      break;
    case tavik_render_backend_api::Vendor::Kind::Amd:
      // AdlxMetricsSource::create dereferences the helper without a check.
      if (!adlx_helper) {
        return std::unexpected(
            HardwareMetricsError::other("ADLX Helper is required when initializing AMD hardware metrics."));
      }
      source = amd::adlx::AdlxMetricsSource::create(driver_info, adlx_helper);
      break;
    default: break;
  }
  if (!source) return std::unexpected(source.error());
  return start_with_source(std::move(*source), driver_info.device_name);
}

std::expected<HardwareMetricsCollector, HardwareMetricsError> HardwareMetricsCollector::start_with_source(
    std::unique_ptr<MetricsSource> source, std::string device_name) {
  auto slot = std::make_shared<LatestSampleSlot>();
  std::weak_ptr<LatestSampleSlot> weak = slot;
  try {
    // The thread is never joined, so it must own all it uses. The lambda is mutable because a
    // const capture of the unique_ptr could not be moved on.
    std::thread([source = std::move(source), weak = std::move(weak)]() mutable {
      tavik_foundation::set_current_thread_name("Hardware Metrics Collection Thread");
      collection_thread(std::move(source), std::move(weak));
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(HardwareMetricsError::thread_creation(error.code()));
  }
  return HardwareMetricsCollector(std::move(slot), std::move(device_name));
}

std::optional<HardwareMetricsCollector> HardwareMetricsCollector::start_or_log(
    const Device& device, std::shared_ptr<AdlxHelper> adlx_helper) {
  auto collector = start(device, std::move(adlx_helper));
  if (collector) return std::move(*collector);
  if (collector.error().kind() == HardwareMetricsError::Kind::NoDevices) {
    TAVIK_INFO("orsane", "No devices were found to collect metrics for");
  } else {
    TAVIK_WARN("orsane", "Unable to initialize hardware metrics collector: {}", collector.error().debug());
  }
  return std::nullopt;
}

// Returns null when nothing arrived since the last call. The pointer leads into samples_, so it
// must not be kept across later polls, which may evict that sample.
const GpuMetrics* HardwareMetricsCollector::poll() {
  auto sample = latest_sample_->take();
  if (!sample) return nullptr;
  if (samples_.size() == kMaxStoredSamples) samples_.pop_front();
  samples_.push_back(std::move(*sample));
  return &samples_.back();
}

}  // namespace orsane_hardware_metrics
