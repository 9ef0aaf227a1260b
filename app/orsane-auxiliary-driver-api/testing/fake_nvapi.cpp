// A stand-in for NVAPI's driver-settings database, loaded by path like the
// real library and reached the same way: through its "nvapi_QueryInterface"
// export, by the functions' published identifiers. It knows one application,
// "/opt/orsane/orsane", and answers settings from two scripted profiles
// (application and global). The exports prefixed "fakeNvapi" script it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// NVAPI's own types, written from its published layouts rather than taken
// from the program, so a layout the program gets wrong shows as a refused call.
using Status = int;
constexpr Status kOk = 0;
constexpr Status kSettingNotFound = -160;
constexpr Status kExecutableNotFound = -166;
constexpr Status kIncompatibleStructVersion = -9;
constexpr Status kInvalidHandle = -8;
using Session = struct SessionOpaque*;
using Profile = struct ProfileOpaque*;

struct Application {  // NVDRS_APPLICATION_V4: the version word, then the fields the lookup fills
  std::uint32_t version;
  std::uint32_t is_predefined;
  char16_t app_name[2048];
  char16_t user_friendly_name[2048];
  char16_t launcher[2048];
  char16_t file_in_folder[2048];
  std::uint32_t flags;
  char16_t command_line[2048];
};
constexpr std::uint32_t kApplicationVersion = sizeof(Application) | (4u << 16);
static_assert(kApplicationVersion == 0x4500C);

struct Setting {  // NVDRS_SETTING_V1
  std::uint32_t version;
  char16_t setting_name[2048];
  std::uint32_t setting_id;
  std::uint32_t setting_type;
  std::uint32_t setting_location;
  std::uint32_t is_current_predefined;
  std::uint32_t is_predefined_valid;
  unsigned char predefined_value[4100];
  std::uint32_t current_value;
  unsigned char current_value_rest[4096];
};
constexpr std::uint32_t kSettingVersion = sizeof(Setting) | (1u << 16);
static_assert(offsetof(Setting, current_value) == 8220);

struct Database {
  std::map<std::uint32_t, std::pair<Status, std::uint32_t>> application, global;
  Status global_status = kOk;
  std::set<std::uint32_t> missing_functions;
  std::u16string looked_up;
  int driver_calls = 0;
};
Database db;

// The profiles are addresses inside the fake, as the driver's handles are opaque pointers.
char application_profile, global_profile, session_handle;
Profile application() { return reinterpret_cast<Profile>(&application_profile); }
Profile global() { return reinterpret_cast<Profile>(&global_profile); }

Status initialize() { return ++db.driver_calls, kOk; }

Status create_session(Session* session) {
  ++db.driver_calls;
  *session = reinterpret_cast<Session>(&session_handle);
  return kOk;
}

Status load_settings(Session) { return ++db.driver_calls, kOk; }

Status find_application(Session, const char16_t* name, Profile* profile, Application* app) {
  ++db.driver_calls;
  if (app->version != kApplicationVersion) return kIncompatibleStructVersion;
  db.looked_up = name;
  if (db.looked_up != u"/opt/orsane/orsane") return kExecutableNotFound;
  *profile = application();
  return kOk;
}

Status current_global_profile(Session, Profile* profile) {
  ++db.driver_calls;
  if (db.global_status != kOk) return db.global_status;
  *profile = global();
  return kOk;
}

Status get_setting(Session, Profile profile, std::uint32_t id, Setting* setting) {
  ++db.driver_calls;
  if (setting->version != kSettingVersion) return kIncompatibleStructVersion;
  if (profile != application() && profile != global()) return kInvalidHandle;
  const auto& table = profile == application() ? db.application : db.global;
  const auto found = table.find(id);
  if (found == table.end()) return kSettingNotFound;
  setting->current_value = found->second.second;
  return found->second.first;
}

Status destroy_session(Session) { return ++db.driver_calls, kOk; }

Status error_message(Status status, char (*text)[64]) {
  std::snprintf(*text, sizeof *text, "NVAPI status %d", status);
  return kOk;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* nvapi_QueryInterface(std::uint32_t id) {
  if (db.missing_functions.contains(id)) return nullptr;
  switch (id) {
    case 0x0150E828: return reinterpret_cast<void*>(&initialize);
    case 0x0694D52E: return reinterpret_cast<void*>(&create_session);
    case 0x375DBD6B: return reinterpret_cast<void*>(&load_settings);
    case 0xEEE566B2: return reinterpret_cast<void*>(&find_application);
    case 0x617BFF9F: return reinterpret_cast<void*>(&current_global_profile);
    case 0x73BF8338: return reinterpret_cast<void*>(&get_setting);
    case 0xDAD9CFF8: return reinterpret_cast<void*>(&destroy_session);
    case 0x6C2D048C: return reinterpret_cast<void*>(&error_message);
    default: return nullptr;
  }
}

// Clears both profiles, the global-profile failure and the missing functions.
__attribute__((visibility("default"))) void fakeNvapiReset() { db = Database{}; }

// Sets `id` in the application (`global` false) or global profile: the read answers `status` and `value`.
__attribute__((visibility("default"))) void fakeNvapiSetSetting(bool global, std::uint32_t id, Status status,
                                                                std::uint32_t value) {
  (global ? db.global : db.application)[id] = {status, value};
}

// The status of the current-global-profile request (0: the profile exists).
__attribute__((visibility("default"))) void fakeNvapiSetGlobalProfileStatus(Status status) {
  db.global_status = status;
}

// `nvapi_QueryInterface` answers null for `id` from now on.
__attribute__((visibility("default"))) void fakeNvapiRemoveFunction(std::uint32_t id) {
  db.missing_functions.insert(id);
}

// Length in UTF-16 units of the last name the application lookup was given.
__attribute__((visibility("default"))) std::size_t fakeNvapiLookedUpLength() { return db.looked_up.size(); }

// How many driver functions have been called since the last reset.
__attribute__((visibility("default"))) int fakeNvapiDriverCalls() { return db.driver_calls; }
}
