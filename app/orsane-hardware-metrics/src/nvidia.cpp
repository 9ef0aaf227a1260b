/*
 * Loads NVML at run time, picks the NVIDIA card at the render device's PCI position and reads its
 * metrics on request. create calls load, which opens the library, looks up its functions and
 * initialises it, then compares each device's parsed bus id with the driver's address. The
 * resulting source keeps the library and the device index, and each sample call uses both to fetch
 * a fresh handle and fill a GpuMetrics. The NvmlLibrary destructor undoes the loading.
 */
#include "nvidia.hpp"

#include <dlfcn.h>

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cstring>

#include "nvml_functions.hpp"
#include "orsane_system_info/system_info.hpp"

namespace orsane_hardware_metrics::nvidia {

// Owns the dlopen handle and the function pointers found in it; a pointer stays null when the
// library lacks that function. Copying is deleted because two owners would shut down and close the
// same handle twice.
struct NvmlLibrary {
  void* handle = nullptr;
  bool initialised = false;
  nvml::InitV2 init = nullptr;
  nvml::Shutdown shutdown = nullptr;
  nvml::DeviceGetCountV2 get_count = nullptr;
  nvml::DeviceGetHandleByIndexV2 get_handle = nullptr;
  nvml::DeviceGetPciInfoV3 get_pci_info = nullptr;
  nvml::DeviceGetUtilizationRates get_utilization = nullptr;
  nvml::DeviceGetMemoryInfoV2 get_memory = nullptr;
  nvml::DeviceGetTemperature get_temperature = nullptr;
  nvml::DeviceGetClock get_clock = nullptr;
  nvml::DeviceGetPowerUsage get_power = nullptr;
  nvml::DeviceGetNumFans get_fan_count = nullptr;
  nvml::DeviceGetFanSpeedRpm get_fan_speed = nullptr;
  const char* (*error_string)(nvml::Return) = nullptr;

  NvmlLibrary() = default;
  NvmlLibrary(const NvmlLibrary&) = delete;
  NvmlLibrary& operator=(const NvmlLibrary&) = delete;
  // Shutdown must come before dlclose, since the function lives in the library being closed. It
  // runs only after a successful init, while the handle is closed even if init failed.
  ~NvmlLibrary() {
    if (initialised && shutdown != nullptr) shutdown();
    if (handle != nullptr) ::dlclose(handle);
  }

  // Falls back to the number, such as "NVML error 13", when there is no error text. The text is
  // copied into the result, so it can outlive the library.
  std::string describe(nvml::Return code) const {
    if (error_string != nullptr) {
      if (const char* text = error_string(code)) return text;
    }
    return fmt::format("NVML error {}", code);
  }
};

namespace {

// A missing entry point fails only the call that needs it.
constexpr nvml::Return kMissingFunction = 13;  // NVML_ERROR_FUNCTION_NOT_FOUND

// The compiler cannot check that the pointer type fits the symbol, so name and field must be
// paired with care in load. A symbol that is not found yields null, which call handles.
template <class F>
void resolve(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(handle, name));
}

// Turns a null pointer into an ordinary error code, so callers check one result for both a missing
// function and a failed query. Outputs go through pointers and stay untouched when the function is
// missing.
template <class F, class... Args>
nvml::Return call(F function, Args... args) {
  return function != nullptr ? function(args...) : kMissingFunction;
}

std::expected<std::unique_ptr<NvmlLibrary>, HardwareMetricsError> load(const char* path) {
  auto library = std::make_unique<NvmlLibrary>();
  library->handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library->handle == nullptr) {
    // dlerror may return null, so the path stands in as the detail.
    const char* reason = ::dlerror();
    return std::unexpected(HardwareMetricsError::other("Failed to initialize NVML", {reason ? reason : path}));
  }
  void* h = library->handle;
  resolve(h, "nvmlInit_v2", library->init);
  resolve(h, "nvmlShutdown", library->shutdown);
  resolve(h, "nvmlDeviceGetCount_v2", library->get_count);
  resolve(h, "nvmlDeviceGetHandleByIndex_v2", library->get_handle);
  resolve(h, "nvmlDeviceGetPciInfo_v3", library->get_pci_info);
  resolve(h, "nvmlDeviceGetUtilizationRates", library->get_utilization);
  resolve(h, "nvmlDeviceGetMemoryInfo_v2", library->get_memory);
  resolve(h, "nvmlDeviceGetTemperature", library->get_temperature);
  resolve(h, "nvmlDeviceGetClock", library->get_clock);
  resolve(h, "nvmlDeviceGetPowerUsage", library->get_power);
  resolve(h, "nvmlDeviceGetNumFans", library->get_fan_count);
  resolve(h, "nvmlDeviceGetFanSpeedRPM", library->get_fan_speed);
  resolve(h, "nvmlErrorString", library->error_string);
  if (const auto result = call(library->init); result != nvml::kSuccess) {
    return std::unexpected(HardwareMetricsError::other("Failed to initialize NVML", {library->describe(result)}));
  }
  library->initialised = true;
  return library;
}

// Accepts the whole text or nothing: "1f" gives 31, while "1g", an empty text, a "0x" prefix or a
// value over 32 bits give nullopt. from_chars takes no plus sign itself, so one is removed first.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Each separator is searched for after the previous one, which fixes their order. "0001:02:00.0"
// splits at 4, 7 and 10 and gives domain 1, bus 2, device 0, function 0.
std::optional<tavik_render_backend_api::PciAddress> parse_pci_bus_id(std::string_view bus_id) {
  const auto first = bus_id.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = bus_id.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto dot = bus_id.find('.', second + 1);
  if (dot == std::string_view::npos) return std::nullopt;
  const auto domain = parse_hex(bus_id.substr(0, first));
  const auto bus = parse_hex(bus_id.substr(first + 1, second - first - 1));
  const auto device = parse_hex(bus_id.substr(second + 1, dot - second - 1));
  const auto function = parse_hex(bus_id.substr(dot + 1));
  if (!domain || !bus || !device || !function) return std::nullopt;
  return tavik_render_backend_api::PciAddress{*domain, *bus, *device, *function};
}

NvmlMetricsSource::NvmlMetricsSource(std::unique_ptr<NvmlLibrary> library, std::chrono::steady_clock::time_point start,
                                     std::uint32_t index)
    : library_(std::move(library)), start_(start), device_index_(index) {}

// Defined here because the header only declares NvmlLibrary, and unique_ptr needs the full type to
// delete it.
NvmlMetricsSource::~NvmlMetricsSource() = default;

// The library is loaded before the address is checked, so a load failure is reported first. Each
// error return releases the library again; only a match moves it into the source.
std::expected<std::unique_ptr<NvmlMetricsSource>, HardwareMetricsError> NvmlMetricsSource::create(
    const DriverInfo& driver_info, std::chrono::steady_clock::time_point start, const char* library_path) {
  auto library = load(library_path);
  if (!library) return std::unexpected(library.error());
  const auto& wanted = driver_info.pci_address;
  if (!wanted) return std::unexpected(HardwareMetricsError::other("No PCIe address detected"));

  unsigned int count = 0;
  if (const auto result = call((*library)->get_count, &count); result != nvml::kSuccess) {
    return std::unexpected(HardwareMetricsError::other("Failed to query device count", {(*library)->describe(result)}));
  }
  if (count == 0) return std::unexpected(HardwareMetricsError::no_devices());

  for (unsigned int index = 0; index < count; ++index) {
    nvml::Device device = nullptr;
    nvml::PciInfo pci{};
    // A device that cannot be queried is skipped, so one failing card does not hide the others.
    if (call((*library)->get_handle, index, &device) != nvml::kSuccess) continue;
    if (call((*library)->get_pci_info, device, &pci) != nvml::kSuccess) continue;
    // strnlen keeps the read inside the array even if it holds no terminating null.
    const auto address = parse_pci_bus_id(std::string_view(pci.bus_id, ::strnlen(pci.bus_id, sizeof pci.bus_id)));
    // The domain is not compared: NVML and the graphics API may number domains differently.
    if (address && address->bus == wanted->bus && address->device == wanted->device &&
        address->function == wanted->function) {
      // The index is kept rather than the handle; sample looks the handle up anew, so a card lost
      // later shows as an error there.
      return std::unique_ptr<NvmlMetricsSource>(new NvmlMetricsSource(std::move(*library), start, index));
    }
  }
  return std::unexpected(HardwareMetricsError::other("Failed to select NVML device"));
}

// Only a failed handle lookup is an error; another failed query leaves its own field empty and the
// rest is still returned. Success always carries a GpuMetrics, never an empty optional.
std::expected<std::optional<GpuMetrics>, HardwareMetricsError> NvmlMetricsSource::sample() {
  const NvmlLibrary& nvml = *library_;
  nvml::Device device = nullptr;
  if (const auto result = call(nvml.get_handle, device_index_, &device); result != nvml::kSuccess) {
    return std::unexpected(HardwareMetricsError::other("Failed to fetch NVML device", {nvml.describe(result)}));
  }
  GpuMetrics metrics;
  if (nvml::Utilization utilization{}; call(nvml.get_utilization, device, &utilization) == nvml::kSuccess) {
    metrics.usage_percentage = static_cast<double>(utilization.gpu);
  }
  // The version must be filled in before the call, as it tells NVML which record layout it is
  // given.
  if (nvml::MemoryV2 memory{.version = nvml::kMemoryV2Version};
      call(nvml.get_memory, device, &memory) == nvml::kSuccess) {
    // The shift divides by 1,048,576 and rounds down: 3,145,727 bytes give 2, and 8,589,934,592
    // give 8192.
    metrics.vram_usage_in_mb = static_cast<std::uint32_t>(memory.used >> 20);
  }
  if (unsigned int celsius = 0; call(nvml.get_temperature, device, nvml::kTemperatureGpu, &celsius) == nvml::kSuccess) {
    metrics.edge_temperature_in_c = static_cast<double>(celsius);
  }
  if (unsigned int mhz = 0;
      call(nvml.get_clock, device, nvml::kClockGraphics, nvml::kClockIdCurrent, &mhz) == nvml::kSuccess) {
    metrics.clock_speed_in_mhz = mhz;
  }
  if (unsigned int mhz = 0;
      call(nvml.get_clock, device, nvml::kClockMemory, nvml::kClockIdCurrent, &mhz) == nvml::kSuccess) {
    metrics.vram_clock_speed_in_mhz = mhz;
  }
  // Wine's NVML bridge reports power the real driver does not; leave it out there.
  if (!orsane_system_info::wine_version()) {
    if (unsigned int milliwatts = 0; call(nvml.get_power, device, &milliwatts) == nvml::kSuccess) {
      // Divided as double to keep the fraction: 287,400 mW gives 287.4 W.
      metrics.board_power_usage_in_w = milliwatts / 1000.0;
    }
  }
  unsigned int fans = 0;
  if (call(nvml.get_fan_count, device, &fans) != nvml::kSuccess) fans = 0;
  std::uint32_t sum = 0;
  std::uint32_t read = 0;
  for (unsigned int fan = 0; fan < fans; ++fan) {
    nvml::FanSpeedInfo info{.version = nvml::kFanSpeedInfoVersion, .fan = fan, .speed = 0};
    // Unreadable fans are left out of both sum and read, so they do not pull the average down.
    // Fans at 1500 and 1700 give 1600; one at 900 beside an unreadable one gives 900.
    if (call(nvml.get_fan_speed, device, &info) != nvml::kSuccess) continue;
    sum += info.speed;
    ++read;
  }
  // With no readable fan the field stays empty, which also avoids dividing by zero.
  if (read > 0)
    metrics.fan_speed = orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Rpm, sum / read};

  // A start_ later than now is clamped to zero; a negative count would wrap in the unsigned casts
  // below.
  const auto elapsed = std::max(std::chrono::steady_clock::now() - start_, std::chrono::steady_clock::duration::zero());
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole seconds and the remainder: 2,345,000,000 ns becomes 2 s and 345,000,000 ns.
  metrics.timestamp.duration = {static_cast<std::uint64_t>(nanos / 1'000'000'000),
                                static_cast<std::uint32_t>(nanos % 1'000'000'000)};
  return metrics;
}

}  // namespace orsane_hardware_metrics::nvidia
