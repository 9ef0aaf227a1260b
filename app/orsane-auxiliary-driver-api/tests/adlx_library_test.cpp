// The ADLX helper and the AMD driver interface against a stand-in of the
// vendor library, loaded by path.
#include "orsane_auxiliary_driver_api/adlx_library.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>

#include "orsane_auxiliary_driver_api/driver_api.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_source_root.hpp"

namespace orsane_auxiliary_driver_api {
namespace {

using Kind = tavik_render_backend_api::Vendor::Kind;
// The helper test pins the texts these codes yield in a warning: 3 reads "The operation failed."
// and 12 "The feature is not supported."
constexpr int kOk = 0, kFail = 3, kNotSupported = 12;
enum Which { kChill = 0, kTarget = 1, kVerticalRefresh = 2 };

// Puts the adapter on PCI bus 3 and sets no LUID, so a match with the library's GPU rests on the
// bus unless a test changes either field.
DriverInfo adapter(Kind vendor) {
  DriverInfo info;
  info.vendor = tavik_render_backend_api::Vendor::named(vendor);
  info.pci_address = tavik_render_backend_api::PciAddress{0, 3, 0, 0};
  return info;
}

// The stand-in library, as the C string the loader takes.
const std::string kFakeAdlx = ORSANE_FAKE_ADLX_PATH.string();

// Keeps the order of logging and drops other targets, so tests can compare the whole list without
// unrelated records breaking it.
std::vector<std::string> logged_orsane() {
  std::vector<std::string> out;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == "orsane") out.push_back(record.message);
  }
  return out;
}

class FakeAdlxLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(kFakeAdlx.c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    symbol(reset_, "fakeAdlxReset");
    symbol(set_results_, "fakeAdlxSetResults");
    symbol(set_setting_, "fakeAdlxSetSetting");
    symbol(live_, "fakeAdlxLiveInterfaces");
    symbol(terminations_, "fakeAdlxTerminations");
    symbol(requested_version_, "fakeAdlxRequestedVersion");
    symbol(set_installed_version_, "fakeAdlxSetInstalledVersion");
    // The scripted state and the captured logs both live outside the fixture object, so they are
    // cleared here to keep one test's leftovers out of the next.
    reset_();
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override {
    // GoogleTest runs this even after a fatal failure in SetUp, when the handle may still be null.
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // `F` is deduced from the field, and dlsym carries no type information, so each field's declared
  // signature has to match its export exactly.
  template <class F>
  void symbol(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(handle_, name));
    ASSERT_NE(function, nullptr) << name;
  }

  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  // Results of the full-version query, of the initialisation and of the request for the 3D
  // settings services, in that order.
  void (*set_results_)(int, int, int) = nullptr;
  // Takes the setting (a `Which`), the result of obtaining it, the result of its enabled check,
  // the enabled flag, the result of reading its value, and the value.
  void (*set_setting_)(int, int, int, bool, int, int) = nullptr;
  int (*live_)() = nullptr;
  int (*terminations_)() = nullptr;
  // Stays 0 after a reset until something initialises the library, which is how a test proves that
  // it was left alone.
  std::uint64_t (*requested_version_)() = nullptr;
  void (*set_installed_version_)(std::uint64_t) = nullptr;
};

TEST_F(FakeAdlxLibrary, OnlyAnAmdAdapterGetsAHelper) {
  for (const Kind vendor : {Kind::Nvidia, Kind::Intel, Kind::Arm}) {
    EXPECT_EQ(adlx_helper_for(adapter(vendor), kFakeAdlx.c_str()), nullptr);
  }
  EXPECT_EQ(requested_version_(), 0u) << "the library was initialised for another vendor";
  EXPECT_TRUE(logged_orsane().empty());

  {
    const auto helper = adlx_helper_for(adapter(Kind::Amd), kFakeAdlx.c_str());
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(requested_version_(), kAdlxInterfaceVersion);
    // The upper 32 bits hold the major version above 16 bits of minor version, so this expects
    // 1.3.
    EXPECT_EQ(helper->full_version >> 32, (1u << 16) | 3u);
    EXPECT_EQ(terminations_(), 0);
  }
  EXPECT_EQ(terminations_(), 1) << "dropping the helper terminates the library";
}

TEST_F(FakeAdlxLibrary, AHelperThatCannotBeCreatedIsAWarningAndNoHelper) {
  struct Case {
    const char* library;
    int full_version, initialize;
    const char* warning;
  };
  const Case cases[] = {
      {"libnot-adlx.so", kOk, kOk, "Could not create ADLX helper. Reason: Failed to load libnot-adlx.so."},
      {kFakeAdlx.c_str(), kFail, kOk,
       "Could not create ADLX helper. Reason: ADLXQueryFullVersion failed: The operation failed."},
      {kFakeAdlx.c_str(), kOk, kNotSupported,
       "Could not create ADLX helper. Reason: ADLXInitialize failed: The feature is not supported."},
  };
  for (const Case& c : cases) {
    // The comparison below covers the whole log, so the previous case's warning has to go first.
    tavik_foundation::testing::capture_logs().clear();
    set_results_(c.full_version, c.initialize, kOk);
    EXPECT_EQ(adlx_helper_for(adapter(Kind::Amd), c.library), nullptr);
    EXPECT_EQ(logged_orsane(), std::vector<std::string>{c.warning});
  }
  EXPECT_EQ(terminations_(), 0) << "a library that was never initialised is not terminated";
}

TEST_F(FakeAdlxLibrary, FrameRateLimitTakesTheLowestEnabledLimiterAndReleasesEveryInterface) {
  // By default a limiter can be obtained and read but is switched off, so a case names just what
  // differs.
  struct Limiter {
    int obtain = kOk, enabled_result = kOk;
    bool enabled = false;
    int value_result = kOk, value = 0;
  };
  struct Case {
    const char* name;
    Limiter chill, target;
    DriverResult<FrameRateLimit> expected;
  };
  // A limiter whose enabled check fails counts as off, even with a rate of 30 scripted. One that
  // is on but has an unreadable rate still counts as enabled and adds no bound: alone it gives
  // INT_MAX, beside a readable 75 it gives 75.
  const Case cases[] = {
      {"both enabled", {.enabled = true, .value = 60}, {.enabled = true, .value = 144}, FrameRateLimit{true, 60}},
      {"target control lower",
       {.enabled = true, .value = 144},
       {.enabled = true, .value = 90},
       FrameRateLimit{true, 90}},
      {"only target control", {}, {.enabled = true, .value = 90}, FrameRateLimit{true, 90}},
      {"both disabled", {.value = 30}, {.value = 30}, FrameRateLimit{false, INT_MAX}},
      {"chill rate unreadable", {.enabled = true, .value_result = kFail}, {}, FrameRateLimit{true, INT_MAX}},
      {"no chill interface", {.obtain = kNotSupported}, {.enabled = true, .value = 120}, FrameRateLimit{true, 120}},
      {"failed enabled check",
       {.enabled_result = kFail, .enabled = true, .value = 30},
       {},
       FrameRateLimit{false, INT_MAX}},
      {"target rate unreadable",
       {.enabled = true, .value = 75},
       {.enabled = true, .value_result = kFail},
       FrameRateLimit{true, 75}},
  };
  {
    auto api = DriverApi::for_vendor(adapter(Kind::Amd), adlx_helper_for(adapter(Kind::Amd), kFakeAdlx.c_str()));
    ASSERT_TRUE(api.has_value()) << api.error().debug();
    // Baseline for the loop: each reading has to return to this count, or it has kept an
    // interface.
    const int held = live_();  // the matched GPU
    EXPECT_EQ(held, 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      set_setting_(kChill, c.chill.obtain, c.chill.enabled_result, c.chill.enabled, c.chill.value_result,
                   c.chill.value);
      set_setting_(kTarget, c.target.obtain, c.target.enabled_result, c.target.enabled, c.target.value_result,
                   c.target.value);
      EXPECT_EQ((*api)->frame_rate_limit(), c.expected);
      EXPECT_EQ(live_(), held);
    }
    // Without the 3D settings services there is no answer.
    set_results_(kOk, kOk, kFail);
    // Losing the services is an error, unlike losing a single limiter, which is merely skipped.
    EXPECT_EQ((*api)->frame_rate_limit(), std::unexpected(DriverApiError(DriverApiError::Kind::ErrorUnknown)));
    set_results_(kOk, kOk, kOk);

    // The setting is enabled in both calls, so the mode decides: 3 means on, 1 means off.
    set_setting_(kVerticalRefresh, kOk, kOk, true, kOk, 3);
    EXPECT_EQ((*api)->vertical_sync(), true);
    set_setting_(kVerticalRefresh, kOk, kOk, true, kOk, 1);
    EXPECT_EQ((*api)->vertical_sync(), false);
    EXPECT_EQ(live_(), held);
  }
  // The interface held both the GPU and the last reference to the helper, so leaving the scope
  // frees the one and terminates the library through the other.
  EXPECT_EQ(live_(), 0);
  EXPECT_EQ(terminations_(), 1);
}

TEST_F(FakeAdlxLibrary, TheMetricsSourceReadsTheLibrarysGpuMetrics) {
  {
    auto source = orsane_hardware_metrics::amd::adlx::AdlxMetricsSource::create(
        adapter(Kind::Amd), adlx_helper_for(adapter(Kind::Amd), kFakeAdlx.c_str()));
    ASSERT_TRUE(source.has_value()) << source.error().chain();
    const auto sample = (*source)->sample();
    ASSERT_TRUE(sample.has_value()) << sample.error().chain();
    // Two layers are checked: the outer result carries an error, the inner optional says whether
    // there was a reading at all.
    ASSERT_TRUE(sample->has_value());
    const auto& metrics = **sample;
    EXPECT_EQ(metrics.timestamp.duration, (decltype(metrics.timestamp.duration){1, 500'000'000}));
    EXPECT_EQ(metrics.usage_percentage, 42.5);
    EXPECT_EQ(metrics.clock_speed_in_mhz, 2100u);
    EXPECT_EQ(metrics.vram_clock_speed_in_mhz, 1250u);
    EXPECT_EQ(metrics.edge_temperature_in_c, 61.0);
    EXPECT_EQ(metrics.hotspot_temperature_in_c, 75.5);
    EXPECT_EQ(metrics.power_usage_in_w, 180.0);
    EXPECT_EQ(metrics.board_power_usage_in_w, 220.0);
    EXPECT_EQ(metrics.vram_usage_in_mb, 3072u);
    EXPECT_EQ(metrics.voltage_in_mv, 1050u);
    EXPECT_FALSE(metrics.fan_speed.has_value()) << "the library cannot read the fan";
    EXPECT_EQ(live_(), 2) << "the source holds the monitoring services and the GPU; the reading is released";
  }
  EXPECT_EQ(live_(), 0);
  EXPECT_EQ(terminations_(), 1);
}

TEST_F(FakeAdlxLibrary, TheRenderDeviceIsMatchedByLuidFrom14ElseByPciLocation) {
  // Read as two little-endian 32-bit words, these bytes are 0x11223344 and 0x55667788.
  const tavik_render_backend_api::Luid library_luid{{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}};
  const tavik_render_backend_api::Luid other_luid{{1, 2, 3, 4, 5, 6, 7, 8}};
  // Major version from bit 48, minor from bit 32: 1.4 is 0x0001000400000000.
  constexpr std::uint64_t k13 = (1ull << 48) | (3ull << 32), k14 = (1ull << 48) | (4ull << 32);
  struct Case {
    const char* name;
    std::uint64_t installed;
    std::optional<tavik_render_backend_api::Luid> luid;
    std::uint32_t bus;
    bool matched;
  };
  // The GPU sits on bus 3, so the rows with bus 9 can match by LUID alone. The same LUID succeeds
  // on 1.4 and fails on 1.3.
  const Case cases[] = {
      {"by LUID on 1.4", k14, library_luid, 9, true},
      {"LUID unknown before 1.4", k13, library_luid, 9, false},
      {"by PCI location", k13, std::nullopt, 3, true},
      {"another LUID falls back to the PCI location", k14, other_luid, 3, true},
      {"neither", k14, other_luid, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also zeroes what the previous case left, including its installed version.
    reset_();
    set_installed_version_(c.installed);
    DriverInfo info = adapter(Kind::Amd);
    info.luid = c.luid;
    info.pci_address->bus = c.bus;
    {
      // Scoped so that the interface is gone before the final count, which must be 0 whether or
      // not a GPU matched.
      const auto api = DriverApi::for_vendor(info, adlx_helper_for(info, kFakeAdlx.c_str()));
      EXPECT_EQ(api.has_value(), c.matched);
      if (!api) {
        EXPECT_EQ(api.error(), DriverApiError::Kind::NoGpuFound);
      }
      EXPECT_EQ(live_(), c.matched ? 1 : 0) << "only the matched GPU stays held";
    }
    EXPECT_EQ(live_(), 0);
  }
}

}  // namespace
}  // namespace orsane_auxiliary_driver_api
