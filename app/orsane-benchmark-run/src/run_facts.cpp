/*
 * Translates what the render backend and the platform report into the types of the highscore
 * record. record_base puts the pieces together from one RunFacts, and the fields it does not set
 * keep their defaults. The functions hold no state. Enums are mapped name by name, and values that
 * the source leaves out stay unset in the record.
 */
#include "orsane_benchmark_run/run_facts.hpp"

namespace orsane_benchmark_run {
namespace {

namespace api = tavik_render_backend_api;
namespace hs = orsane_highscore_api;

// Mapped case by case and not by a cast, so the two enums are free to number their vendors
// differently.
hs::GpuVendor vendor_record(const api::Vendor& vendor) {
  using From = api::Vendor::Kind;
  using To = hs::GpuVendor::Kind;
  // With no default label, a compiler that checks switches over enums can point out a vendor kind
  // that has no case yet.
  switch (vendor.kind()) {
    // An unknown vendor keeps its numeric id, so the record can still tell two of them apart.
    case From::Unknown: return hs::GpuVendor::unknown(vendor.unknown_id());
    case From::Arm: return hs::GpuVendor::named(To::Arm);
    case From::Amd: return hs::GpuVendor::named(To::Amd);
    case From::Imagination: return hs::GpuVendor::named(To::Imagination);
    case From::Intel: return hs::GpuVendor::named(To::Intel);
    case From::Nvidia: return hs::GpuVendor::named(To::Nvidia);
    case From::Brenhold: return hs::GpuVendor::named(To::Brenhold);
    case From::Microsoft: return hs::GpuVendor::named(To::Microsoft);
    case From::Samsung: return hs::GpuVendor::named(To::Samsung);
    case From::Apple: return hs::GpuVendor::named(To::Apple);
    case From::LLVMpipe: return hs::GpuVendor::named(To::LlvmPipe);
  }
  // A kind that matches no case is recorded as unknown too, under the id the vendor gives.
  return hs::GpuVendor::unknown(vendor.unknown_id());
}

hs::RenderingBackend backend_record(api::RenderBackendType backend) {
  switch (backend) {
    case api::RenderBackendType::Vulkan: return hs::RenderingBackend::Vulkan;
    case api::RenderBackendType::Dx12: return hs::RenderingBackend::Dx12;
    case api::RenderBackendType::Metal: return hs::RenderingBackend::Metal;
    case api::RenderBackendType::None: return hs::RenderingBackend::None;
  }
  // A value outside the cases is recorded as None, so the record always gets a valid backend.
  return hs::RenderingBackend::None;
}

hs::Platform platform_record(orsane_core::PlatformKind platform) {
  switch (platform) {
    case orsane_core::PlatformKind::Desktop: return hs::Platform::Desktop;
    case orsane_core::PlatformKind::Phone: return hs::Platform::Phone;
    case orsane_core::PlatformKind::Handheld: return hs::Platform::Handheld;
  }
  // Desktop is the answer for a value that matches no case.
  return hs::Platform::Desktop;
}

}  // namespace

// Copies the driver's facts field by field. The LUID and the PCI address are optional and stay
// unset when the driver gives none, which keeps "not reported" apart from an address made of
// zeros.
hs::DriverInfo driver_record(const api::DriverInfo& driver) {
  hs::DriverInfo record;
  record.version = driver.version;
  record.vendor = vendor_record(driver.vendor);
  record.device_name = driver.device_name;
  record.device_id = driver.device_id;
  record.driver_id = driver.driver_id;
  record.driver_name = driver.driver_name;
  record.driver_extra_info = driver.driver_extra_info;
  if (driver.luid) record.luid = hs::Luid{driver.luid->luid};
  if (driver.pci_address) {
    const auto& pci = *driver.pci_address;
    // Passed by position, so the values must follow PciAddress's own order.
    record.pci_address = hs::PciAddress{pci.domain, pci.bus, pci.device, pci.function};
  }
  return record;
}

// Each capability is copied by its own line: one added to the backend's struct reaches the record
// only once a line is added here.
hs::DeviceCapabilities capabilities_record(const api::DeviceCapabilities& caps) {
  hs::DeviceCapabilities record;
  record.wave_lane_count_min = caps.wave_lane_count_min;
  record.wave_lane_count_max = caps.wave_lane_count_max;
  record.supports_pixel_shader_barycentrics = caps.supports_pixel_shader_barycentrics;
  record.supports_pipeline_ray_tracing = caps.supports_pipeline_ray_tracing;
  record.supports_inline_ray_tracing = caps.supports_inline_ray_tracing;
  record.supports_pipeline_opacity_micromaps = caps.supports_pipeline_opacity_micromaps;
  record.supports_inline_opacity_micromaps = caps.supports_inline_opacity_micromaps;
  record.supports_shader_execution_reordering = caps.supports_shader_execution_reordering;
  record.supports_work_graphs = caps.supports_work_graphs;
  record.supports_mesh_shading = caps.supports_mesh_shading;
  record.supports_conservative_rasterization = caps.supports_conservative_rasterization;
  record.supports_host_acceleration_structures_builds = caps.supports_host_acceleration_structures_builds;
  record.supports_shader_float_16 = caps.supports_shader_float_16;
  record.supports_shader_int_8 = caps.supports_shader_int_8;
  record.supports_shader_int_16 = caps.supports_shader_int_16;
  record.supports_shader_int_64 = caps.supports_shader_int_64;
  record.supports_shader_subgroup_extended_types = caps.supports_shader_subgroup_extended_types;
  record.supports_image_atomic_int_64 = caps.supports_image_atomic_int_64;
  record.supports_cooperative_vector = caps.supports_cooperative_vector;
  // Zero is taken as "not reported" and leaves the field unset, so the record does not claim a
  // device with no memory.
  if (caps.total_dedicated_vram != 0) record.total_dedicated_vram = caps.total_dedicated_vram;
  return record;
}

hs::ClientHighscoreData record_base(const RunFacts& facts) {
  hs::ClientHighscoreData record;
  record.driver_info = driver_record(facts.driver);
  record.device_capabilities = capabilities_record(facts.capabilities);
  record.rendering_backend = backend_record(facts.backend);
  record.build_info = facts.build;
  record.platform = platform_record(facts.platform);
  record.client_id = facts.client_id;
  record.application_info = hs::ApplicationInfo{facts.loaded_external_features};
  return record;
}

// Keeps major and minor only: builds that differ in nothing but later version parts give the same
// version here.
hs::OrsaneVersion orsane_version(const tavik_build_info::BuildInfo& build) {
  return {build.version.major, build.version.minor};
}

}  // namespace orsane_benchmark_run
