/*
 * Collects what a run is stamped with: the executable's name, the local UTC offset and the current
 * time. A name or offset that cannot be read becomes an empty string or zero, so stamping still
 * completes. The JSON entry points delegate to the record codec, which takes the text form of
 * driver setting changes from the table at the end.
 */
#include "orsane_highscore_api/run_record.hpp"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/utf8.hpp"

namespace orsane_highscore_api {
namespace {

std::string current_exe_name() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    TAVIK_WARN("orsane", "Failed reading current executable path: {}", error.message());
    TAVIK_WARN("orsane", "Failed reading current executable name");
    return {};
  }
  const std::string name = path.filename().string();
  // Linux file names may hold arbitrary bytes, so a name that is not valid UTF-8 counts as
  // unreadable.
  if (name.empty() || !tavik_foundation::is_valid_utf8(name)) {
    TAVIK_WARN("orsane", "Failed reading current executable name");
    return {};
  }
  return name;
}

std::int32_t local_utc_offset_seconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  // Seconds east of UTC with daylight saving included: UTC+2 gives 7200, UTC-5 gives -18000.
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace

std::string ClientHighscoreData::to_json() const { return record_json::to_json(*this); }

std::expected<ClientHighscoreData, record_json::ReadError> ClientHighscoreData::from_json(std::string_view text) {
  return record_json::from_json<ClientHighscoreData>(text);
}

RunStamp stamp_run() {
  RunStamp stamp{current_exe_name(), local_utc_offset_seconds(), {}};
  stamp.run_time = UtcDateTime::now();
  return stamp;
}

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

const std::array<EnumName<DriverSettingChange>, 4> EnumTraits<DriverSettingChange>::names{{
    {DriverSettingChange::TextureFilteringLodBiasChanged, "TextureFilteringLodBiasChanged"},
    {DriverSettingChange::AATransparencySupersamplingChanged, "AATransparencySupersamplingChanged"},
    {DriverSettingChange::DlssPresetOverridden, "DlssPresetOverridden"},
    {DriverSettingChange::DlssQualityModeOverridden, "DlssQualityModeOverridden"},
}};

}  // namespace orsane_highscore_api::record_json
