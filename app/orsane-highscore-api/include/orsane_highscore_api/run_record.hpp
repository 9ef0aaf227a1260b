#pragma once
// The record of one finished benchmark run (`ClientHighscoreData`): settings,
// GPU metrics, machine, operating system, display device, driver and build.
// Its JSON text is the "client_data" document of a run's archive and travels
// unchanged to local storage and the score service. The runner builds it when
// a run ends; nothing changes it afterwards. Plain values.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_highscore_api/build_info.hpp"
#include "orsane_highscore_api/date_time.hpp"
#include "orsane_highscore_api/device_capabilities.hpp"
#include "orsane_highscore_api/driver_info.hpp"
#include "orsane_highscore_api/gpu_metrics.hpp"
#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/identity.hpp"
#include "orsane_highscore_api/machine_info.hpp"
#include "orsane_highscore_api/names.hpp"
#include "orsane_highscore_api/record_json.hpp"
#include "orsane_highscore_api/run_info.hpp"
#include "orsane_highscore_api/system_info.hpp"
#include "orsane_highscore_api/uuid.hpp"

namespace orsane_highscore_api {

// The application's own version (major and minor).
struct OrsaneVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  friend bool operator==(const OrsaneVersion&, const OrsaneVersion&) = default;
};

struct ApplicationInfo {
  bool loaded_external_features = false;  // external feature values were loaded for the run
  friend bool operator==(const ApplicationInfo&, const ApplicationInfo&) = default;
};

// A setting of the graphics driver that changed what the run measured, as
// the run found it (each at most once, in the order first met).
enum class DriverSettingChange : std::uint8_t {
  TextureFilteringLodBiasChanged,
  AATransparencySupersamplingChanged,
  DlssPresetOverridden,
  DlssQualityModeOverridden,
};

struct ClientHighscoreData {
  // The layout version this build writes; readers accept any value.
  static constexpr std::uint32_t kLayoutVersion = 1;

  std::uint32_t version = kLayoutVersion;
  std::optional<OrsaneVersion> orsane_version;
  BenchmarkRunInfo run_info;
  std::optional<AggregatedGpuMetrics> metrics;
  std::optional<MachineInfo> machine_info;
  std::optional<nlohmann::ordered_json> device_info;  // free-form, written back unchanged
  SystemInfo system_info;
  ClientId client_id;
  BuildInfo build_info;
  DriverInfo driver_info;
  DeviceCapabilities device_capabilities;
  Platform platform = Platform::Desktop;
  std::optional<RenderingBackend> rendering_backend;  // "None" is a back end; absent is null
  std::optional<ApplicationInfo> application_info;
  std::optional<std::string> exe_name;             // empty, not absent, when it cannot be read
  std::optional<std::int32_t> utc_offset_seconds;  // positive east of UTC
  std::optional<UtcDateTime> run_time;
  Uuid run_id = Uuid::random_v4();  // a record read without one gets a fresh identifier
  // Empty for a run the driver left alone, and for records written before the list existed.
  std::vector<DriverSettingChange> driver_setting_changes;

  std::string to_json() const;
  static std::expected<ClientHighscoreData, record_json::ReadError> from_json(std::string_view text);

  // Member by member; the engine's BuildInfo compares field by field here.
  friend bool operator==(const ClientHighscoreData&, const ClientHighscoreData&) = default;
};

// What the runner stamps on a record when the run ends.
struct RunStamp {
  std::string exe_name;             // last path component of the running program, or "" (with warnings logged)
  std::int32_t utc_offset_seconds;  // the local zone's offset now
  UtcDateTime run_time;             // taken right after the offset
};
RunStamp stamp_run();

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<OrsaneVersion> {
  static constexpr std::string_view name = "OrsaneVersion";
  static constexpr auto fields =
      std::make_tuple(field("major", &OrsaneVersion::major), field("minor", &OrsaneVersion::minor));
};

template <>
struct RecordTraits<ApplicationInfo> {
  static constexpr std::string_view name = "ApplicationInfo";
  static constexpr auto fields =
      std::make_tuple(field("loaded_external_features", &ApplicationInfo::loaded_external_features));
};

template <>
struct EnumTraits<DriverSettingChange> {
  static const std::array<EnumName<DriverSettingChange>, 4> names;
};

template <>
struct RecordTraits<ClientHighscoreData> {
  using R = ClientHighscoreData;
  static constexpr std::string_view name = "ClientHighscoreData";
  // The array form holds at least the first fifteen values; the last four may be cut off.
  static constexpr auto fields = std::make_tuple(
      field("version", &R::version), field("orsane_version", &R::orsane_version), field("run_info", &R::run_info),
      field("metrics", &R::metrics), field("machine_info", &R::machine_info), field("device_info", &R::device_info),
      field("system_info", &R::system_info), field("client_id", &R::client_id), field("build_info", &R::build_info),
      field("driver_info", &R::driver_info), field("device_capabilities", &R::device_capabilities),
      field("platform", &R::platform), field("rendering_backend", &R::rendering_backend),
      field("application_info", &R::application_info), field("exe_name", &R::exe_name),
      field("utc_offset_seconds", &R::utc_offset_seconds).or_default(), field("run_time", &R::run_time).or_default(),
      field("run_id", &R::run_id).or_default(&Uuid::random_v4),
      field("driver_setting_changes", &R::driver_setting_changes).or_default());
};

}  // namespace orsane_highscore_api::record_json
