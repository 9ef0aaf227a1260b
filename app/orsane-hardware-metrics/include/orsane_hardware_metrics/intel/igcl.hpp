#pragma once
// Intel's graphics control library (IGCL) as the program uses it: a function
// table with the entry points it calls, the records passed to them, the shared
// library handle, device enumeration, the flip-mode query of the driver
// settings, and the Intel telemetry source that derives utilisation and power
// from two successive counter readings. The library is loaded at run time; the
// table can also be handed in directly (the tests pass a fake). The source is
// used by one thread at a time; the library handle is shared by reference count.

#include <orsane_hardware_metrics/collector.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orsane_hardware_metrics::intel::igcl {

inline constexpr std::string_view kLogTarget = "orsane_hardware_metrics::intel::igcl";
inline constexpr const char* kControlLibrary = "libControlLib.so";

using Result = std::uint32_t;  // 0 success, 1 success with the library still open elsewhere
using ApiHandle = struct ApiOpaque*;
using DeviceHandle = struct DeviceOpaque*;
using MemoryHandle = struct MemoryOpaque*;

inline bool succeeded(Result result) { return result <= 1; }
// IGCL's description of a result code; "Unrecognized code <n>" outside its list.
std::string describe_result(Result result);

namespace codes {
inline constexpr Result kNotInitialized = 0x40000001;
inline constexpr Result kAlreadyInitialized = 0x40000002;
inline constexpr Result kDeviceLost = 0x40000003;
inline constexpr Result kOutOfHostMemory = 0x40000004;
inline constexpr Result kInvalidArgument = 0x40000009;
inline constexpr Result kUnsupportedFeature = 0x4000000B;
}  // namespace codes

struct InitArgs {
  std::uint32_t size = sizeof(InitArgs);
  std::uint8_t version = 0;
  std::uint32_t app_version = 0x00010001;  // major 1, minor 1
  std::uint32_t flags = 0;
  std::uint32_t supported_version = 0x00010001;
  std::array<std::uint8_t, 16> application_id{};
};
static_assert(sizeof(InitArgs) == 36);

struct AdapterProperties {
  std::uint32_t size = sizeof(AdapterProperties);
  std::uint8_t version = 0;
  void* device_id = nullptr;  // the caller's buffer for the operating-system identifier
  std::uint32_t device_id_size = 0;
  std::array<std::uint8_t, 300> rest{};
};
static_assert(sizeof(AdapterProperties) == 320);

struct MemoryState {
  std::uint32_t size = sizeof(MemoryState);
  std::uint8_t version = 0;
  std::uint64_t total_size = 0;  // bytes
  std::uint64_t free = 0;        // bytes
};
static_assert(sizeof(MemoryState) == 24);

inline constexpr std::uint32_t kUnitMhz = 0, kUnitVolts = 3, kUnitCelsius = 5, kUnitJoules = 6, kUnitSeconds = 7,
                               kUnitRpm = 9;
inline constexpr std::uint32_t kTypeDouble = 9;

struct TelemetryItemRecord {
  bool supported = false;
  std::uint32_t units = 0;
  std::uint32_t type = 0;
  std::array<std::uint8_t, 8> value{};
};

// The readings in the order the source uses them.
enum class Reading : std::size_t {
  Timestamp,
  GpuEnergy,
  GpuVoltage,
  GpuFrequency,
  GpuTemperature,
  GlobalActivity,
  RenderActivity,
  MediaActivity,
  VramEnergy,
  VramVoltage,
  VramFrequency,
  VramEffectiveFrequency,
  VramReadBandwidth,
  VramWriteBandwidth,
  VramTemperature,
  TotalCardEnergy,
  Fan1,
  Fan2,
  Fan3,
  Fan4,
  Fan5,
};
inline constexpr std::size_t kReadingCount = 21;

struct PowerTelemetry {
  std::uint32_t size = sizeof(PowerTelemetry);
  std::uint8_t version = 0;
  std::array<TelemetryItemRecord, kReadingCount> items{};
  std::array<std::uint8_t, 1024 - 8 - kReadingCount * sizeof(TelemetryItemRecord)> rest{};
};
static_assert(sizeof(PowerTelemetry) == 1024);

inline constexpr std::uint32_t kFeatureGamingFlipModes = 9;
inline constexpr std::uint32_t kValueTypeEnum = 4;

struct Feature3D {
  std::uint32_t size = sizeof(Feature3D);
  std::uint8_t version = 0;
  std::uint32_t feature_type = kFeatureGamingFlipModes;
  const char* application_name = nullptr;
  std::int8_t application_name_length = 0;
  bool is_set = false;
  std::uint32_t value_type = kValueTypeEnum;
  std::uint32_t value = 0;
  void* custom_value = nullptr;
  std::int32_t custom_value_size = 0;
  std::array<std::uint8_t, 4> rest{};
};
static_assert(sizeof(Feature3D) == 56);

// The entry points, by IGCL's names. An entry point the library lacks stays
// null, which fails only the operation that needs it.
struct Functions {
  Result (*ctlInit)(InitArgs*, ApiHandle*) = nullptr;
  Result (*ctlClose)(ApiHandle) = nullptr;
  Result (*ctlEnumerateDevices)(ApiHandle, std::uint32_t*, DeviceHandle*) = nullptr;
  Result (*ctlGetDeviceProperties)(DeviceHandle, AdapterProperties*) = nullptr;
  Result (*ctlEnumMemoryModules)(DeviceHandle, std::uint32_t*, MemoryHandle*) = nullptr;
  Result (*ctlMemoryGetState)(MemoryHandle, MemoryState*) = nullptr;
  Result (*ctlPowerTelemetryGet)(DeviceHandle, PowerTelemetry*) = nullptr;
  Result (*ctlGetSet3DFeature)(DeviceHandle, Feature3D*) = nullptr;
};

// A failed step: the context and IGCL's description of the result.
struct IgclError {
  std::string message;
  std::optional<Result> result;
  std::string text() const;  // "ctlInit -> Library not initialized"
};

// The loaded library with its API handle; closed when the last holder goes.
class Library {
 public:
  // Loads `path`, resolves the entry points by name and calls ctlInit.
  static std::expected<std::shared_ptr<Library>, IgclError> load(const char* path = kControlLibrary);
  // Calls ctlInit through a table that is already resolved.
  static std::expected<std::shared_ptr<Library>, IgclError> open(const Functions& functions);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const Functions& functions() const { return functions_; }
  ApiHandle api() const { return api_; }

 private:
  Library(Functions functions, void* handle) : functions_(functions), dl_handle_(handle) {}
  Functions functions_;
  void* dl_handle_ = nullptr;
  ApiHandle api_ = nullptr;
};

struct Device {
  std::shared_ptr<Library> library;
  DeviceHandle handle = nullptr;
  std::array<std::uint8_t, 16> device_id{};  // the first 8 bytes are the adapter's LUID
  AdapterProperties properties;
};

struct MemoryModule {
  std::shared_ptr<Library> library;
  MemoryHandle handle = nullptr;
};

std::expected<std::vector<Device>, IgclError> enumerate_devices(const std::shared_ptr<Library>& library);
std::expected<std::vector<MemoryModule>, IgclError> enumerate_memory_modules(const Device& device);
// The first device whose identifier starts with `luid`.
std::optional<Device> find_device(std::vector<Device> devices, const tavik_render_backend_api::Luid& luid);

// Which application's flip-mode setting to read.
struct Global {};
struct CurrentExecutable {};
using ApplicationSelector = std::variant<Global, CurrentExecutable, std::string>;

// The gaming flip-mode value of an application, falling back to the global
// value when the application's request fails. Fails with the last result when it is above 1.
std::expected<std::uint32_t, Result> flip_mode(const Device& device, const ApplicationSelector& application);

// One converted telemetry item: absent when unsupported or out of IGCL's code ranges.
struct TelemetryItem {
  std::uint32_t unit = 0;
  std::uint32_t type = 0;
  std::array<std::uint8_t, 8> value{};
  // The value when the item is in `unit` and a 64-bit float.
  std::optional<double> as(std::uint32_t expected_unit) const;
};
using Snapshot = std::array<std::optional<TelemetryItem>, kReadingCount>;
Snapshot convert(const PowerTelemetry& telemetry);

// The sample of `current`, with the rates derived against `previous` when there is one.
std::expected<GpuMetrics, HardwareMetricsError> metrics_from(const Snapshot& current,
                                                             const std::optional<Snapshot>& previous);

class IgclMetricsSource final : public MetricsSource {
 public:
  // `library` loads IGCL; only called once the adapter is known to have a LUID.
  static std::expected<std::unique_ptr<IgclMetricsSource>, HardwareMetricsError> create(
      const DriverInfo& driver_info,
      const std::function<std::expected<std::shared_ptr<Library>, IgclError>()>& library);
  static std::expected<std::unique_ptr<IgclMetricsSource>, HardwareMetricsError> create(const DriverInfo& driver_info);

  std::expected<std::optional<GpuMetrics>, HardwareMetricsError> sample() override;

 private:
  IgclMetricsSource(Device device, std::optional<std::vector<MemoryModule>> modules)
      : device_(std::move(device)), memory_modules_(std::move(modules)) {}
  std::optional<std::uint32_t> vram_usage_in_mb() const;

  std::optional<Snapshot> previous_;
  Device device_;
  std::optional<std::vector<MemoryModule>> memory_modules_;
};

}  // namespace orsane_hardware_metrics::intel::igcl
