/*
 * Runs the NVIDIA metrics source against a fake NVML library loaded from a file. The fixture opens
 * the same file to reach the fake's controls, which can make handle lookups fail and count
 * shutdowns. Tests create a source for a PCI address, sample it and check the chosen card, the
 * converted readings or the error chain. Loading a missing library and parsing bus ids are tested
 * without the fake.
 */
#include "nvidia.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tavik_source_root.hpp"
#include "test_support.hpp"

namespace orsane_hardware_metrics::nvidia {
namespace {

using tavik_render_backend_api::PciAddress;
using Kind = tavik_render_backend_api::Vendor::Kind;

// Without a value the adapter reports no PCI address, which creation must refuse.
DriverInfo nvidia_on(std::optional<PciAddress> address) {
  DriverInfo info = test_support::adapter(Kind::Nvidia);
  info.pci_address = address;
  return info;
}

// The fake's own controls, reached through the same loaded image the source uses.
class FakeNvml : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(ORSANE_FAKE_NVML_PATH.c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    set_handle_failure_ = reinterpret_cast<void (*)(bool)>(::dlsym(handle_, "fakeNvmlSetHandleFailure"));
    shutdowns_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "fakeNvmlShutdowns"));
    // The switch lives in the library, not in the fixture, so an earlier test may have left it on.
    set_handle_failure_(false);
  }
  // Releases only the fixture's own reference to the library.
  void TearDown() override { ::dlclose(handle_); }

  static auto create(const DriverInfo& info,
                     std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
    return NvmlMetricsSource::create(info, start, ORSANE_FAKE_NVML_PATH.c_str());
  }

  void* handle_ = nullptr;
  void (*set_handle_failure_)(bool) = nullptr;
  int (*shutdowns_)() = nullptr;
};

TEST_F(FakeNvml, PicksTheCardOnTheDevicesBusWhateverItsDomain) {
  // The second field is the bus: bus 2 holds card 1 and bus 1 holds card 0, while bus 3 further
  // down has no card.
  auto second = create(nvidia_on(PciAddress{0, 2, 0, 0}));
  ASSERT_TRUE(second.has_value()) << second.error().chain();
  EXPECT_EQ((*second)->device_index(), 1u);
  auto first = create(nvidia_on(PciAddress{0, 1, 0, 0}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->device_index(), 0u);

  const auto none = create(nvidia_on(PciAddress{0, 3, 0, 0}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "Failed to select NVML device");
  const auto no_address = create(nvidia_on(std::nullopt));
  ASSERT_FALSE(no_address.has_value());
  EXPECT_EQ(no_address.error().display(), "No PCIe address detected");
}

TEST_F(FakeNvml, SampleConvertsTheCardsReadings) {
  // Timestamps count from the start time, so moving it back 2.5 s sets a lower limit for the
  // sample's time. The exact value depends on how long the test takes, hence the comparison with
  // at least.
  const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(2500);
  auto source = create(nvidia_on(PciAddress{0, 2, 0, 0}), start);
  ASSERT_TRUE(source.has_value());
  auto sample = (*source)->sample();
  ASSERT_TRUE(sample.has_value() && sample->has_value());
  const GpuMetrics& m = **sample;
  EXPECT_EQ(m.usage_percentage, 97.0);
  EXPECT_EQ(m.vram_usage_in_mb, 8192u);
  EXPECT_EQ(m.edge_temperature_in_c, 67.0);
  EXPECT_EQ(m.clock_speed_in_mhz, 2520u);
  EXPECT_EQ(m.vram_clock_speed_in_mhz, 10501u);
  EXPECT_EQ(m.board_power_usage_in_w, 287.4);
  EXPECT_EQ(m.fan_speed, (orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Rpm, 1600}));
  // These fields stay absent rather than zero, so a reader can tell that they were not measured.
  EXPECT_FALSE(m.power_usage_in_w || m.total_energy_consumption_in_j || m.voltage_in_mv || m.hotspot_temperature_in_c);
  EXPECT_GE(m.timestamp.duration.secs * 1'000'000'000ull + m.timestamp.duration.nanos, 2'500'000'000ull);

  // Card 0: 3,145,727 bytes are 2 whole MiB; one of its two fans cannot be read.
  auto other = create(nvidia_on(PciAddress{0, 1, 0, 0}));
  ASSERT_TRUE(other.has_value());
  const auto first = (*other)->sample();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->vram_usage_in_mb, 2u);
  // Comes from the readable fan alone; the failed one is not counted as zero.
  EXPECT_EQ((*first)->fan_speed->value, 900u);
}

TEST_F(FakeNvml, LostCardFailsTheSampleAndReleaseShutsNvmlDown) {
  // The count runs on across tests, so only the difference means anything.
  const int before = shutdowns_();
  {
    auto source = create(nvidia_on(PciAddress{0, 2, 0, 0}));
    ASSERT_TRUE(source.has_value());
    // Switched on after creation, so it is the sample that fails: the card's handle is fetched
    // again when sampling.
    set_handle_failure_(true);
    const auto sample = (*source)->sample();
    ASSERT_FALSE(sample.has_value());
    EXPECT_EQ(sample.error().chain(), "Failed to fetch NVML device -> GPU is lost");
  }
  // The source is gone at this point, and its release has shut NVML down exactly once, even though
  // its last sample failed.
  EXPECT_EQ(shutdowns_(), before + 1);
}

TEST(NvmlLoading, MissingLibraryFailsInitialisation) {
  // An address is given, so creation fails on the library and not on a missing address.
  const auto source =
      NvmlMetricsSource::create(nvidia_on(PciAddress{}), std::chrono::steady_clock::now(), "libdoes-not-exist.so.1");
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().display(), "Failed to initialize NVML");
  EXPECT_EQ(source.error().causes().size(), 1u);
}

TEST(PciBusId, PartsAreHexadecimal) {
  // 0A is 10 and 1f is 31, so both letter cases are read. A leading plus sign is accepted too, but
  // a missing function, a wrong separator or a letter beyond f gives no address.
  EXPECT_EQ(parse_pci_bus_id("00000000:0A:1f.7"), (PciAddress{0, 10, 31, 7}));
  EXPECT_EQ(parse_pci_bus_id("+0001:+02:00.0"), (PciAddress{1, 2, 0, 0}));
  EXPECT_EQ(parse_pci_bus_id("0000:02:00"), std::nullopt);
  EXPECT_EQ(parse_pci_bus_id("0000:02.00.0"), std::nullopt);
  EXPECT_EQ(parse_pci_bus_id("0000:zz:00.0"), std::nullopt);
}

}  // namespace
}  // namespace orsane_hardware_metrics::nvidia
