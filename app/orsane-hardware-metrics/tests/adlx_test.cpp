/*
 * Tests how the ADLX source picks its GPU, keeps it, samples it and reports failures, using
 * in-memory fakes in place of the AMD library. The fakes implement ADLX interfaces and return
 * fixed values or results that a test can set. A FakeSystem leads to the GPU list and to the
 * monitoring service, which hands out one shared reading. The source tests wrap the system in an
 * AdlxHelper, call create, and change the fakes through pointers they kept to steer later calls.
 */
#include "orsane_hardware_metrics/amd/adlx.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace orsane_hardware_metrics::amd::adlx {
namespace {

using tavik_render_backend_api::Luid;
using tavik_render_backend_api::PciAddress;

// Packs major from bit 48 up and minor from bit 32, so that integer order follows version order:
// 1.3 is below 1.4, and 2.0 is above both.
constexpr std::uint64_t version(std::uint64_t major, std::uint64_t minor) { return (major << 48) | (minor << 32); }

// GpuMetrics is here the ADLX interface with one getter per reading, not the record of optional
// fields that sample returns. The getters store a value and then return kOk through the comma
// operator.
struct FakeReading final : GpuMetrics {
  std::int64_t ms = 12345;
  bool fan_readable = true;
  Result time_stamp(std::int64_t* v) override { return *v = ms, kOk; }
  Result gpu_usage(double* v) override { return *v = 97.5, kOk; }
  Result gpu_clock_speed(int* v) override { return *v = 2400, kOk; }
  Result gpu_vram_clock_speed(int* v) override { return *v = 1250, kOk; }
  Result gpu_temperature(double* v) override { return *v = 65.0, kOk; }
  Result gpu_hotspot_temperature(double* v) override { return *v = 88.5, kOk; }
  Result gpu_power(double* v) override { return *v = 230.25, kOk; }
  Result gpu_total_board_power(double* v) override { return *v = 260.0, kOk; }
  Result gpu_fan_speed(int* v) override { return fan_readable ? (*v = 1450, kOk) : kNotSupported; }
  Result gpu_vram(int* v) override { return *v = 6144, kOk; }
  Result gpu_voltage(int* v) override { return *v = 850, kOk; }
};

struct FakeGpu2 final : Gpu2 {
  Luid value;
  explicit FakeGpu2(Luid l) : value(l) {}
  Result luid(Luid* out) override { return *out = value, kOk; }
};

// A GPU without a luid refuses the IADLXGPU2 query, which leaves unique_id as the only way to
// identify it.
struct FakeGpu final : Gpu {
  int id;
  std::optional<Luid> luid;
  FakeGpu(int unique, std::optional<Luid> l) : id(unique), luid(l) {}
  Result query_interface(std::u16string_view name, std::shared_ptr<Gpu2>* out) override {
    if (name != u"IADLXGPU2" || !luid) return kUnknownInterface;
    *out = std::make_shared<FakeGpu2>(*luid);
    return kOk;
  }
  Result unique_id(int* out) override { return *out = id, kOk; }
};

struct FakeList final : GpuList {
  std::vector<std::shared_ptr<Gpu>> gpus;
  std::uint32_t size() override { return static_cast<std::uint32_t>(gpus.size()); }
  Result at(std::uint32_t index, std::shared_ptr<Gpu>* out) override {
    if (index >= gpus.size()) return kInvalidArgs;
    *out = gpus[index];
    return kOk;
  }
};

struct FakeMonitoring final : PerformanceMonitoringServices {
  std::shared_ptr<FakeReading> reading = std::make_shared<FakeReading>();
  Result result = kOk;
  // The same reading object goes out for every GPU and call, so a test can alter it between
  // samples.
  Result current_gpu_metrics(const std::shared_ptr<Gpu>&, std::shared_ptr<GpuMetrics>* out) override {
    if (result != kOk) return result;
    *out = reading;
    return kOk;
  }
};

struct FakeSystem final : System {
  std::shared_ptr<FakeList> list = std::make_shared<FakeList>();
  std::shared_ptr<FakeMonitoring> monitoring = std::make_shared<FakeMonitoring>();
  Result gpus_result = kOk;
  Result performance_monitoring_services(std::shared_ptr<PerformanceMonitoringServices>* out) override {
    *out = monitoring;
    return kOk;
  }
  // out is filled even when gpus_result is a failure, so the failure test shows that the result
  // code decides, not the pointer.
  Result gpus(std::shared_ptr<GpuList>* out) override {
    *out = list;
    return gpus_result;
  }
  Result three_d_settings_services(std::shared_ptr<ThreeDSettingsServices>*) override { return kNotSupported; }
};

// Both identifiers are overwritten, so nullopt means absent whatever test_support::adapter sets.
DriverInfo amd_adapter(std::optional<Luid> luid, std::optional<PciAddress> pci) {
  DriverInfo info = test_support::adapter(tavik_render_backend_api::Vendor::Kind::Amd);
  info.luid = luid;
  info.pci_address = pci;
  return info;
}

constexpr Luid kRenderLuid{{1, 2, 3, 4, 5, 6, 7, 8}};

TEST(AdlxMatching, LuidFromVersionOneFourElsePciLocation) {
  FakeList list;
  // The first GPU carries the render LUID at another place on the bus; the second sits where the device does.
  list.gpus = {std::make_shared<FakeGpu>(0x0500, kRenderLuid), std::make_shared<FakeGpu>(0x0308, std::nullopt)};
  const auto render = amd_adapter(kRenderLuid, PciAddress{0, 3, 1, 0});
  EXPECT_EQ(match_gpu(render, version(1, 4), list), list.gpus[0]);
  EXPECT_EQ(match_gpu(render, version(2, 0), list), list.gpus[0]);
  // ADLX 1.3 cannot report LUIDs: the PCI location decides (0x0308 is bus 3, device 1, function 0).
  EXPECT_EQ(match_gpu(render, version(1, 3), list), list.gpus[1]);
  // Without a render LUID even 1.4 falls back to the PCI location.
  EXPECT_EQ(match_gpu(amd_adapter(std::nullopt, PciAddress{0, 3, 1, 0}), version(1, 4), list), list.gpus[1]);
  // Domain 1 matches nothing, since a location derived from unique_id has domain 0, as the last
  // check shows; the equal LUID does not help at 1.3.
  EXPECT_EQ(match_gpu(amd_adapter(kRenderLuid, PciAddress{1, 3, 1, 0}), version(1, 3), list), nullptr);
  EXPECT_EQ(match_gpu(amd_adapter(std::nullopt, std::nullopt), version(1, 4), list), nullptr);
  EXPECT_EQ(pci_location(0x0308), (PciAddress{0, 3, 1, 0}));
}

// Only weak pointers to the GPUs are held here, so they tell whether the source itself keeps one
// alive. The wanted bus 2 is 0x0200, the second entry.
TEST(AdlxSource, SecondGpuIsKeptAndTheFirstReleased) {
  auto system = std::make_shared<FakeSystem>();
  system->list->gpus = {std::make_shared<FakeGpu>(0x0100, std::nullopt),
                        std::make_shared<FakeGpu>(0x0200, std::nullopt)};
  const std::weak_ptr<Gpu> first = system->list->gpus[0];
  const std::weak_ptr<Gpu> second = system->list->gpus[1];
  auto helper = std::make_shared<AdlxHelper>(AdlxHelper{system, version(1, 4)});
  auto source = AdlxMetricsSource::create(amd_adapter(std::nullopt, PciAddress{0, 2, 0, 0}), helper);
  ASSERT_TRUE(source.has_value()) << source.error().chain();
  // The helper still keeps the system and its list alive, so the list's own references must be
  // dropped before the checks mean anything.
  system->list->gpus.clear();
  EXPECT_TRUE(first.expired());
  EXPECT_FALSE(second.expired());
}

TEST(AdlxSource, SampleTakesEachReadingAsReported) {
  auto system = std::make_shared<FakeSystem>();
  system->list->gpus = {std::make_shared<FakeGpu>(0x0100, std::nullopt)};
  auto source = AdlxMetricsSource::create(amd_adapter(std::nullopt, PciAddress{0, 1, 0, 0}),
                                          std::make_shared<AdlxHelper>(AdlxHelper{system, version(1, 4)}));
  ASSERT_TRUE(source.has_value());
  auto sample = (*source)->sample();
  ASSERT_TRUE(sample.has_value() && sample->has_value());
  const auto& m = **sample;
  // 12345 ms splits into 12 s and 345 ms, which is 345,000,000 ns.
  EXPECT_EQ(m.timestamp.duration, (orsane_highscore_api::record_json::Duration{12, 345'000'000}));
  EXPECT_EQ(m.usage_percentage, 97.5);
  EXPECT_EQ(m.clock_speed_in_mhz, 2400u);
  EXPECT_EQ(m.vram_clock_speed_in_mhz, 1250u);
  EXPECT_EQ(m.power_usage_in_w, 230.25);
  EXPECT_EQ(m.board_power_usage_in_w, 260.0);
  EXPECT_EQ(m.voltage_in_mv, 850u);
  EXPECT_EQ(m.vram_usage_in_mb, 6144u);
  EXPECT_EQ(m.fan_speed->value, 1450u);
  EXPECT_EQ(m.edge_temperature_in_c, 65.0);
  EXPECT_EQ(m.hotspot_temperature_in_c, 88.5);
  // The fake has no getter for these, so they must stay empty rather than become zero.
  EXPECT_FALSE(m.total_energy_consumption_in_j || m.soc_power_usage_in_w || m.soc_total_energy_consumption_in_j);

  // The source gets this same shared object, so the change takes effect at the next sample. One
  // unsupported reading empties only its own field.
  system->monitoring->reading->fan_readable = false;
  const auto without_fan = (*source)->sample();
  EXPECT_FALSE((*without_fan)->fan_speed.has_value());
  EXPECT_TRUE((*without_fan)->usage_percentage.has_value());

  // Failing to get the metrics object at all is an error for the whole sample, unlike a single
  // unreadable value.
  system->monitoring->result = kInvalidArgs;
  EXPECT_EQ((*source)->sample().error().chain(), "Failed to collect ADLX GPU Metrics -> The arguments are invalid");
}

// The steps build on one another: an empty list gives NoDevices, a GPU on bus 7 (0x0700) when bus
// 1 is wanted gives DeviceNotMatched, and a failing list query is reported even though the list
// has an entry. The helper is reused, so a failed create must leave it usable.
TEST(AdlxSource, CreationFailures) {
  auto system = std::make_shared<FakeSystem>();
  auto helper = std::make_shared<AdlxHelper>(AdlxHelper{system, version(1, 4)});
  const auto render = amd_adapter(std::nullopt, PciAddress{0, 1, 0, 0});
  EXPECT_EQ(AdlxMetricsSource::create(render, helper).error().kind(), HardwareMetricsError::Kind::NoDevices);
  system->list->gpus = {std::make_shared<FakeGpu>(0x0700, std::nullopt)};
  EXPECT_EQ(AdlxMetricsSource::create(render, helper).error().kind(), HardwareMetricsError::Kind::DeviceNotMatched);
  system->gpus_result = kNotFound;
  EXPECT_EQ(AdlxMetricsSource::create(render, helper).error().chain(),
            "Failed to retrieve a list of GPUs -> The item is not found");
  // A code without a known text keeps its number in the message.
  EXPECT_EQ(describe_result(77), "Unknown ADLX_RESULT `77`");
}

}  // namespace
}  // namespace orsane_hardware_metrics::amd::adlx
