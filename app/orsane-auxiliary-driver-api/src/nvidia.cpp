/*
 * Builds an NvidiaDriverApi by asking NVAPI for a handful of settings once and keeping the answers
 * as plain fields, so the later queries make no driver call. load fills a table of function
 * pointers, and call and call_in turn an absent pointer or library into a status code. Reader
 * pairs that table with a session and an executable path and does the lookups. read_profile must
 * go in order: initialise, create a session, load the settings, find a profile, then read values.
 * The free nvapi functions offer the same lookups on a session the caller supplies.
 */
#include "nvidia.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/utf8.hpp"

namespace orsane_auxiliary_driver_api::nvidia {
namespace {

using namespace nvapi;

// read_profile reads the first four ids from the one profile it settles on; the two DLSS ids go
// through app_then_global, which may consult two profiles.
constexpr std::uint32_t kSyncMode = 0x00A879CF;
constexpr std::uint32_t kFrameRateLimit = 0x10835002;
constexpr std::uint32_t kLodBias = 0x00738E8F;
constexpr std::uint32_t kReplayMode = 0x10D48A85;
constexpr std::uint32_t kDlssPresetOverride = 0x10E41DF3;
constexpr std::uint32_t kDlssQualityOverride = 0x10AFB768;

// A null pointer becomes kNoImplementation, so callers can treat a function the library lacks like
// any other failed driver call.
template <class F, class... Args>
Status call(F function, Args... args) {
  return function != nullptr ? function(args...) : kNoImplementation;
}

// Checks the library first: when it is absent every pointer in the table is null too, and call
// alone would answer kNoImplementation instead of kLibraryNotFound.
template <class F, class... Args>
Status call_in(const Functions& f, F function, Args... args) {
  return f.library_found ? call(function, args...) : kLibraryNotFound;
}

// The zero-filled UTF-16 path buffer of the application lookup; at most 2047 units are kept.
std::optional<std::array<char16_t, 2048>> utf16_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::array<char16_t, 2048> buffer{};
  std::size_t out = 0;
  // There is no increment here: the loop relies on decode_code_point to move index past what it
  // consumed.
  for (std::size_t index = 0; index < path.size();) {
    const auto code_point = tavik_foundation::decode_code_point(path, index);
    if (!code_point) return std::nullopt;
    const char32_t c = *code_point;
    // Code points above 0xFFFF need a surrogate pair. For U+1F600 the offset is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      // A pair is stored whole or not at all: with out at 2046 it would need units 2046 and 2047,
      // but the last unit must stay zero as the terminator.
      if (out + 2 > 2047) break;
      buffer[out++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      buffer[out++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      if (out + 1 > 2047) break;
      buffer[out++] = static_cast<char16_t>(c);
    }
  }
  return buffer;
}

// Keeps the function table by reference, so the table must outlive the reader. The session may be
// null when only text is used, since that method does not touch it.
class Reader {
 public:
  Reader(const Functions& f, Session session, std::string executable)
      : f_(f), session_(session), executable_(std::move(executable)) {}

  std::string text(Status status) const {
    char buffer[64] = {};
    if (call_in(f_, f_.GetErrorMessage, status, &buffer) != kOk) return {};
    // The length is capped at 63 bytes, so the scan stays inside the buffer even if the driver
    // wrote no terminator.
    const std::string_view raw(buffer, ::strnlen(buffer, sizeof buffer - 1));
    std::string out;
    for (std::size_t index = 0; index < raw.size();) {
      const auto code_point = tavik_foundation::decode_code_point(raw, index);
      tavik_foundation::append_code_point(out, code_point.value_or(U'\uFFFD'));
    }
    return out;
  }

  Status find_application(Profile* profile) const {
    const auto path = utf16_path(executable_);
    if (!path) return kExecutableNotFound;
    // The structure takes 20492 bytes, hence the heap. Its default initialisers set the version
    // word, and only the profile handle outlives this call.
    auto application = std::make_unique<Application>();
    return call_in(f_, f_.DRS_FindApplicationByName, session_, path->data(), profile, application.get());
  }

  Status global_profile(Profile* profile) const {
    return call_in(f_, f_.DRS_GetCurrentGlobalProfile, session_, profile);
  }
  Status base_profile(Profile* profile) const { return call(f_.DRS_GetBaseProfile, session_, profile); }

  // The value counts only when the status is kOk; callers test the status before using it.
  std::pair<Status, std::uint32_t> setting(Profile profile, std::uint32_t id) const {
    auto setting = std::make_unique<Setting>();
    const Status status = call_in(f_, f_.DRS_GetSetting, session_, profile, id, setting.get());
    return {status, setting->current_value};
  }

  // The application's value when it has one, else the global profile's.
  std::expected<std::optional<std::uint32_t>, Status> app_then_global(std::uint32_t id) const {
    Profile profile = nullptr;
    // Any failed lookup, not just an unlisted executable, moves on to the global profile.
    if (find_application(&profile) == kOk) {
      const auto [status, value] = setting(profile, id);
      if (status == kOk) return value;
      // Only "not set here" lets the search continue. If the application's profile answers -160
      // and the global one holds 3, the result is 3; any other error ends the search at once.
      if (status != kSettingNotFound) return std::unexpected(status);
    }
    if (global_profile(&profile) != kOk) return std::nullopt;
    const auto [status, value] = setting(profile, id);
    if (status == kOk) return value;
    if (status == kSettingNotFound) return std::nullopt;
    return std::unexpected(status);
  }

 private:
  const Functions& f_;
  Session session_;
  std::string executable_;
};

int sync_state_of(std::uint32_t value) {
  switch (value) {
    case 0x60925292:  // passive: the application decides
    case 0x08416747:  // forced off
      return 0;
    case 0x47814940:  // forced on
    case 0x32610244:  // flip interval 2
    case 0x71271021:  // flip interval 3
    case 0x13245256:  // flip interval 4
    case 0x18888888:  // virtual (fast sync)
      return 1;
    // An unlisted value becomes state 2, which vertical_sync later reports as an error rather than
    // as off.
    default: return 2;
  }
}

// Numbers without a mode, such as 3, give nullopt, so read_profile then shows them as no override.
std::optional<DlssQualityMode> quality_of(std::uint32_t value) {
  switch (value) {
    case 0: return DlssQualityMode::Performance;
    case 1: return DlssQualityMode::Balanced;
    case 2: return DlssQualityMode::Quality;
    case 4: return DlssQualityMode::Dlaa;
    case 5: return DlssQualityMode::UltraPerformance;
    case 6: return DlssQualityMode::Custom;
    default: return std::nullopt;
  }
}

template <class T, class Name>
std::string option_text(const std::optional<T>& value, Name name) {
  return value ? fmt::format("Some({})", name(*value)) : std::string("None");
}

}  // namespace

namespace nvapi {
Functions load(const char* library) {
  Functions f;
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);  // held for the process: NVAPI is never unloaded
  if (handle == nullptr) {
    f.library_found = false;
    return f;
  }
  using QueryInterface = void* (*)(std::uint32_t);
  const auto query = reinterpret_cast<QueryInterface>(::dlsym(handle, "nvapi_QueryInterface"));
  // Without the export the pointers stay null but library_found stays true, so calls answer
  // kNoImplementation rather than kLibraryNotFound.
  if (query == nullptr) return f;
  // Casts each answer to the type of the field it fills. decltype yields a reference for the
  // parameter, which has to be stripped before the cast; a null answer is stored as it is and
  // handled by call.
  const auto resolve = [&](auto& function, std::uint32_t id) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(query(id));
  };
  resolve(f.Initialize, 0x0150E828);
  resolve(f.DRS_CreateSession, 0x0694D52E);
  resolve(f.DRS_LoadSettings, 0x375DBD6B);
  resolve(f.DRS_FindApplicationByName, 0xEEE566B2);
  resolve(f.DRS_GetCurrentGlobalProfile, 0x617BFF9F);
  resolve(f.DRS_GetBaseProfile, 0xDA8466A0);
  resolve(f.DRS_GetSetting, 0x73BF8338);
  resolve(f.DRS_DestroySession, 0xDAD9CFF8);
  resolve(f.GetErrorMessage, 0x6C2D048C);
  return f;
}

const Functions& functions() {
  // A local static is initialised once even when several threads arrive together, so the library
  // is opened a single time through this path.
  static const Functions table = load();
  return table;
}

std::string error_message(const Functions& f, Status status) { return Reader(f, nullptr, {}).text(status); }

Status find_application_profile(const Functions& f, Session session, const std::string& executable, Profile* profile) {
  return Reader(f, session, executable).find_application(profile);
}

std::expected<std::optional<std::uint32_t>, Status> read_setting(const Functions& f, Session session,
                                                                 const std::string& executable, std::uint32_t id) {
  return Reader(f, session, executable).app_then_global(id);
}
}  // namespace nvapi

std::string running_executable() {
  std::error_code error;
  // The error_code overload reports failure without throwing. The empty string that results makes
  // find_application answer kExecutableNotFound, which leads callers to the global profile.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : executable.string();
}

std::string nvapi_error_message(Status status) { return error_message(functions(), status); }

Status nvapi_find_application_profile(Session session, Profile* profile) {
  return find_application_profile(functions(), session, running_executable(), profile);
}

std::expected<std::optional<std::uint32_t>, Status> nvapi_read_setting(Session session, std::uint32_t id) {
  return read_setting(functions(), session, running_executable(), id);
}

DriverResult<std::unique_ptr<NvidiaDriverApi>> NvidiaDriverApi::read_profile() {
  return read_profile(nvapi::functions(), running_executable());
}

DriverResult<std::unique_ptr<NvidiaDriverApi>> NvidiaDriverApi::read_profile(const Functions& f,
                                                                             const std::string& executable) {
  // With no library the pointer is null, so this first check already ends the read with
  // ErrorUnknown.
  if (call(f.Initialize) != kOk) return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  Session session = nullptr;
  if (const Status status = call(f.DRS_CreateSession, &session); status != kOk) {
    TAVIK_DEBUG(kLogTarget, "Failed creating session handle: {}", Reader(f, nullptr, executable).text(status));
    return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  }
  // Every way out from here ends the session.
  struct SessionGuard {
    const Functions& f;
    Session session;
    ~SessionGuard() { call(f.DRS_DestroySession, session); }
  } guard{f, session};
  const Reader reader(f, session, executable);
  if (const Status status = call(f.DRS_LoadSettings, session); status != kOk) {
    TAVIK_DEBUG(kLogTarget, "Failed creating session handle: {}", reader.text(status));
    return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  }

  Profile profile = nullptr;
  // Falls back from the executable's profile to the global one and then to the base one, and fails
  // only if all three are refused. The first four settings are read from the chosen profile alone;
  // one missing there is not looked up elsewhere.
  if (const Status status = reader.find_application(&profile); status != kOk) {
    TAVIK_DEBUG(kLogTarget, "Can't find orsane driver profile: {}", reader.text(status));
    if (const Status global = reader.global_profile(&profile); global != kOk) {
      TAVIK_DEBUG(kLogTarget, "Can't find global driver profile: {}", reader.text(global));
      if (const Status base = reader.base_profile(&profile); base != kOk) {
        TAVIK_DEBUG(kLogTarget, "Failed creating profile handle: {}", reader.text(base));
        return std::unexpected(DriverApiError::Kind::ErrorUnknown);
      }
    }
  }

  // The field defaults stand for "not set": a kSettingNotFound below leaves them alone, while
  // other failures mark just their own field. Only values are copied in, so the object stays
  // usable after the guard ends the session.
  auto api = std::make_unique<NvidiaDriverApi>();
  if (const auto [status, value] = reader.setting(profile, kSyncMode); status == kOk) {
    api->sync_state = sync_state_of(value);
    if (api->sync_state == 2) TAVIK_DEBUG(kLogTarget, "Failed reading sync mode: {}", reader.text(-1));
  } else if (status != kSettingNotFound) {
    api->sync_state = 2;
    TAVIK_DEBUG(kLogTarget, "Failed reading sync mode: {}", reader.text(status));
  }
  if (const auto [status, value] = reader.setting(profile, kFrameRateLimit); status == kOk) {
    api->frame_rate_limit_value = value;
    // Zero means no limit: a value of 60 gives state 1 with limit 60, and 0 gives state 0.
    api->frame_rate_limit_state = value != 0 ? 1 : 0;
  } else if (status != kSettingNotFound) {
    api->frame_rate_limit_state = 2;
    TAVIK_DEBUG(kLogTarget, "Failed reading frame rate limit: {}", reader.text(status));
  }
  if (const auto [status, value] = reader.setting(profile, kLodBias); status == kOk || status == kSettingNotFound) {
    api->lod_bias_valid = true;
    // The driver's 32 bits are reread as signed, so 0xFFFFFFF8 becomes -8. An unset bias counts as
    // a valid 0.
    api->lod_bias_value = status == kOk ? static_cast<std::int32_t>(value) : 0;
  } else {
    TAVIK_DEBUG(kLogTarget, "Failed reading lod bias: {}", reader.text(status));
  }
  if (const auto [status, value] = reader.setting(profile, kReplayMode); status == kOk) {
    api->replay_mode = value;
  } else if (status != kSettingNotFound) {
    api->replay_mode_failed = true;
    TAVIK_DEBUG(kLogTarget, "Failed reading replay mode: {}", reader.text(status));
  }

  // Three layers are peeled here: !preset is a failed read, *preset tells whether a value is set,
  // and **preset is the number. A failure is only logged and leaves the override empty.
  if (const auto preset = reader.app_then_global(kDlssPresetOverride); !preset) {
    TAVIK_DEBUG(kLogTarget, "Failed reading DLSS preset override: {}", reader.text(preset.error()));
  } else if (*preset && **preset >= 1 && **preset <= 15) {
    // Stored numbers start at 1 and the enumeration at 0, so 1 to 15 become 0 to 14; 11, for
    // example, becomes 10. Zero and numbers above 15 leave no override.
    api->dlss_preset = static_cast<DlssPreset>(**preset - 1);
  }
  if (const auto quality = reader.app_then_global(kDlssQualityOverride); !quality) {
    TAVIK_DEBUG(kLogTarget, "Failed reading DLSS quality override: {}", reader.text(quality.error()));
  } else if (*quality) {
    api->dlss_quality = quality_of(**quality);
  }
  TAVIK_DEBUG(kLogTarget, "DLSS driver overrides — preset: {}, quality mode: {}",
              option_text(api->dlss_preset, dlss_preset_name), option_text(api->dlss_quality, dlss_quality_mode_name));
  return api;
}

DriverResult<bool> NvidiaDriverApi::vertical_sync() {
  if (sync_state == 2) return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  return sync_state == 1;
}

DriverResult<FrameRateLimit> NvidiaDriverApi::frame_rate_limit() {
  if (frame_rate_limit_state == 2) return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  // When the setting is off or absent this answers disabled with limit 0; only state 2 is an
  // error.
  return FrameRateLimit{frame_rate_limit_state == 1, static_cast<std::int32_t>(frame_rate_limit_value)};
}

DriverResult<std::int32_t> NvidiaDriverApi::lod_bias() {
  if (!lod_bias_valid) return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  return lod_bias_value;
}

DriverResult<bool> NvidiaDriverApi::transparency_supersampling() {
  if (replay_mode_failed) return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  return replay_mode != 0;
}

// Neither DLSS query returns an error: a read that failed in read_profile looks the same as no
// override.
DriverResult<std::optional<DlssPreset>> NvidiaDriverApi::dlss_preset_override() { return dlss_preset; }
DriverResult<std::optional<DlssQualityMode>> NvidiaDriverApi::dlss_quality_override() { return dlss_quality; }

}  // namespace orsane_auxiliary_driver_api::nvidia
