/*
 * Checks how driver settings are read through a table of NVAPI functions, from picking a profile
 * to turning raw values into typed results and log lines. The first tests fill the table with
 * lambdas that answer from one shared in-memory database, so that state has to be reset before
 * each test. The next ones pass empty or nearly empty tables to the single query functions. The
 * last group loads a fake shared library and steers it through extra exported functions, which
 * covers loading, entry point lookup and the process-wide queries as well.
 */
#include "nvidia.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_source_root.hpp"

namespace orsane_auxiliary_driver_api::nvidia {
namespace {

using namespace nvapi;

// These ids are the keys of the fake's tables. A key that differs from the id the reader asks for
// would make the setting look missing instead of failing loudly.
constexpr std::uint32_t kSyncMode = 0x00A879CF, kFrameRateLimit = 0x10835002, kLodBias = 0x00738E8F,
                        kReplayMode = 0x10D48A85, kPreset = 0x10E41DF3, kQuality = 0x10AFB768;

// The driver's settings database: an application profile (for "/opt/orsane/orsane" only) and a global one.
struct FakeDatabase {
  // Each id maps to the status and the value its read returns, so a test can script a failed read
  // as well as a value. An id that is absent reads as `kSettingNotFound`.
  std::map<std::uint32_t, std::pair<Status, std::uint32_t>> application, global;
  bool global_available = true;
  Status load_settings = kOk;
  // Goes up on create and down on destroy, so zero after a read means the session was closed
  // exactly as often as it was opened.
  int sessions_open = 0;
  std::u16string looked_up;
};
// The fake's lambdas capture nothing, so the state they share with the tests has to live at
// namespace scope.
FakeDatabase db;

// Made-up handles that are only compared and never dereferenced. They must differ from each other
// and from null.
Profile kApplicationProfile = reinterpret_cast<Profile>(1);
Profile kGlobalProfile = reinterpret_cast<Profile>(2);

Functions fake_nvapi() {
  Functions f;
  f.Initialize = []() -> Status { return kOk; };
  f.DRS_CreateSession = [](Session* session) -> Status {
    ++db.sessions_open;
    *session = reinterpret_cast<Session>(&db);
    return kOk;
  };
  f.DRS_LoadSettings = [](Session) { return db.load_settings; };
  // The name is recorded before it is compared, so a test can inspect what was looked up even when
  // the lookup fails. A wrong struct version is refused first and records nothing.
  f.DRS_FindApplicationByName = [](Session, const char16_t* name, Profile* profile, Application* app) -> Status {
    if (app->version != 0x4500C) return -9;
    db.looked_up = name;
    if (db.looked_up != u"/opt/orsane/orsane") return kExecutableNotFound;
    *profile = kApplicationProfile;
    return kOk;
  };
  f.DRS_GetCurrentGlobalProfile = [](Session, Profile* profile) -> Status {
    if (!db.global_available) return -5;
    *profile = kGlobalProfile;
    return kOk;
  };
  // Fails in every test, so the global profile is the last one that can be found here. The status
  // is the same -5 as for an unavailable global profile.
  f.DRS_GetBaseProfile = [](Session, Profile*) -> Status { return -5; };
  f.DRS_GetSetting = [](Session, Profile profile, std::uint32_t id, Setting* setting) -> Status {
    if (setting->version != (12320u | (1u << 16))) return -9;
    // Any handle other than the application's reads the global table.
    const auto& table = profile == kApplicationProfile ? db.application : db.global;
    const auto found = table.find(id);
    if (found == table.end()) return kSettingNotFound;
    // The value is written even when the scripted status is a failure, so the reader has to go by
    // the status and not by the value.
    setting->current_value = found->second.second;
    return found->second.first;
  };
  f.DRS_DestroySession = [](Session) -> Status {
    --db.sessions_open;
    return kOk;
  };
  f.GetErrorMessage = [](Status status, char(*text)[64]) -> Status {
    // The array reference keeps its size, so `sizeof *text` is 64 and the text is cut and
    // terminated within the caller's buffer.
    std::snprintf(*text, sizeof *text, "NVAPI status %d", status);
    return kOk;
  };
  return f;
}

// Keeps only the messages of the driver reader's own log target, in the order they were logged, so
// other components' lines cannot upset the exact comparisons.
std::vector<std::string> logged() {
  std::vector<std::string> out;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == kLogTarget) out.push_back(record.message);
  }
  return out;
}

class NvidiaProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    db = FakeDatabase{};
    tavik_foundation::testing::capture_logs().clear();
  }
  // The session must already be closed when `read_profile` returns, while the returned object is
  // still in use, so its getters cannot depend on an open session. A failed read gives null, which
  // callers check before using the result.
  static std::unique_ptr<NvidiaDriverApi> read(const std::string& executable = "/opt/orsane/orsane") {
    auto api = NvidiaDriverApi::read_profile(fake_nvapi(), executable);
    EXPECT_TRUE(api.has_value());
    EXPECT_EQ(db.sessions_open, 0);
    return api ? std::move(*api) : nullptr;
  }
};

TEST_F(NvidiaProfile, UnlistedExecutableUsesTheGlobalProfile) {
  db.global[kSyncMode] = {kOk, 0x47814940};
  db.global[kFrameRateLimit] = {kOk, 0};
  auto api = read("/usr/bin/other");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->vertical_sync(), true);
  EXPECT_EQ(api->frame_rate_limit(), (FrameRateLimit{false, 0}));
  EXPECT_EQ(api->lod_bias(), 0);  // missing setting: no change
  EXPECT_EQ(api->transparency_supersampling(), false);
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  // A failed application lookup is logged but does not end the read. This line comes first because
  // the lookup precedes everything else that is logged, and the DLSS summary comes last.
  EXPECT_EQ(lines.front(), "Can't find orsane driver profile: NVAPI status -166");
  EXPECT_EQ(lines.back(), "DLSS driver overrides — preset: None, quality mode: None");
}

TEST_F(NvidiaProfile, SyncModeValues) {
  // An unrecognised value and a failed read (-7) both become an error of this one setting. The
  // profile read as a whole still succeeds, as the check on `api` in the loop shows.
  const std::pair<std::pair<Status, std::uint32_t>, std::expected<bool, DriverApiError>> cases[] = {
      {{kOk, 0x60925292}, false},
      {{kOk, 0x08416747}, false},
      {{kOk, 0x18888888}, true},
      {{kOk, 0x13245256}, true},
      {{kOk, 0x12345678}, std::unexpected(DriverApiError::Kind::ErrorUnknown)},
      {{-7, 0}, std::unexpected(DriverApiError::Kind::ErrorUnknown)},
  };
  for (const auto& [setting, expected] : cases) {
    db.application[kSyncMode] = setting;
    auto api = read();
    ASSERT_TRUE(api);
    EXPECT_EQ(api->vertical_sync(), expected) << std::hex << setting.second;
  }
}

// Each DLSS override falls back separately: the preset 11 is the application's and hides the
// global 2, while the quality mode exists only globally and is taken from there.
TEST_F(NvidiaProfile, DlssOverridesComeFromTheApplicationThenTheGlobalProfile) {
  db.application[kPreset] = {kOk, 11};
  db.global[kPreset] = {kOk, 2};
  db.global[kQuality] = {kOk, 4};
  db.application[kReplayMode] = {kOk, 0x23};
  db.application[kFrameRateLimit] = {kOk, 144};
  // A negative bias is stored as its unsigned bit pattern, so -3 goes in as 0xFFFFFFFD and has to
  // come back signed.
  db.application[kLodBias] = {kOk, static_cast<std::uint32_t>(-3)};
  auto api = read();
  ASSERT_TRUE(api);
  EXPECT_EQ(api->dlss_preset_override().value(), DlssPreset::K);
  EXPECT_EQ(api->dlss_quality_override().value(), DlssQualityMode::Dlaa);
  EXPECT_EQ(api->transparency_supersampling(), true);
  EXPECT_EQ(api->frame_rate_limit(), (FrameRateLimit{true, 144}));
  EXPECT_EQ(api->lod_bias(), -3);
  EXPECT_EQ(logged().back(), "DLSS driver overrides — preset: Some(K), quality mode: Some(Dlaa)");

  // Presets count letters from 1, so 1 is A, 11 is K and 15 is O. The global preset 2 is still set
  // here, yet 0 and 16 give none and not B: a value present in the application profile blocks the
  // fallback even when it names no preset.
  const std::pair<std::uint32_t, std::optional<DlssPreset>> presets[] = {
      {0, {}}, {1, DlssPreset::A}, {15, DlssPreset::O}, {16, {}}, {0xFFFFFF, {}}};
  for (const auto& [value, preset] : presets) {
    db.application[kPreset] = {kOk, value};
    EXPECT_EQ(read()->dlss_preset_override().value(), preset) << value;
  }
  // Unlike the presets, 0 is a real quality mode here. The value 3 is a gap inside the range and
  // gives none, although the global profile still holds 4.
  const std::pair<std::uint32_t, std::optional<DlssQualityMode>> qualities[] = {{0, DlssQualityMode::Performance},
                                                                                {3, {}},
                                                                                {5, DlssQualityMode::UltraPerformance},
                                                                                {6, DlssQualityMode::Custom},
                                                                                {7, {}}};
  for (const auto& [value, quality] : qualities) {
    db.application[kQuality] = {kOk, value};
    EXPECT_EQ(read()->dlss_quality_override().value(), quality) << value;
  }
}

TEST_F(NvidiaProfile, FailuresEndTheSessionAndReportErrorUnknown) {
  // Loading fails after the session was created, so this covers the path that has to destroy a
  // session before any profile is looked up.
  db.load_settings = -4;
  EXPECT_EQ(NvidiaDriverApi::read_profile(fake_nvapi(), "/opt/orsane/orsane").error(),
            DriverApiError::Kind::ErrorUnknown);
  EXPECT_EQ(db.sessions_open, 0);
  EXPECT_EQ(logged(), std::vector<std::string>{"Failed creating session handle: NVAPI status -4"});

  // Clears the failed load status as well as the tables; otherwise the second part would stop at
  // the session again and never reach the profiles.
  db = FakeDatabase{};
  db.global_available = false;
  tavik_foundation::testing::capture_logs().clear();
  EXPECT_FALSE(NvidiaDriverApi::read_profile(fake_nvapi(), "").has_value());
  EXPECT_EQ(db.sessions_open, 0);
  EXPECT_EQ(logged(), (std::vector<std::string>{"Can't find orsane driver profile: NVAPI status -166",
                                                "Can't find global driver profile: NVAPI status -5",
                                                "Failed creating profile handle: NVAPI status -5"}));

  // No library at all: every function is missing.
  EXPECT_EQ(NvidiaDriverApi::read_profile(nvapi::load("libnot-nvapi.so"), "x").error(),
            DriverApiError::Kind::ErrorUnknown);
}

TEST_F(NvidiaProfile, LongPathsAreCutTo2047Units) {
  const std::string long_path = "/" + std::string(3000, 'a');
  read(long_path);
  // The path has 3001 ASCII characters, one UTF-16 unit each. The fake copies the name from a bare
  // pointer up to its zero, so the cut name must also be terminated.
  EXPECT_EQ(db.looked_up.size(), 2047u);
}

}  // namespace
}  // namespace orsane_auxiliary_driver_api::nvidia

namespace orsane_auxiliary_driver_api::nvidia {
namespace {

using namespace nvapi;

// A missing library is an error for the profile lookup, but `read_setting` reports it as success
// with no value, so callers see an unset setting.
TEST(NvapiQueries, WithoutTheLibraryEveryQuerySeesLibraryNotFoundAndSettingsAreNotSet) {
  const Functions missing = load("libnot-nvapi.so");
  EXPECT_FALSE(missing.library_found);
  EXPECT_EQ(error_message(missing, kSettingNotFound), "");
  Profile profile = nullptr;
  EXPECT_EQ(find_application_profile(missing, nullptr, "/opt/orsane/orsane", &profile), kLibraryNotFound);
  const auto setting = read_setting(missing, nullptr, "/opt/orsane/orsane", 0x10835002);
  ASSERT_TRUE(setting.has_value());
  EXPECT_FALSE(setting->has_value());
  // A table with the library but without the entry point is "not implemented".
  EXPECT_EQ(find_application_profile(Functions{}, nullptr, "/opt/orsane/orsane", &profile), kNoImplementation);
  // The same empty table gives `kNoImplementation` for a real path, so an empty path is settled
  // before the entry point is checked.
  EXPECT_EQ(find_application_profile(Functions{}, nullptr, "", &profile), kExecutableNotFound);
}

TEST(NvapiQueries, ErrorMessagesAreCutAtTheirEndAndInvalidUtf8IsReplaced) {
  struct Case {
    std::string driver_text;
    std::string expected;
  };
  // Static so that the capture-free lambda can read the text of the current case.
  static std::string current;
  // The invalid byte 0xFF turns into the three UTF-8 bytes of U+FFFD, and the text around it is
  // kept.
  const Case cases[] = {
      {"NVAPI_SETTING_NOT_FOUND", "NVAPI_SETTING_NOT_FOUND"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {std::string(80, 'x'), std::string(63, 'x')},  // the buffer holds 64 bytes with its terminator
  };
  Functions f;
  f.GetErrorMessage = [](Status, char(*buffer)[64]) -> Status {
    // Copies no terminator. Short texts therefore rely on the caller's buffer being zeroed, and
    // the 80-character text fills all 64 bytes, of which only 63 may be returned.
    std::memcpy(*buffer, current.data(), std::min<std::size_t>(current.size(), 64));
    return kOk;
  };
  for (const Case& c : cases) {
    current = c.driver_text;
    EXPECT_EQ(error_message(f, kSettingNotFound), c.expected);
  }
  f.GetErrorMessage = [](Status, char(*)[64]) -> Status { return kNoImplementation; };
  EXPECT_EQ(error_message(f, kSettingNotFound), "");
}

}  // namespace
}  // namespace orsane_auxiliary_driver_api::nvidia

// The three queries against a stand-in of the vendor library, loaded by path.
namespace orsane_auxiliary_driver_api::nvidia {
namespace {

using namespace nvapi;

constexpr std::uint32_t kLimit = 0x10835002;
constexpr std::uint32_t kFindApplication = 0xEEE566B2, kGetSetting = 0x73BF8338;
constexpr std::string_view kListedExecutable = "/opt/orsane/orsane";

// Holds its own handle to the fake library, so the functions that steer it and the table made by
// `library` act on the same loaded copy and its state.
class FakeNvapiLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(ORSANE_FAKE_NVAPI_PATH.c_str(), RTLD_NOW);
    // A fatal failure here skips the test body, but `TearDown` still runs, which is why it checks
    // the handle for null.
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    symbol(reset_, "fakeNvapiReset");
    symbol(set_setting_, "fakeNvapiSetSetting");
    symbol(set_global_status_, "fakeNvapiSetGlobalProfileStatus");
    symbol(remove_function_, "fakeNvapiRemoveFunction");
    symbol(looked_up_length_, "fakeNvapiLookedUpLength");
    symbol(driver_calls_, "fakeNvapiDriverCalls");
    reset_();
  }
  void TearDown() override {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  template <class F>
  void symbol(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(handle_, name));
    ASSERT_NE(function, nullptr) << name;
  }
  static Functions library() { return load(ORSANE_FAKE_NVAPI_PATH.c_str()); }

  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  // The first argument picks the table: true for the global profile, false for the application's.
  void (*set_setting_)(bool, std::uint32_t, Status, std::uint32_t) = nullptr;
  void (*set_global_status_)(Status) = nullptr;
  void (*remove_function_)(std::uint32_t) = nullptr;
  std::size_t (*looked_up_length_)() = nullptr;
  int (*driver_calls_)() = nullptr;
};

TEST_F(FakeNvapiLibrary, ReadSettingTakesTheApplicationsValueThenFallsBackToTheGlobalProfile) {
  using Result = std::expected<std::optional<std::uint32_t>, Status>;
  struct Case {
    const char* name;
    std::optional<std::pair<Status, std::uint32_t>> application, global;
    Status global_profile;
    std::string_view executable;
    Result expected;
  };
  // Only a missing setting or profile moves the search on. A read that fails with -7 is returned
  // as it is, even when the global profile holds 90, whereas an unavailable global profile counts
  // as no value and not as an error.
  const Case cases[] = {
      {"application value wins", {{kOk, 60}}, {{kOk, 144}}, kOk, kListedExecutable, 60u},
      {"only the global profile has it", {}, {{kOk, 144}}, kOk, kListedExecutable, 144u},
      {"neither has it", {}, {}, kOk, kListedExecutable, std::nullopt},
      {"unlisted executable reads the global profile", {{kOk, 60}}, {{kOk, 90}}, kOk, "/usr/bin/other", 90u},
      {"no global profile", {}, {{kOk, 90}}, -5, kListedExecutable, std::nullopt},
      {"failed application read", {{-7, 0}}, {{kOk, 90}}, kOk, kListedExecutable, std::unexpected(-7)},
      {"failed global read", {}, {{-7, 0}}, kOk, kListedExecutable, std::unexpected(-7)},
  };
  const Functions f = library();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the 60 of the first case would still be there in the second and hide the
    // expected 144.
    reset_();
    if (c.application) set_setting_(false, kLimit, c.application->first, c.application->second);
    if (c.global) set_setting_(true, kLimit, c.global->first, c.global->second);
    set_global_status_(c.global_profile);
    EXPECT_EQ(read_setting(f, nullptr, std::string(c.executable), kLimit), c.expected);
  }
}

TEST_F(FakeNvapiLibrary, LookupsAndMessagesReportTheDriversStatuses) {
  Functions f = library();
  EXPECT_TRUE(f.library_found);
  EXPECT_EQ(error_message(f, kSettingNotFound), "NVAPI status -160");
  Profile profile = nullptr;
  EXPECT_EQ(find_application_profile(f, nullptr, "/usr/bin/other", &profile), kExecutableNotFound);
  EXPECT_EQ(find_application_profile(f, nullptr, std::string(kListedExecutable), &profile), kOk);
  EXPECT_NE(profile, nullptr);

  // A path that is not UTF-8 never reaches the driver.
  const int calls = driver_calls_();
  EXPECT_EQ(find_application_profile(f, nullptr, "/opt/\xff", &profile), kExecutableNotFound);
  // The returned status is the same as for an unlisted program, so only the unchanged call count
  // shows that the driver was not asked.
  EXPECT_EQ(driver_calls_(), calls);

  // 3000 UTF-16 units are cut to the first 2047.
  EXPECT_EQ(find_application_profile(f, nullptr, "/" + std::string(2999, 'a'), &profile), kExecutableNotFound);
  EXPECT_EQ(looked_up_length_(), 2047u);

  // Entry points the library does not offer answer "not implemented".
  remove_function_(kFindApplication);
  remove_function_(kGetSetting);
  // The table is loaded again so that it reflects the two removals.
  f = library();
  EXPECT_EQ(find_application_profile(f, nullptr, std::string(kListedExecutable), &profile), kNoImplementation);
  // With the library present, a missing entry point is reported as an error, unlike a missing
  // library, which reads as an unset setting.
  EXPECT_EQ(read_setting(f, nullptr, std::string(kListedExecutable), kLimit), std::unexpected(kNoImplementation));
}

TEST_F(FakeNvapiLibrary, TheDriverInterfaceReadsTheLibrarysProfile) {
  set_setting_(false, kLimit, kOk, 72);
  set_setting_(true, 0x00A879CF, kOk, 0x47814940);  // vertical sync forced on, in the global profile only
  // `read_profile` takes the frame limit and sync mode from one chosen profile, whereas
  // `read_setting` falls back to the global profile for each setting.
  const auto api = NvidiaDriverApi::read_profile(library(), std::string(kListedExecutable));
  ASSERT_TRUE(api.has_value()) << api.error().debug();
  EXPECT_EQ((*api)->frame_rate_limit(), (FrameRateLimit{true, 72}));
  // The profile read is the application's: its missing sync mode is "off", not the global value.
  EXPECT_EQ((*api)->vertical_sync(), false);
}

// The process's own queries find the library by its name once it is loaded;
// the running test program is not a listed application.
TEST_F(FakeNvapiLibrary, ProcessQueriesUseTheLibraryFoundByNameForTheRunningProgram) {
  // The two limits differ on purpose: reading 30 proves the global profile was used, while 60
  // would mean the test program had been taken for the listed application.
  set_setting_(false, kLimit, kOk, 60);
  set_setting_(true, kLimit, kOk, 30);
  EXPECT_EQ(nvapi_error_message(kExecutableNotFound), "NVAPI status -166");
  Profile profile = nullptr;
  EXPECT_EQ(nvapi_find_application_profile(nullptr, &profile), kExecutableNotFound);
  EXPECT_EQ(nvapi_read_setting(nullptr, kLimit), 30u);
  EXPECT_FALSE(running_executable().empty());
}

}  // namespace
}  // namespace orsane_auxiliary_driver_api::nvidia
