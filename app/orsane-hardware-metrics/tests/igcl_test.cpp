/*
 * Runs the Intel metrics source against a table of fake IGCL functions backed by one global state.
 * A test sets telemetry readings, memory modules or error codes in that state, then creates a
 * source or device and checks what comes out. Creation goes through load_fake, which opens the
 * library on the fake table, and the source picks the adapter by LUID. The fake refuses calls with
 * unexpected struct sizes or the wrong device, so a mistake in the calling code shows up as a
 * failed test.
 */
#include "orsane_hardware_metrics/intel/igcl.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "test_support.hpp"

namespace orsane_hardware_metrics::intel::igcl {
namespace {

// One process-wide fake IGCL: two adapters, the render adapter second; each
// test sets the readings it needs.
struct FakeIgcl {
  // Row i belongs to handle i + 1; the second row is the LUID that render_adapter() reports.
  std::array<std::array<std::uint8_t, 8>, 2> luids{{{1, 1, 1, 1, 0, 0, 0, 0}, {9, 8, 7, 6, 5, 4, 3, 2}}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> modules;  // (size, free)
  // Zero means success; any other value is returned before the fake fills in anything.
  Result enum_modules_result = 0;
  Result memory_state_result = 0;
  // Copied out whole on each telemetry call, so a reading stays in force until set() changes it.
  PowerTelemetry telemetry;
  int closes = 0;
  int loads = 0;
  // Each entry holds the result code first, then the value.
  std::map<std::string, std::pair<Result, std::uint32_t>> flip_modes;  // by application; "" is global
  // Application names in the order they were asked for, which makes the fallback visible.
  std::vector<std::string> flip_requests;
};
// The function table's lambdas capture nothing, so their state has to live outside them. SetUp
// replaces it for each test.
FakeIgcl fake;

// One is added so that the first handle is not null; code that turns a handle back into an index
// subtracts it again.
DeviceHandle device_handle(std::size_t index) { return reinterpret_cast<DeviceHandle>(index + 1); }

Functions fake_functions() {
  Functions f;
  f.ctlInit = [](InitArgs* args, ApiHandle* api) -> Result {
    // Only this exact size and version open the library, so a changed layout of InitArgs fails
    // here.
    if (args->size != 36 || args->app_version != 65537) return codes::kInvalidArgument;
    *api = reinterpret_cast<ApiHandle>(&fake);
    return 0;
  };
  f.ctlClose = [](ApiHandle) -> Result {
    ++fake.closes;
    return 0;
  };
  f.ctlEnumerateDevices = [](ApiHandle, std::uint32_t* count, DeviceHandle* handles) -> Result {
    // Serves both a call that only asks for the count, with null handles, and one that fetches the
    // handles.
    if (handles != nullptr) {
      for (std::size_t i = 0; i < 2; ++i) handles[i] = device_handle(i);
    }
    *count = 2;
    return 0;
  };
  f.ctlGetDeviceProperties = [](DeviceHandle device, AdapterProperties* properties) -> Result {
    // The copy below writes 8 bytes into the caller's buffer, so a smaller one is refused first.
    if (properties->size != 320 || properties->device_id_size < 8) return codes::kInvalidArgument;
    std::memcpy(properties->device_id, fake.luids[reinterpret_cast<std::size_t>(device) - 1].data(), 8);
    return 0;
  };
  f.ctlEnumMemoryModules = [](DeviceHandle, std::uint32_t* count, MemoryHandle* handles) -> Result {
    if (fake.enum_modules_result != 0) return fake.enum_modules_result;
    if (handles != nullptr) {
      for (std::size_t i = 0; i < fake.modules.size(); ++i) handles[i] = reinterpret_cast<MemoryHandle>(i + 1);
    }
    *count = static_cast<std::uint32_t>(fake.modules.size());
    return 0;
  };
  f.ctlMemoryGetState = [](MemoryHandle module, MemoryState* state) -> Result {
    if (fake.memory_state_result != 0) return fake.memory_state_result;
    const auto& [size, free] = fake.modules[reinterpret_cast<std::size_t>(module) - 1];
    state->total_size = size;
    state->free = free;
    return 0;
  };
  f.ctlPowerTelemetryGet = [](DeviceHandle device, PowerTelemetry* telemetry) -> Result {
    // Only the second adapter has telemetry: a source that picked the first would get an error
    // instead of readings.
    if (device != device_handle(1) || telemetry->size != 1024) return codes::kInvalidArgument;
    *telemetry = fake.telemetry;
    return 0;
  };
  f.ctlGetSet3DFeature = [](DeviceHandle, Feature3D* feature) -> Result {
    // Accepts reads of the flip mode only; a request to change the setting is refused.
    if (feature->size != 56 || feature->feature_type != kFeatureGamingFlipModes || feature->is_set) {
      return codes::kInvalidArgument;
    }
    // The name comes with its own length. A null name asks for the global setting and is recorded
    // as an empty string.
    const std::string app = feature->application_name != nullptr
                                ? std::string(feature->application_name, feature->application_name_length)
                                : "";
    fake.flip_requests.push_back(app);
    const auto found = fake.flip_modes.find(app);
    if (found == fake.flip_modes.end()) return codes::kUnsupportedFeature;
    // The value is written even when the result code is not zero, so a test can check that the
    // caller ignores it.
    feature->value = found->second.second;
    return found->second.first;
  };
  return f;
}

// Stores the bytes of a double whatever type is given; the type argument changes only the tag,
// which is how a mismatched reading is made.
void set(Reading which, std::uint32_t unit, double value, std::uint32_t type = kTypeDouble) {
  auto& item = fake.telemetry.items[static_cast<std::size_t>(which)];
  item.supported = true;
  item.units = unit;
  item.type = type;
  std::memcpy(item.value.data(), &value, sizeof value);
}

DriverInfo render_adapter() {
  DriverInfo info = test_support::adapter(tavik_render_backend_api::Vendor::Kind::Intel);
  info.luid = tavik_render_backend_api::Luid{{9, 8, 7, 6, 5, 4, 3, 2}};
  return info;
}

// Counts the attempts, so a test can show that the library was never opened.
auto load_fake() {
  ++fake.loads;
  return Library::open(fake_functions());
}

class IgclSource : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeIgcl{};
    tavik_foundation::testing::capture_logs().clear();
  }
  std::unique_ptr<IgclMetricsSource> create() {
    auto source = IgclMetricsSource::create(render_adapter(), load_fake);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // source that was created.
    EXPECT_TRUE(source.has_value()) << source.error().chain();
    return source ? std::move(*source) : nullptr;
  }
  static GpuMetrics take(IgclMetricsSource& source) {
    auto sample = source.sample();
    EXPECT_TRUE(sample.has_value()) << sample.error().chain();
    // After a recorded failure an empty sample is returned, so the test can go on without
    // dereferencing nothing.
    return sample && *sample ? **sample : GpuMetrics{};
  }
};

TEST_F(IgclSource, RatesComeFromTwoReadingsAndDirectFieldsFromOne) {
  auto source = create();
  ASSERT_TRUE(source);
  set(Reading::Timestamp, kUnitSeconds, 10.0);
  set(Reading::GpuEnergy, kUnitJoules, 1000.0);
  set(Reading::TotalCardEnergy, kUnitJoules, 2000.0);
  set(Reading::GlobalActivity, kUnitSeconds, 3.0);
  set(Reading::GpuVoltage, kUnitVolts, 0.85);
  set(Reading::GpuFrequency, kUnitMhz, 2400.9);
  set(Reading::VramFrequency, kUnitMhz, -5.0);
  set(Reading::GpuTemperature, kUnitCelsius, 81.0);
  set(Reading::VramTemperature, kUnitCelsius, 67.0);
  set(Reading::Fan1, kUnitRpm, 1200);
  set(Reading::Fan2, kUnitRpm, 1250);
  set(Reading::Fan3, kUnitRpm, 0);
  // No earlier reading exists yet, so the three fields that need a difference are absent.
  const GpuMetrics first = take(*source);
  EXPECT_FALSE(first.usage_percentage || first.power_usage_in_w || first.board_power_usage_in_w);
  EXPECT_EQ(first.timestamp.duration, (orsane_highscore_api::record_json::Duration{10, 0}));
  EXPECT_EQ(first.total_energy_consumption_in_j, 1000.0);
  // 0.85 V becomes 850 mV. Clocks are cut to whole numbers, 2400.9 to 2400, and a negative one
  // becomes 0.
  EXPECT_EQ(first.voltage_in_mv, 850u);
  EXPECT_EQ(first.clock_speed_in_mhz, 2400u);
  EXPECT_EQ(first.vram_clock_speed_in_mhz, 0u);
  // The GPU reading lands in the hotspot field and the VRAM reading in the edge field.
  EXPECT_EQ(first.hotspot_temperature_in_c, 81.0);
  EXPECT_EQ(first.edge_temperature_in_c, 67.0);
  // (1200 + 1250 + 0) / 3 is 816.67, cut to 816: a fan that stands still counts in the mean.
  EXPECT_EQ(first.fan_speed->value, 816u);
  EXPECT_EQ(first.vram_usage_in_mb, 0u);  // an empty module list

  set(Reading::Timestamp, kUnitSeconds, 10.1);
  set(Reading::GpuEnergy, kUnitJoules, 1025.04);  // 25.04 J over 0.1 s
  set(Reading::TotalCardEnergy, kUnitJoules, 2030.0);
  set(Reading::GlobalActivity, kUnitSeconds, 3.0123);
  const GpuMetrics second = take(*source);
  // The other two work alike: 30 J over 0.1 s is 300 W, and 0.0123 s of activity over 0.1 s is
  // 12.3 %. Exact comparison works because results are rounded to one decimal; 10.1 - 10.0 is not
  // exactly 0.1 in a double.
  EXPECT_EQ(second.power_usage_in_w, 250.4);
  EXPECT_EQ(second.board_power_usage_in_w, 300.0);
  EXPECT_EQ(second.usage_percentage, 12.3);
}

TEST(IgclUsage, IsClampedToAPercentageWithOneDecimal) {
  const auto usage = [](double activity_growth, double dt) {
    Snapshot before, after;
    const auto item = [](std::uint32_t unit, double value) {
      TelemetryItem t{unit, kTypeDouble, {}};
      std::memcpy(t.value.data(), &value, sizeof value);
      return t;
    };
    before[0] = item(kUnitSeconds, 5.0);
    after[0] = item(kUnitSeconds, 5.0 + dt);
    before[static_cast<std::size_t>(Reading::GlobalActivity)] = item(kUnitSeconds, 1.0);
    after[static_cast<std::size_t>(Reading::GlobalActivity)] = item(kUnitSeconds, 1.0 + activity_growth);
    // The newer snapshot goes first. Swapping the two would turn growth and elapsed time negative.
    return metrics_from(after, before)->usage_percentage;
  };
  // Usage is activity growth divided by elapsed time. A counter that runs backwards gives 0, and
  // 0.6 s within 0.5 s, which would be 120 %, is held at 100.
  EXPECT_EQ(usage(0.5, 0.5), 100.0);
  EXPECT_EQ(usage(0.123, 1.0), 12.3);
  EXPECT_EQ(usage(-0.2, 1.0), 0.0);
  EXPECT_EQ(usage(0.6, 0.5), 100.0);
  EXPECT_EQ(usage(0.5, 0.0), std::nullopt);  // a repeated reading has no rate
}

TEST_F(IgclSource, WrongUnitOrTypeLeavesOnlyThatFieldAbsent) {
  auto source = create();
  ASSERT_TRUE(source);
  set(Reading::Timestamp, kUnitSeconds, 1.0);
  set(Reading::GpuTemperature, kUnitVolts, 50.0);
  set(Reading::GpuFrequency, kUnitMhz, 1000.0, 8);
  set(Reading::VramTemperature, kUnitCelsius, 55.5);
  const GpuMetrics sample = take(*source);
  // The temperature has the wrong unit and the clock the wrong type, while no fan was reported at
  // all. The valid temperature below still comes through.
  EXPECT_FALSE(sample.hotspot_temperature_in_c || sample.clock_speed_in_mhz || sample.fan_speed);
  EXPECT_EQ(sample.edge_temperature_in_c, 55.5);
}

TEST_F(IgclSource, MissingOrUnusableTimestampFailsTheSample) {
  auto source = create();
  ASSERT_TRUE(source);
  // None of these can become a duration: one is negative, one is not a number and one is far too
  // large.
  for (double bad : {-1.0, std::nan(""), 1e300}) {
    set(Reading::Timestamp, kUnitSeconds, bad);
    const auto sample = source->sample();
    ASSERT_FALSE(sample.has_value());
    EXPECT_EQ(sample.error().display(), "Failed to extract timestamp from intel metrics");
  }
  set(Reading::Timestamp, kUnitJoules, 1.0);
  // A usable number in the wrong unit counts as no timestamp.
  EXPECT_FALSE(source->sample().has_value());
}

TEST_F(IgclSource, VramUseAddsWholeMebibytesPerModule) {
  // Each module is cut to whole MiB before adding: 1 + 2 = 3. Adding first would give 4.2 and
  // report 4. The modules are set before create() because the source lists them at creation.
  fake.modules = {{10u << 20, (10u << 20) - (3u << 19)}, {100u << 20, (100u << 20) - 2831155}};  // 1.5 MiB, 2.7 MiB
  auto source = create();
  ASSERT_TRUE(source);
  set(Reading::Timestamp, kUnitSeconds, 1.0);
  EXPECT_EQ(take(*source).vram_usage_in_mb, 3u);
  fake.memory_state_result = codes::kDeviceLost;
  set(Reading::Timestamp, kUnitSeconds, 2.0);
  // A failed read leaves the field absent, unlike the 0 of an empty module list, and the sample
  // itself still succeeds.
  EXPECT_EQ(take(*source).vram_usage_in_mb, std::nullopt);
}

TEST_F(IgclSource, UnlistableMemoryModulesWarnAndTheSourceGoesOn) {
  fake.enum_modules_result = codes::kNotInitialized;
  ASSERT_TRUE(create());
  EXPECT_EQ(test_support::messages(kLogTarget),
            std::vector<std::string>{
                "Could not retrieve IGCL memory modules, error: ctlEnumMemoryModules -> Library not initialized"});
}

TEST_F(IgclSource, AdapterMatchingAndLoadFailures) {
  DriverInfo no_luid = render_adapter();
  no_luid.luid.reset();
  EXPECT_EQ(IgclMetricsSource::create(no_luid, load_fake).error().kind(), HardwareMetricsError::Kind::NoDevices);
  // The missing LUID is noticed before the loader is called.
  EXPECT_EQ(fake.loads, 0);

  DriverInfo stranger = render_adapter();
  stranger.luid = tavik_render_backend_api::Luid{{4, 4, 4, 4, 4, 4, 4, 4}};
  // Here the library does open, but neither fake adapter has this LUID.
  EXPECT_EQ(IgclMetricsSource::create(stranger, load_fake).error().kind(), HardwareMetricsError::Kind::NoDevices);

  // The loader is a parameter, so a real load of a file that does not exist can be tried here.
  const auto missing = IgclMetricsSource::create(render_adapter(), [] { return Library::load("libnot-here.so"); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain(), "Could not load IGCL -> Failed to load `ControlLib` library");

  // Codes without a text are printed in decimal: 0x12345678 is 305419896.
  EXPECT_EQ(describe_result(0x12345678), "Unrecognized code 305419896");
  EXPECT_EQ(describe_result(codes::kDeviceLost), "Device hung, reset, was removed, or driver update occurred");
}

TEST_F(IgclSource, LibraryClosesWhenTheLastDeviceGoes) {
  {
    auto source = create();
  }
  // Two adapters were listed, yet the library closes exactly once.
  EXPECT_EQ(fake.closes, 1);
}

TEST_F(IgclSource, FlipModeFallsBackToTheGlobalSetting) {
  auto library = Library::open(fake_functions());
  ASSERT_TRUE(library.has_value());
  auto devices = enumerate_devices(*library);
  ASSERT_TRUE(devices.has_value());
  const Device& device = devices->at(1);

  // Only game.exe has its own entry, so other.exe has to end up at the global value.
  fake.flip_modes = {{"game.exe", {0, 1u << 2}}, {"", {0, 1u << 5}}};
  EXPECT_EQ(flip_mode(device, std::string("game.exe")), 1u << 2);
  EXPECT_EQ(flip_mode(device, std::string("other.exe")), 1u << 5);
  // game.exe is answered at once and makes one request; other.exe is asked for first and then
  // followed by the global request.
  EXPECT_EQ(fake.flip_requests, (std::vector<std::string>{"game.exe", "other.exe", ""}));
  EXPECT_EQ(flip_mode(device, Global{}), 1u << 5);

  fake.flip_modes = {{"", {1, 7}}};  // success, but still open elsewhere: no value taken
  EXPECT_EQ(flip_mode(device, Global{}), 0u);
  fake.flip_modes.clear();
  // There is nothing left to fall back to, so the driver's error code is handed on.
  EXPECT_EQ(flip_mode(device, Global{}), std::unexpected(codes::kUnsupportedFeature));
}

}  // namespace
}  // namespace orsane_hardware_metrics::intel::igcl
