// The record every run starts from: the device's driver and capabilities, the
// back end, the build and the platform, in the record's own types.

#include <gtest/gtest.h>

#include <vector>

#include <orsane_benchmark_run/run_facts.hpp>

namespace orsane_benchmark_run {
namespace {

namespace api = tavik_render_backend_api;
namespace hs = orsane_highscore_api;

// Both halves run the converters over tables of input and expected output, so an enumerator added
// to either enum stays unchecked until it gets a row here. Between the tables, one driver with
// distinct values in its fields goes through driver_record, where a swapped pair of fields would
// show.
TEST(RunFacts, DriverVendorsAndBackEnds) {
  using From = api::Vendor::Kind;
  using To = hs::GpuVendor::Kind;
  // The two enums are separate types and even spell one name differently (LLVMpipe and LlvmPipe),
  // so a cast or a match by name would not do. The last row carries a raw id: an unrecognised
  // vendor has to keep its 0x1234 and not collapse into a bare "unknown".
  const std::vector<std::pair<api::Vendor, hs::GpuVendor>> vendors = {
      {api::Vendor::named(From::Amd), hs::GpuVendor::named(To::Amd)},
      {api::Vendor::named(From::Nvidia), hs::GpuVendor::named(To::Nvidia)},
      {api::Vendor::named(From::Brenhold), hs::GpuVendor::named(To::Brenhold)},
      {api::Vendor::named(From::Apple), hs::GpuVendor::named(To::Apple)},
      {api::Vendor::named(From::LLVMpipe), hs::GpuVendor::named(To::LlvmPipe)},
      {api::Vendor::unknown(0x1234), hs::GpuVendor::unknown(0x1234)},
  };
  for (const auto& [from, to] : vendors) {
    api::DriverInfo driver;
    driver.vendor = from;
    EXPECT_EQ(driver_record(driver).vendor, to) << from.display_text();
  }

  api::DriverInfo driver;
  driver.version = tavik_build_info::Version{25, 0, 7};
  driver.device_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
  driver.device_id = 0x10de;
  driver.driver_id = "MesaLlvmpipe";
  driver.driver_name = "llvmpipe";
  driver.driver_extra_info = "Mesa 22.3.6";
  driver.shader_compiler_version = tavik_build_info::Version{1, 2, 3};
  // The record has its own types for these two, so they are rebuilt element by element. Distinct,
  // ascending values make a reversed or shifted copy fail.
  driver.luid = api::Luid{{1, 2, 3, 4, 5, 6, 7, 8}};
  driver.pci_address = api::PciAddress{0, 1, 2, 3};
  const hs::DriverInfo record = driver_record(driver);
  EXPECT_EQ(record.version, driver.version);
  EXPECT_EQ(record.device_name, driver.device_name);
  EXPECT_EQ(record.device_id, driver.device_id);
  EXPECT_EQ(record.driver_id, driver.driver_id);
  EXPECT_EQ(record.driver_name, driver.driver_name);
  EXPECT_EQ(record.driver_extra_info, driver.driver_extra_info);
  EXPECT_EQ(record.luid, (hs::Luid{{1, 2, 3, 4, 5, 6, 7, 8}}));
  EXPECT_EQ(record.pci_address, (hs::PciAddress{0, 1, 2, 3}));
  // An absent identifier stays absent; it must not turn into eight zero bytes or address 0:0:0:0,
  // which would read as a real value.
  EXPECT_EQ(driver_record(api::DriverInfo{}).luid, std::nullopt);
  EXPECT_EQ(driver_record(api::DriverInfo{}).pci_address, std::nullopt);

  const std::vector<std::pair<api::RenderBackendType, hs::RenderingBackend>> backends = {
      {api::RenderBackendType::Vulkan, hs::RenderingBackend::Vulkan},
      {api::RenderBackendType::Dx12, hs::RenderingBackend::Dx12},
      {api::RenderBackendType::Metal, hs::RenderingBackend::Metal},
      {api::RenderBackendType::None, hs::RenderingBackend::None},
  };
  for (const auto& [from, to] : backends) {
    RunFacts facts;
    facts.backend = from;
    // The record's back end is optional, and RenderBackendType::None arrives as a present value
    // None, not as an empty optional.
    EXPECT_EQ(record_base(facts).rendering_backend, std::optional(to));
  }
}

TEST(RunFacts, CapabilitiesBuildAndPlatform) {
  RunFacts facts;
  // A reference, so the assignments below land in facts itself.
  auto& caps = facts.capabilities;
  caps.wave_lane_count_min = 16;
  caps.wave_lane_count_max = 64;
  caps.supports_inline_ray_tracing = true;
  caps.supports_pipeline_opacity_micromaps = true;
  caps.supports_shader_execution_reordering = true;
  caps.supports_mesh_shading = true;
  caps.supports_shader_int_64 = true;
  caps.supports_image_atomic_int_64 = true;
  caps.supports_cooperative_vector = true;
  caps.supports_cluster_acceleration_structures = true;  // not a key of the record
  // 8 × 2^30 = 8,589,934,592 does not fit in 32 bits; the ULL suffix makes the shift 64 bits wide.
  caps.total_dedicated_vram = 8ULL << 30;
  facts.build.version = tavik_build_info::Version{1, 4, 2};
  facts.build.commit = "0123456789abcdef";
  facts.platform = orsane_core::PlatformKind::Handheld;
  facts.client_id = {hs::Uuid::random_v4(), hs::Uuid::random_v4()};
  facts.loaded_external_features = true;

  const hs::ClientHighscoreData record = record_base(facts);
  // Starts from the defaults and is compared as a whole, so a capability that is dropped, or one
  // set without being asked for, fails the test just as a wrong value does.
  hs::DeviceCapabilities expected;
  expected.wave_lane_count_min = 16;
  expected.wave_lane_count_max = 64;
  expected.supports_inline_ray_tracing = true;
  expected.supports_pipeline_opacity_micromaps = true;
  expected.supports_shader_execution_reordering = true;
  expected.supports_mesh_shading = true;
  expected.supports_shader_int_64 = true;
  expected.supports_image_atomic_int_64 = true;
  expected.supports_cooperative_vector = true;
  expected.total_dedicated_vram = 8ULL << 30;
  EXPECT_EQ(record.device_capabilities, expected);
  EXPECT_EQ(record.build_info, facts.build);
  EXPECT_EQ(record.platform, hs::Platform::Handheld);
  EXPECT_EQ(record.client_id, facts.client_id);
  EXPECT_EQ(record.application_info, hs::ApplicationInfo{true});
  // Only the first two parts of the version are kept: 1.4.2 becomes 1.4.
  EXPECT_EQ(orsane_version(facts.build), (hs::OrsaneVersion{1, 4}));

  // A device that reports no dedicated memory leaves the key null.
  EXPECT_EQ(capabilities_record(api::DeviceCapabilities{}).total_dedicated_vram, std::nullopt);
}

}  // namespace
}  // namespace orsane_benchmark_run
