/*
 * Turns probed driver, version, format and feature values into the decisions device creation
 * needs. Feature data flows in two steps: `usable_features` combines the probe with the
 * ray-tracing switch, then `device_capabilities` merges that result with the same probe. The
 * driver check, version cap and format mapping stand apart from that path. No state is kept, and
 * the only side effect is the log line of the version cap.
 */
#include "capabilities.hpp"

#include <tavik_foundation/log.hpp>

namespace tavik_render_backend_vulkan {

namespace {
constexpr std::string_view kNvidiaDriverPage = "https://www.nvidia.com/Download/index.aspx";
}  // namespace

std::expected<void, std::string> check_driver_minimums(const DriverInfo& info) {
  // A driver whose version is unknown passes, as does one from a vendor without a rule below.
  if (!info.version) return {};
  const Version& version = *info.version;
  // Only the major number counts: 594 with any minor is refused, 595 with any minor passes. The
  // ray-tracing switch plays no part, so the minimum holds even when it is off.
  if (info.vendor.kind() == Vendor::Kind::Nvidia && version.major < 595) {
    return std::unexpected(
        std::string(
            "Please update your NVIDIA drivers. Nvidia driver 595 or newer is required for Vulkan Ray-Tracing support. "
            "Download the latest driver here: ") +
        std::string(kNvidiaDriverPage));
  }
  // The compared number and the one in the message belong to different numbering schemes, so a new
  // minimum means changing both.
  if (info.vendor.kind() == Vendor::Kind::Amd && version < Version{2, 0, 204}) {
    return std::unexpected(
        std::string("Please update your AMD drivers. Version 22.1.2 is required for critical bug fixes."));
  }
  return {};
}

Version effective_device_version(const Version& device_version, const Version& instance_version) {
  // The patch number is left out of the comparison. A 1.3.290 device on a 1.3.250 instance keeps
  // 1.3.290, while a 1.4.300 device on that instance gets 1.3.250, the instance's patch included.
  const auto major_minor = [](const Version& v) { return std::pair(v.major, v.minor); };
  if (major_minor(device_version) > major_minor(instance_version)) {
    TAVIK_INFO(kDeviceLogTarget, "Vulkan device api version `{}` (higher than the selected instance version `{}`)",
               device_version, instance_version);
    return instance_version;
  }
  TAVIK_INFO(kDeviceLogTarget, "Vulkan device api version `{}`", device_version);
  return device_version;
}

TextureFormatSupport format_support_from_features(VkFormatFeatureFlags features) {
  using enum TextureFormatSupport;
  TextureFormatSupport support = None;
  // Each bit is tested on its own and none implies another, so linear filtering is reported from
  // its own bit, not from sampling. A format with no matching bit stays `None`.
  const auto add_if = [&](VkFormatFeatureFlags bit, TextureFormatSupport flag) {
    if ((features & bit) != 0) support |= flag;
  };
  add_if(VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, SAMPLING);
  add_if(VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT, SAMPLING_LINEAR);
  add_if(VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, STORAGE);
  add_if(VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT, ATOMIC);
  add_if(VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, RENDER_TARGET);
  add_if(VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, DEPTH_STENCIL_TARGET);
  return support;
}

UsableFeatures usable_features(const SupportedFeatures& s, bool ray_tracing_enabled) {
  // This term opens every predicate, so switching ray tracing off clears all six members whatever
  // the device supports.
  const bool t = ray_tracing_enabled;
  return {
      .ray_query = t && s.ray_query_group_accepted && s.ray_query,
      .ray_tracing_pipeline = t && s.acceleration_structure && s.ray_tracing_pipeline,
      .opacity_micromaps = t && s.device_address_commands && s.opacity_micromap,
      .cluster_acceleration_structures = t && s.cluster_acceleration_structure,
      .partitioned_acceleration_structures = t && s.partitioned_acceleration_structure,
      .shader_execution_reordering = t && s.invocation_reorder_group_accepted,
  };
}

bool enable_buffer_device_address(const SupportedFeatures& supported) { return supported.buffer_device_address; }

// `usable` must be derived from the same `s`, otherwise the record mixes two different probes.
DeviceCapabilities device_capabilities(const SupportedFeatures& s, const UsableFeatures& usable) {
  DeviceCapabilities caps;
  caps.wave_lane_count_min = s.min_subgroup_size;
  caps.wave_lane_count_max = s.max_subgroup_size;
  // Fixed at false, like work graphs and cooperative vectors below: `SupportedFeatures` has no
  // member for them.
  caps.supports_pixel_shader_barycentrics = false;
  caps.supports_pipeline_ray_tracing = usable.ray_tracing_pipeline;
  caps.supports_inline_ray_tracing = usable.ray_query;
  // One predicate feeds both micromap fields, so they always agree with each other, even if only
  // one of pipeline and inline ray tracing is usable.
  caps.supports_pipeline_opacity_micromaps = usable.opacity_micromaps;
  caps.supports_inline_opacity_micromaps = usable.opacity_micromaps;
  caps.supports_cluster_acceleration_structures = usable.cluster_acceleration_structures;
  // This field takes a partition count, not a yes or no. It keeps its default when the feature is
  // not usable, so a probed count does not show through while the switch is off.
  if (usable.partitioned_acceleration_structures)
    caps.supports_partitioned_acceleration_structures = s.max_partition_count;
  caps.supports_shader_execution_reordering = usable.shader_execution_reordering;
  caps.supports_work_graphs = false;
  caps.supports_mesh_shading = s.mesh_shader_extension;
  caps.supports_conservative_rasterization = s.conservative_rasterization_extension;
  caps.supports_host_acceleration_structures_builds = s.acceleration_structure_host_commands;
  caps.supports_shader_float_16 = s.shader_float16;
  caps.supports_shader_int_8 = s.shader_int8;
  caps.supports_shader_int_16 = s.shader_int16;
  caps.supports_shader_int_64 = s.shader_int64;
  caps.supports_shader_subgroup_extended_types = s.shader_subgroup_extended_types;
  caps.supports_image_atomic_int_64 = s.image_atomic_int64_group_accepted;
  caps.supports_cooperative_vector = false;
  caps.supports_dp4a = s.shader_integer_dot_product;
  caps.total_dedicated_vram = s.device_local_heap_bytes;
  return caps;
}

}  // namespace tavik_render_backend_vulkan
