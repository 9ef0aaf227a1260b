/*
 * Samples one Intel GPU through the IGCL control library, loaded at run time. Library holds the
 * function table and the API handle, and devices and memory modules share ownership of it, so it
 * stays loaded while they exist. IgclMetricsSource::create loads it, finds the device by LUID and
 * lists its memory modules. Each sample() then converts raw telemetry to a Snapshot, and
 * metrics_from compares it with the previous one, since usage and power come from growing
 * counters. flip_mode is a separate query of a 3D setting for one application or in general.
 */
#include "orsane_hardware_metrics/intel/igcl.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "tavik_foundation/log.hpp"

namespace orsane_hardware_metrics::intel::igcl {
namespace {

// A name the library lacks leaves the pointer null, which call() turns into an error code when the
// function is used. A missing function thus does not stop the loading by itself.
template <class F>
void resolve(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(handle, name));
}

// The code IGCL gives for an entry point it does not have.
constexpr Result kMissingFunction = codes::kUnsupportedFeature;

// Makes a null entry look like an ordinary failed call, so callers need one check and not two.
// Arguments go by value, so results must be passed as pointers.
template <class F, class... Args>
Result call(F function, Args... args) {
  return function != nullptr ? function(args...) : kMissingFunction;
}

// Casting a double outside the target range is undefined behaviour, so the ends are handled first.
// The negated test also sends NaN to 0. Fractions are cut: 1500.7 becomes 1500.
std::uint32_t clamp_to_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

// The link target is the full path of the running program, of which the file name is kept. Without
// one, flip_mode asks with no application name.
std::optional<std::string> current_executable_name() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !path.has_filename()) return std::nullopt;
  return path.filename().string();
}

}  // namespace

std::string describe_result(Result result) {
  switch (result) {
    case 0: return "Success";
    case 1: return "Success but still open by another caller";
    case codes::kNotInitialized: return "Library not initialized";
    case codes::kAlreadyInitialized: return "Library already initialized";
    case codes::kDeviceLost: return "Device hung, reset, was removed, or driver update occurred";
    case codes::kOutOfHostMemory: return "Insufficient host memory to satisfy call";
    case codes::kInvalidArgument: return "Invalid argument";
    case codes::kUnsupportedFeature: return "Unsupported feature";
    default: return fmt::format("Unrecognized code {}", result);
  }
}

// Reads "ctlInit -> Invalid argument" when there is a code, and is the bare message when no driver
// call was involved.
std::string IgclError::text() const { return result ? message + " -> " + describe_result(*result) : message; }

// Opens the shared library, fills the function table and starts the API. A failure to open has no
// IGCL code, so that error carries the message alone.
std::expected<std::shared_ptr<Library>, IgclError> Library::load(const char* path) {
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(IgclError{"Failed to load `ControlLib` library", std::nullopt});
  Functions functions;
  resolve(handle, "ctlInit", functions.ctlInit);
  resolve(handle, "ctlClose", functions.ctlClose);
  resolve(handle, "ctlEnumerateDevices", functions.ctlEnumerateDevices);
  resolve(handle, "ctlGetDeviceProperties", functions.ctlGetDeviceProperties);
  resolve(handle, "ctlEnumMemoryModules", functions.ctlEnumMemoryModules);
  resolve(handle, "ctlMemoryGetState", functions.ctlMemoryGetState);
  resolve(handle, "ctlPowerTelemetryGet", functions.ctlPowerTelemetryGet);
  resolve(handle, "ctlGetSet3DFeature", functions.ctlGetSet3DFeature);
  // The object takes over the handle before ctlInit runs, so its destructor closes the handle when
  // the start fails.
  std::shared_ptr<Library> library(new Library(functions, handle));
  InitArgs args;
  if (const auto result = call(functions.ctlInit, &args, &library->api_); !succeeded(result)) {
    return std::unexpected(IgclError{"ctlInit", result});
  }
  return library;
}

// Works like load() with a table supplied by the caller. The handle is null, so the destructor
// unloads nothing and the functions must stay valid as long as the Library lives.
std::expected<std::shared_ptr<Library>, IgclError> Library::open(const Functions& functions) {
  std::shared_ptr<Library> library(new Library(functions, nullptr));
  InitArgs args;
  if (const auto result = call(functions.ctlInit, &args, &library->api_); !succeeded(result)) {
    return std::unexpected(IgclError{"ctlInit", result});
  }
  return library;
}

// The API has to be closed first, because ctlClose is code inside the library that dlclose may
// unload.
Library::~Library() {
  if (api_ != nullptr && functions_.ctlClose != nullptr) functions_.ctlClose(api_);
  if (dl_handle_ != nullptr) ::dlclose(dl_handle_);
}

// Calls the driver twice, first with a null array to learn the count and then with room for that
// many handles. One device whose properties cannot be read fails the whole listing.
std::expected<std::vector<Device>, IgclError> enumerate_devices(const std::shared_ptr<Library>& library) {
  const Functions& f = library->functions();
  std::uint32_t count = 0;
  if (const auto result = call(f.ctlEnumerateDevices, library->api(), &count, nullptr); !succeeded(result)) {
    return std::unexpected(IgclError{"ctlEnumerateDevices", result});
  }
  std::vector<DeviceHandle> handles(count);
  if (const auto result = call(f.ctlEnumerateDevices, library->api(), &count, handles.data()); !succeeded(result)) {
    return std::unexpected(IgclError{"ctlEnumerateDevices", result});
  }
  // The second call may report another count. With 3 expected and 2 returned the unused slot is
  // cut off; with 4 returned the vector keeps its 3, since no more was allocated.
  handles.resize(std::min<std::size_t>(count, handles.size()));
  std::vector<Device> devices;
  for (DeviceHandle handle : handles) {
    // Each device takes a share of the library, so its handle cannot outlive the loaded code.
    Device device{library, handle, {}, {}};
    // The driver is given the device's own buffer to write the id into; find_device later compares
    // those bytes.
    device.properties.device_id = device.device_id.data();
    device.properties.device_id_size = device.device_id.size();
    if (const auto result = call(f.ctlGetDeviceProperties, handle, &device.properties); !succeeded(result)) {
      return std::unexpected(IgclError{"ctlGetDeviceProperties", result});
    }
    device.properties.device_id = nullptr;  // the buffer moves with the device
    devices.push_back(std::move(device));
  }
  return devices;
}

// Uses the same two calls as enumerate_devices, with the same guard against a count that changes
// in between.
std::expected<std::vector<MemoryModule>, IgclError> enumerate_memory_modules(const Device& device) {
  const Functions& f = device.library->functions();
  std::uint32_t count = 0;
  if (const auto result = call(f.ctlEnumMemoryModules, device.handle, &count, nullptr); !succeeded(result)) {
    return std::unexpected(IgclError{"ctlEnumMemoryModules", result});
  }
  std::vector<MemoryHandle> handles(count);
  if (const auto result = call(f.ctlEnumMemoryModules, device.handle, &count, handles.data()); !succeeded(result)) {
    return std::unexpected(IgclError{"ctlEnumMemoryModules", result});
  }
  handles.resize(std::min<std::size_t>(count, handles.size()));
  std::vector<MemoryModule> modules;
  for (MemoryHandle handle : handles) modules.push_back({device.library, handle});
  return modules;
}

// Compares the LUID with the leading bytes of each device id. The list is taken by value so that
// the match can be moved out of it.
std::optional<Device> find_device(std::vector<Device> devices, const tavik_render_backend_api::Luid& luid) {
  for (auto& device : devices) {
    if (std::equal(luid.luid.begin(), luid.luid.end(), device.device_id.begin())) return std::move(device);
  }
  return std::nullopt;
}

// Returns the value of the 3D feature for the chosen application, or the driver's code on failure.
// A selector that is neither CurrentExecutable nor a string leaves the name empty, which asks for
// the setting without an application.
std::expected<std::uint32_t, Result> flip_mode(const Device& device, const ApplicationSelector& application) {
  std::optional<std::string> name;
  if (std::holds_alternative<CurrentExecutable>(application)) name = current_executable_name();
  if (const auto* given = std::get_if<std::string>(&application)) name = *given;

  const auto request = [&](const std::optional<std::string>& app, std::uint32_t& value) {
    Feature3D feature;
    if (app) {
      // The driver gets a pointer into the string held by name, which outlives the call.
      feature.application_name = app->c_str();
      // The length field is a signed 8-bit number, so a 200-byte name is announced as 127 bytes; a
      // plain cast would make it negative.
      feature.application_name_length = static_cast<std::int8_t>(std::min<std::size_t>(app->size(), 127));
    }
    const Result result = call(device.library->functions().ctlGetSet3DFeature, device.handle, &feature);
    if (result == 0) value = feature.value;
    return result;
  };
  std::uint32_t value = 0;
  Result result = request(name, value);
  // When the named query does not return 0, the setting without an application is used instead.
  if (name && result != 0) result = request(std::nullopt, value);
  if (result > 1) return std::unexpected(result);
  return value;
}

// Gives the number only when both unit and type are the expected ones, so a reading in another
// unit is treated as absent and not misread. The value is raw bytes, hence the memcpy.
std::optional<double> TelemetryItem::as(std::uint32_t expected_unit) const {
  if (unit != expected_unit || type != kTypeDouble) return std::nullopt;
  double number = 0;
  std::memcpy(&number, value.data(), sizeof number);
  return number;
}

// Copies the readings that are supported and have a unit up to 14 and a type up to 9. The others
// stay empty at their index, so Reading values still address the right slot.
Snapshot convert(const PowerTelemetry& telemetry) {
  Snapshot snapshot;
  for (std::size_t i = 0; i < kReadingCount; ++i) {
    const auto& item = telemetry.items[i];
    if (!item.supported || item.units > 14 || item.type > 9) continue;
    snapshot[i] = TelemetryItem{item.units, item.type, item.value};
  }
  return snapshot;
}

namespace {

std::optional<double> reading(const Snapshot& snapshot, Reading which, std::uint32_t unit) {
  const auto& item = snapshot[static_cast<std::size_t>(which)];
  return item ? item->as(unit) : std::nullopt;
}

// Counter growth per second between two snapshots, when both readings exist.
std::optional<double> rate(const Snapshot& current, const Snapshot& previous, Reading which, std::uint32_t unit,
                           double dt) {
  // The caller must pass a dt above 0; metrics_from sets it only in that case.
  const auto now = reading(current, which, unit);
  const auto before = reading(previous, which, unit);
  if (!now || !before) return std::nullopt;
  return (*now - *before) / dt;
}

}  // namespace

// Fails only when the current timestamp is unusable; any other missing reading leaves its field
// empty. Without a previous snapshot, usage and both power figures are missing, as on the first
// sample.
std::expected<GpuMetrics, HardwareMetricsError> metrics_from(const Snapshot& current,
                                                             const std::optional<Snapshot>& previous) {
  const auto now = reading(current, Reading::Timestamp, kUnitSeconds);
  // A time that cannot be a duration is as useless as a missing one.
  if (!now || !std::isfinite(*now) || *now < 0 || *now >= 1.8e19) {
    return std::unexpected(HardwareMetricsError::other("Failed to extract timestamp from intel metrics"));
  }
  GpuMetrics metrics;
  // The limit of 1.8e19 tested above lies below 2^64, so the whole seconds fit the 64-bit cast.
  const double whole = std::floor(*now);
  // 12.25 s becomes 12 s and 250'000'000 ns. A fraction such as 0.9999999999 would round up to a
  // full second, which the cap holds at 999'999'999.
  metrics.timestamp.duration = {
      static_cast<std::uint64_t>(whole),
      std::min<std::uint32_t>(static_cast<std::uint32_t>(std::llround((*now - whole) * 1e9)), 999'999'999)};
  std::optional<double> dt;
  if (previous) {
    const auto before = reading(*previous, Reading::Timestamp, kUnitSeconds);
    // A repeated reading has no elapsed time; its rates would divide by zero.
    if (before && *now - *before > 0) dt = *now - *before;
  }
  if (dt) {
    // The counter is busy time in seconds, so its growth per second is the busy share. 0.4567
    // becomes 457 after scaling and rounding, then 45.7 percent. The clamp catches results
    // slightly outside the range.
    if (auto activity = rate(current, *previous, Reading::GlobalActivity, kUnitSeconds, *dt)) {
      metrics.usage_percentage = std::clamp(std::round(*activity * 1000) / 10, 0.0, 100.0);
    }
    // Joules per second are watts: growth from 100 J to 130 J in 0.5 s is 60 W, kept to one
    // decimal.
    if (auto power = rate(current, *previous, Reading::GpuEnergy, kUnitJoules, *dt)) {
      metrics.power_usage_in_w = std::round(*power * 10) / 10;
    }
    if (auto power = rate(current, *previous, Reading::TotalCardEnergy, kUnitJoules, *dt)) {
      metrics.board_power_usage_in_w = std::round(*power * 10) / 10;
    }
  }
  // The running counter itself, which needs no earlier snapshot.
  metrics.total_energy_consumption_in_j = reading(current, Reading::GpuEnergy, kUnitJoules);
  if (auto mhz = reading(current, Reading::GpuFrequency, kUnitMhz)) metrics.clock_speed_in_mhz = clamp_to_u32(*mhz);
  if (auto mhz = reading(current, Reading::VramFrequency, kUnitMhz))
    metrics.vram_clock_speed_in_mhz = clamp_to_u32(*mhz);
  // 0.75 V is reported as 750 mV.
  if (auto volts = reading(current, Reading::GpuVoltage, kUnitVolts))
    metrics.voltage_in_mv = clamp_to_u32(*volts * 1000);
  metrics.hotspot_temperature_in_c = reading(current, Reading::GpuTemperature, kUnitCelsius);
  metrics.edge_temperature_in_c = reading(current, Reading::VramTemperature, kUnitCelsius);
  double fan_sum = 0;
  std::uint32_t fans = 0;
  // Averages the fans that report a speed, so an absent fan does not pull the result down. 1200
  // and 1500 rpm give 2700 / 2 = 1350, and no fan at all leaves the field empty.
  for (auto fan : {Reading::Fan1, Reading::Fan2, Reading::Fan3, Reading::Fan4, Reading::Fan5}) {
    if (auto rpm = reading(current, fan, kUnitRpm)) {
      fan_sum += *rpm;
      ++fans;
    }
  }
  if (fans > 0) {
    metrics.fan_speed =
        orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Rpm, clamp_to_u32(fan_sum) / fans};
  }
  return metrics;
}

// The LUID is checked before anything is loaded, because it is the one key find_device can use.
// The loader is a parameter, so a Library made with open() can serve as well.
std::expected<std::unique_ptr<IgclMetricsSource>, HardwareMetricsError> IgclMetricsSource::create(
    const DriverInfo& driver_info, const std::function<std::expected<std::shared_ptr<Library>, IgclError>()>& load) {
  if (!driver_info.luid) return std::unexpected(HardwareMetricsError::no_devices());
  auto library = load();
  if (!library) return std::unexpected(HardwareMetricsError::other("Could not load IGCL", {library.error().text()}));
  auto devices = enumerate_devices(*library);
  if (!devices) {
    return std::unexpected(HardwareMetricsError::other("Could not query devices from IGCL.", {devices.error().text()}));
  }
  auto device = find_device(std::move(*devices), *driver_info.luid);
  if (!device) return std::unexpected(HardwareMetricsError::no_devices());
  std::optional<std::vector<MemoryModule>> modules;
  // Failing here is not fatal. The list stays unset and samples go without a VRAM figure.
  if (auto found = enumerate_memory_modules(*device)) {
    modules = std::move(*found);
  } else {
    TAVIK_WARN(kLogTarget, "Could not retrieve IGCL memory modules, error: {}", found.error().text());
  }
  return std::unique_ptr<IgclMetricsSource>(new IgclMetricsSource(std::move(*device), std::move(modules)));
}

std::expected<std::unique_ptr<IgclMetricsSource>, HardwareMetricsError> IgclMetricsSource::create(
    const DriverInfo& driver_info) {
  return create(driver_info, [] { return Library::load(); });
}

// One unreadable module makes the total unknown, since a partial sum would look like a real
// figure. A list that exists but is empty gives 0. Two modules using 1.5 MiB each count as 2, not
// 3.
std::optional<std::uint32_t> IgclMetricsSource::vram_usage_in_mb() const {
  if (!memory_modules_) return std::nullopt;
  std::uint32_t total = 0;
  for (const auto& module : *memory_modules_) {
    MemoryState state;
    if (!succeeded(call(module.library->functions().ctlMemoryGetState, module.handle, &state))) return std::nullopt;
    // Each module's use is cut to whole MiB before adding, as the driver's own tools show it.
    total += static_cast<std::uint32_t>((state.total_size - state.free) >> 20);
  }
  return total;
}

// Reads the telemetry, converts it and adds the VRAM use, which comes from the memory modules. A
// repeated timestamp still yields a sample, without rates, and collection_thread drops it.
std::expected<std::optional<GpuMetrics>, HardwareMetricsError> IgclMetricsSource::sample() {
  PowerTelemetry telemetry;
  const Result result = call(device_.library->functions().ctlPowerTelemetryGet, device_.handle, &telemetry);
  if (!succeeded(result)) {
    return std::unexpected(HardwareMetricsError::other("Failed to collect power telemetry", {describe_result(result)}));
  }
  const Snapshot current = convert(telemetry);
  auto metrics = metrics_from(current, previous_);
  if (!metrics) return std::unexpected(metrics.error());
  metrics->vram_usage_in_mb = vram_usage_in_mb();
  // Replaced last, after metrics_from has compared against the old snapshot; set earlier, the
  // elapsed time would be 0 and no rate would ever appear.
  previous_ = current;
  return std::optional<GpuMetrics>(std::move(*metrics));
}

}  // namespace orsane_hardware_metrics::intel::igcl
