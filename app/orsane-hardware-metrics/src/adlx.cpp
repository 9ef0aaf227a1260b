/*
 * Reads the performance figures of one AMD GPU through ADLX and turns them into the GpuMetrics
 * that the collection thread stores. AdlxMetricsSource::create gets the monitoring services and
 * the GPU list, then match_gpu picks the entry that belongs to the render device by LUID or PCI
 * location. After that, sample() asks for the GPU's current reading and copies it field by field.
 * Trouble with the services, the list, the match or the timestamp becomes a HardwareMetricsError,
 * while a single unreadable figure just leaves its field empty.
 */
#include "orsane_hardware_metrics/amd/adlx.hpp"

#include <fmt/format.h>

namespace orsane_hardware_metrics::amd::adlx {

std::string describe_result(Result result) {
  switch (result) {
    case kOk: return "The operation succeeded";
    case kFail: return "The operation failed";
    case kInvalidArgs: return "The arguments are invalid";
    case kUnknownInterface: return "The interface is unknown";
    case kNotFound: return "The item is not found";
    case kNotSupported: return "The feature is not supported";
    default: return fmt::format("Unknown ADLX_RESULT `{}`", result);
  }
}

// The id holds the bus in bits 8 to 15, the device in bits 3 to 7 and the function in bits 0 to 2,
// so 0x0A1B gives bus 10, device 3, function 3. It carries no domain, which is set to 0 here.
tavik_render_backend_api::PciAddress pci_location(int unique_id) {
  const auto id = static_cast<std::uint32_t>(unique_id);
  return {0, (id >> 8) & 0xFF, (id >> 3) & 0x1F, id & 0x7};
}

namespace {

// The major number sits in the top 16 bits and the minor in the next 16, so 0x0001000400000000 is
// 1.4, the lowest version accepted. The lower 32 bits play no part.
bool version_has_luid(std::uint64_t full_version) {
  const auto major = full_version >> 48;
  const auto minor = (full_version >> 32) & 0xFFFF;
  return major >= 2 || (major == 1 && minor >= 4);
}

// A GPU without the extended interface counts as no match rather than an error, so match_gpu can
// still try its PCI location.
bool matches_luid(Gpu& gpu, const tavik_render_backend_api::Luid& wanted) {
  std::shared_ptr<Gpu2> extended;
  if (gpu.query_interface(u"IADLXGPU2", &extended) != kOk || !extended) return false;
  tavik_render_backend_api::Luid luid;
  return extended->luid(&luid) == kOk && luid == wanted;
}

bool matches_pci(Gpu& gpu, const tavik_render_backend_api::PciAddress& wanted) {
  int id = 0;
  // pci_location cannot tell domains apart, so a device outside domain 0 is refused instead of
  // being confused with one at the same place in domain 0.
  if (wanted.domain != 0 || gpu.unique_id(&id) != kOk) return false;
  const auto found = pci_location(id);
  return found.bus == wanted.bus && found.device == wanted.device && found.function == wanted.function;
}

}  // namespace

// Returns the first GPU in list order that passes either test. Both tests run on one GPU before
// the next is fetched, so a failed LUID check still leaves the PCI location to decide. The result
// is null when driver_info has neither identifier or nothing fits.
std::shared_ptr<Gpu> match_gpu(const DriverInfo& driver_info, std::uint64_t full_version, GpuList& gpus) {
  const bool use_luid = driver_info.luid.has_value() && version_has_luid(full_version);
  const std::uint32_t count = gpus.size();
  for (std::uint32_t index = 0; index < count; ++index) {
    std::shared_ptr<Gpu> gpu;
    // A GPU that cannot be fetched is passed over.
    if (gpus.at(index, &gpu) != kOk || !gpu) continue;
    if (use_luid && matches_luid(*gpu, *driver_info.luid)) return gpu;
    if (driver_info.pci_address && matches_pci(*gpu, *driver_info.pci_address)) return gpu;
  }
  return nullptr;
}

std::expected<std::unique_ptr<AdlxMetricsSource>, HardwareMetricsError> AdlxMetricsSource::create(
    const DriverInfo& driver_info, std::shared_ptr<AdlxHelper> helper) {
  std::shared_ptr<PerformanceMonitoringServices> services;
  if (const auto result = helper->system->performance_monitoring_services(&services); result != kOk || !services) {
    return std::unexpected(
        HardwareMetricsError::other("Failed to acquire performance monitoring services", {describe_result(result)}));
  }
  std::shared_ptr<GpuList> gpus;
  if (const auto result = helper->system->gpus(&gpus); result != kOk || !gpus) {
    return std::unexpected(HardwareMetricsError::other("Failed to retrieve a list of GPUs", {describe_result(result)}));
  }
  if (gpus->size() == 0) return std::unexpected(HardwareMetricsError::no_devices());
  // Must come before helper is moved into the new source, because it reads helper->full_version.
  auto gpu = match_gpu(driver_info, helper->full_version, *gpus);
  if (!gpu) return std::unexpected(HardwareMetricsError::device_not_matched());
  return std::unique_ptr<AdlxMetricsSource>(
      new AdlxMetricsSource(std::move(helper), std::move(services), std::move(gpu)));
}

// Yields a sample or an error, never an empty optional; a repeated timestamp is left for
// collection_thread to drop.
std::expected<std::optional<orsane_highscore_api::GpuMetrics>, HardwareMetricsError> AdlxMetricsSource::sample() {
  std::shared_ptr<GpuMetrics> reading;
  if (const auto result = services_->current_gpu_metrics(gpu_, &reading); result != kOk || !reading) {
    return std::unexpected(
        HardwareMetricsError::other("Failed to collect ADLX GPU Metrics", {describe_result(result)}));
  }
  std::int64_t milliseconds = 0;
  // The timestamp is mandatory, unlike the figures below. A negative one would wrap to a huge
  // unsigned value in the cast that follows.
  if (const auto result = reading->time_stamp(&milliseconds); result != kOk || milliseconds < 0) {
    return std::unexpected(HardwareMetricsError::other("Could not obtain timestamp", {describe_result(result)}));
  }
  orsane_highscore_api::GpuMetrics metrics;
  const auto ms = static_cast<std::uint64_t>(milliseconds);
  // 1'234'567 ms becomes 1234 s and 567'000'000 ns.
  metrics.timestamp.duration = {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};

  // A failed read gives an empty field, since a 0 would pass for a real measurement.
  const auto real = [](auto read) -> std::optional<double> {
    double value = 0;
    return read(&value) == kOk ? std::optional(value) : std::nullopt;
  };
  const auto integer = [](auto read) -> std::optional<std::uint32_t> {
    int value = 0;
    return read(&value) == kOk ? std::optional(static_cast<std::uint32_t>(value)) : std::nullopt;
  };
  GpuMetrics& r = *reading;
  metrics.usage_percentage = real([&](double* v) { return r.gpu_usage(v); });
  metrics.clock_speed_in_mhz = integer([&](int* v) { return r.gpu_clock_speed(v); });
  metrics.vram_clock_speed_in_mhz = integer([&](int* v) { return r.gpu_vram_clock_speed(v); });
  metrics.power_usage_in_w = real([&](double* v) { return r.gpu_power(v); });
  metrics.board_power_usage_in_w = real([&](double* v) { return r.gpu_total_board_power(v); });
  metrics.voltage_in_mv = integer([&](int* v) { return r.gpu_voltage(v); });
  metrics.vram_usage_in_mb = integer([&](int* v) { return r.gpu_vram(v); });
  if (auto rpm = integer([&](int* v) { return r.gpu_fan_speed(v); })) {
    metrics.fan_speed = orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Rpm, *rpm};
  }
  metrics.edge_temperature_in_c = real([&](double* v) { return r.gpu_temperature(v); });
  metrics.hotspot_temperature_in_c = real([&](double* v) { return r.gpu_hotspot_temperature(v); });
  return std::optional(std::move(metrics));
}

}  // namespace orsane_hardware_metrics::amd::adlx
