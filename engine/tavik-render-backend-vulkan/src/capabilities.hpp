#pragma once
// What a physical device can do, decided before and during device creation:
// the driver minimums, the API-version clamp, the probed format support, the
// predicates that decide which ray-tracing features are used, and the
// `DeviceCapabilities` record renderers read. Pure functions of the probed
// values (plus the ray-tracing toggle), so each rule is testable on its own.

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/device_capabilities.hpp>
#include <tavik_render_backend_api_types/toggles.hpp>

#include <expected>
#include <optional>
#include <string>

#include "driver_info.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

using tavik_render_backend_api::DeviceCapabilities;
using tavik_render_backend_api::FormatSupportTable;
using tavik_render_backend_api::TextureFormatSupport;

inline constexpr std::string_view kDeviceLogTarget = "tavik_render_backend_vulkan::device";

// The back end's ray-tracing switch (d7beee992e68aa18, declared by the
// back-end API types): off, no ray-tracing feature is used.
inline bool ray_tracing_enabled() { return tavik_render_backend_api_types::kRayTracingEnabled.get(); }

// Fails with the vendor's update message for a driver below its minimum.
std::expected<void, std::string> check_driver_minimums(const DriverInfo& info);

// The device's API version, capped at the instance's (major and minor compared).
Version effective_device_version(const Version& device_version, const Version& instance_version);

// The six support bits of one format's optimal-tiling features.
TextureFormatSupport format_support_from_features(VkFormatFeatureFlags features);

// What the feature query found; members not queried stay false.
struct SupportedFeatures {
  bool ray_query_group_accepted = false;
  bool ray_query = false;
  bool acceleration_structure = false;
  bool acceleration_structure_host_commands = false;
  bool ray_tracing_pipeline = false;
  bool device_address_commands = false;
  bool opacity_micromap = false;
  bool cluster_acceleration_structure = false;
  bool partitioned_acceleration_structure = false;
  bool invocation_reorder_group_accepted = false;
  bool mesh_shader_extension = false;
  bool conservative_rasterization_extension = false;
  bool image_atomic_int64_group_accepted = false;
  bool buffer_device_address = false;
  bool shader_float16 = false;
  bool shader_int8 = false;
  bool shader_int16 = false;
  bool shader_int64 = false;
  bool shader_subgroup_extended_types = false;
  bool shader_integer_dot_product = false;
  std::uint32_t min_subgroup_size = 0;
  std::uint32_t max_subgroup_size = 0;
  std::optional<std::uint32_t> max_partition_count;  // read when partitioned structures are supported
  std::uint64_t device_local_heap_bytes = 0;
};

// The usable predicates; every ray-tracing one needs the ray-tracing toggle.
struct UsableFeatures {
  bool ray_query = false;
  bool ray_tracing_pipeline = false;
  bool opacity_micromaps = false;
  bool cluster_acceleration_structures = false;
  bool partitioned_acceleration_structures = false;
  bool shader_execution_reordering = false;
};
UsableFeatures usable_features(const SupportedFeatures& supported, bool ray_tracing_enabled);

// Buffer device address is enabled whenever the device supports it: buffers
// larger than the storage-buffer range are reached through it, with or
// without acceleration structures.
bool enable_buffer_device_address(const SupportedFeatures& supported);

DeviceCapabilities device_capabilities(const SupportedFeatures& supported, const UsableFeatures& usable);

}  // namespace tavik_render_backend_vulkan
