#pragma once
// The NVIDIA display-driver settings: the driver's settings database read once
// through NVAPI, for the profile that lists the running executable (or the
// global profile), kept as interpreted values that the driver interface
// answers from. NVAPI is reached through a table of its functions, resolved
// from the library's query-interface export by their published identifiers.

#include <orsane_auxiliary_driver_api/driver_api.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace orsane_auxiliary_driver_api::nvidia {

inline constexpr std::string_view kLogTarget = "orsane::auxiliary_driver_api::nvidia";

namespace nvapi {
using Status = int;
inline constexpr Status kOk = 0;
inline constexpr Status kLibraryNotFound = -2;
inline constexpr Status kNoImplementation = -3;
inline constexpr Status kSettingNotFound = -160;
inline constexpr Status kExecutableNotFound = -166;

using Session = struct SessionOpaque*;
using Profile = struct ProfileOpaque*;

struct Application {  // NVDRS_APPLICATION, version 4
  std::uint32_t version = sizeof(Application) | (4u << 16);
  std::uint32_t is_predefined = 0;
  std::array<char16_t, 2048> app_name{};
  std::array<char16_t, 2048> user_friendly_name{};
  std::array<char16_t, 2048> launcher{};
  std::array<char16_t, 2048> file_in_folder{};
  std::uint32_t flags = 0;
  std::array<char16_t, 2048> command_line{};
};
static_assert(sizeof(Application) == 20492);

struct Setting {  // NVDRS_SETTING, version 1
  std::uint32_t version = sizeof(Setting) | (1u << 16);
  std::array<char16_t, 2048> setting_name{};
  std::uint32_t setting_id = 0;
  std::uint32_t setting_type = 0;
  std::uint32_t setting_location = 0;
  std::uint32_t is_current_predefined = 0;
  std::uint32_t is_predefined_valid = 0;
  std::array<std::uint8_t, 4100> predefined_value{};
  std::uint32_t current_value = 0;  // the 32-bit form of the current value
  std::array<std::uint8_t, 4096> current_value_rest{};
};
static_assert(sizeof(Setting) == 12320);

// The functions by their NVAPI names; a missing one answers kNoImplementation,
// every one answers kLibraryNotFound when the library itself is missing.
struct Functions {
  bool library_found = true;
  Status (*Initialize)() = nullptr;
  Status (*DRS_CreateSession)(Session*) = nullptr;
  Status (*DRS_LoadSettings)(Session) = nullptr;
  Status (*DRS_FindApplicationByName)(Session, const char16_t*, Profile*, Application*) = nullptr;
  Status (*DRS_GetCurrentGlobalProfile)(Session, Profile*) = nullptr;
  Status (*DRS_GetBaseProfile)(Session, Profile*) = nullptr;
  Status (*DRS_GetSetting)(Session, Profile, std::uint32_t, Setting*) = nullptr;
  Status (*DRS_DestroySession)(Session) = nullptr;
  Status (*GetErrorMessage)(Status, char (*)[64]) = nullptr;
};

// Resolves the table through "nvapi_QueryInterface" of the installed library
// (none on Linux, so every function stays missing).
Functions load(const char* library = "libnvapi64.so");

// The process's table, resolved once on first use and kept for its life.
const Functions& functions();

// The driver's text for `status` (at most 63 bytes; invalid UTF-8 replaced
// by U+FFFD); empty when the driver gives none.
std::string error_message(const Functions& f, Status status);

// The profile that lists `executable` (at most 2047 UTF-16 units of its path
// are passed); kExecutableNotFound without asking the driver when the path
// is empty or not UTF-8.
Status find_application_profile(const Functions& f, Session session, const std::string& executable, Profile* profile);

// Setting `id` from the executable's profile, else from the current global
// profile: the value, nothing when neither has it (or there is no global
// profile), or the status of a failed read.
std::expected<std::optional<std::uint32_t>, Status> read_setting(const Functions& f, Session session,
                                                                 const std::string& executable, std::uint32_t id);
}  // namespace nvapi

// The three queries of the display-driver interface, through the process's
// table (`nvapi::functions()`) and for the running executable.
std::string nvapi_error_message(nvapi::Status status);
nvapi::Status nvapi_find_application_profile(nvapi::Session session, nvapi::Profile* profile);
std::expected<std::optional<std::uint32_t>, nvapi::Status> nvapi_read_setting(nvapi::Session session, std::uint32_t id);

// The running program's full path; empty when it cannot be had.
std::string running_executable();

class NvidiaDriverApi final : public DriverApi {
 public:
  // `executable` is the running program's full path (empty when it cannot be had).
  static DriverResult<std::unique_ptr<NvidiaDriverApi>> read_profile(const nvapi::Functions& functions,
                                                                     const std::string& executable);
  static DriverResult<std::unique_ptr<NvidiaDriverApi>> read_profile();

  DriverResult<bool> vertical_sync() override;
  DriverResult<FrameRateLimit> frame_rate_limit() override;
  DriverResult<std::int32_t> lod_bias() override;
  DriverResult<bool> transparency_supersampling() override;
  DriverResult<std::optional<DlssPreset>> dlss_preset_override() override;
  DriverResult<std::optional<DlssQualityMode>> dlss_quality_override() override;

  bool lod_bias_valid = false;
  std::int32_t lod_bias_value = 0;
  int frame_rate_limit_state = 0;  // 0 off, 1 on, 2 failed to read
  std::uint32_t frame_rate_limit_value = 0;
  std::uint32_t replay_mode = 0;
  bool replay_mode_failed = false;
  int sync_state = 0;  // 0 off, 1 on, 2 failed to read
  std::optional<DlssQualityMode> dlss_quality;
  std::optional<DlssPreset> dlss_preset;
};

}  // namespace orsane_auxiliary_driver_api::nvidia
