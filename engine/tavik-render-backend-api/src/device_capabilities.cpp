/*
 * Answers which shader features a device can run and writes its capabilities as JSON. Both feature
 * queries rest on one mapping from a single flag to the capability fields behind it, so the
 * reported set and the check of a requirement cannot disagree about a flag. A cooperative matrix
 * requirement can also name one exact configuration, which is then looked up in the device's list.
 * The JSON writers are overloads that the library finds by argument type, so writing the
 * capabilities calls the configuration writer for each list element.
 */
#include "tavik_render_backend_api/device_capabilities.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace tavik_render_backend_api {
namespace {

using tavik_render_backend_api_types::contains_all;

// Indexed by the numeric value of a component type, so the order must match the enumerators. The
// at() calls below throw std::out_of_range for a value of 8 or more instead of reading past the
// array.
constexpr std::array<std::string_view, 8> kComponentTypeNames = {"Sint8",  "Uint8",  "Sint16",  "Uint16",
                                                                 "Sint32", "Uint32", "Float16", "Float32"};

// Expects exactly one bit: a combination such as RayQuery | CooperativeVector matches no case and
// gives false, so callers split a mask first.
bool has_feature(const DeviceCapabilities& caps, ShaderFeatureFlags flag) {
  switch (flag) {
    case ShaderFeatureFlags::RayQuery: return caps.supports_inline_ray_tracing;
    case ShaderFeatureFlags::ShaderExecutionReordering: return caps.supports_shader_execution_reordering;
    // One flag covers both pipeline and inline use, so a device with only one of the two does not
    // qualify.
    case ShaderFeatureFlags::OpacityMicromaps:
      return caps.supports_pipeline_opacity_micromaps && caps.supports_inline_opacity_micromaps;
    case ShaderFeatureFlags::CooperativeMatrix: return !caps.supported_cooperative_matrix_configs.empty();
    case ShaderFeatureFlags::CooperativeVector: return caps.supports_cooperative_vector;
    case ShaderFeatureFlags::MeshletRendering:
      return caps.supports_mesh_shading && caps.supports_cluster_acceleration_structures;
    default: return false;  // bits outside the known features are never supported
  }
}

}  // namespace

ShaderFeatureFlags DeviceCapabilities::supported_shader_features() const {
  ShaderFeatureFlags supported = ShaderFeatureFlags::None;
  // Visits each power of two up to the known mask: a mask of 0b111 tries 1, 2 and 4 and stops at
  // 8. The mask must leave the top bit clear, or the shift would reach 0 and the loop would not
  // end.
  for (std::uint32_t bit = 1; bit <= tavik_render_backend_api_types::kKnownShaderFeatureBits; bit <<= 1) {
    if (has_feature(*this, static_cast<ShaderFeatureFlags>(bit))) supported |= static_cast<ShaderFeatureFlags>(bit);
  }
  return supported;
}

bool DeviceCapabilities::supports_shader_features(
    ShaderFeatureFlags required, const std::optional<CooperativeMatrixConfig>& cooperative_matrix) const {
  // Each round drops the lowest set bit: 6 becomes 6 & 5 = 4, then 4 & 3 = 0. An empty requirement
  // skips the loop and is supported.
  for (std::uint32_t remaining = std::to_underlying(required); remaining != 0; remaining &= remaining - 1) {
    // Isolates the lowest set bit through two's complement negation, so 6 gives 2.
    const auto flag = static_cast<ShaderFeatureFlags>(remaining & (~remaining + 1));
    if (!has_feature(*this, flag)) return false;
  }
  // A configuration is compared only when the feature itself is required. Without one, the loop
  // above has already made sure that the device lists at least one configuration.
  if (contains_all(required, ShaderFeatureFlags::CooperativeMatrix) && cooperative_matrix) {
    return std::ranges::find(supported_cooperative_matrix_configs, *cooperative_matrix) !=
           supported_cooperative_matrix_configs.end();
  }
  return true;
}

void to_json(nlohmann::ordered_json& json, const CooperativeMatrixConfig& config) {
  json = nlohmann::ordered_json::object();
  json["m"] = config.m;
  json["n"] = config.n;
  json["k"] = config.k;
  json["a_type"] = kComponentTypeNames.at(std::to_underlying(config.a_type));
  json["b_type"] = kComponentTypeNames.at(std::to_underlying(config.b_type));
  json["c_type"] = kComponentTypeNames.at(std::to_underlying(config.c_type));
  json["result_type"] = kComponentTypeNames.at(std::to_underlying(config.result_type));
  json["scope"] = config.scope == CooperativeMatrixScope::Subgroup ? "Subgroup" : "Workgroup";
}

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output.
void to_json(nlohmann::ordered_json& json, const DeviceCapabilities& caps) {
  json = nlohmann::ordered_json::object();
  json["wave_lane_count_min"] = caps.wave_lane_count_min;
  json["wave_lane_count_max"] = caps.wave_lane_count_max;
  json["supports_pixel_shader_barycentrics"] = caps.supports_pixel_shader_barycentrics;
  json["supports_pipeline_ray_tracing"] = caps.supports_pipeline_ray_tracing;
  json["supports_inline_ray_tracing"] = caps.supports_inline_ray_tracing;
  json["supports_pipeline_opacity_micromaps"] = caps.supports_pipeline_opacity_micromaps;
  json["supports_inline_opacity_micromaps"] = caps.supports_inline_opacity_micromaps;
  json["supports_cluster_acceleration_structures"] = caps.supports_cluster_acceleration_structures;
  // An unset value is written as null, which keeps it distinct from a value the device did report.
  json["supports_partitioned_acceleration_structures"] =
      caps.supports_partitioned_acceleration_structures
          ? nlohmann::ordered_json(*caps.supports_partitioned_acceleration_structures)
          : nlohmann::ordered_json(nullptr);
  json["supports_shader_execution_reordering"] = caps.supports_shader_execution_reordering;
  json["supports_work_graphs"] = caps.supports_work_graphs;
  json["supports_mesh_shading"] = caps.supports_mesh_shading;
  json["supports_conservative_rasterization"] = caps.supports_conservative_rasterization;
  json["supports_host_acceleration_structures_builds"] = caps.supports_host_acceleration_structures_builds;
  json["supports_shader_float_16"] = caps.supports_shader_float_16;
  json["supports_shader_int_8"] = caps.supports_shader_int_8;
  json["supports_shader_int_16"] = caps.supports_shader_int_16;
  json["supports_shader_int_64"] = caps.supports_shader_int_64;
  json["supports_shader_subgroup_extended_types"] = caps.supports_shader_subgroup_extended_types;
  json["supports_image_atomic_int_64"] = caps.supports_image_atomic_int_64;
  json["supports_cooperative_vector"] = caps.supports_cooperative_vector;
  // Created before the loop so that a device without configurations still writes an empty array
  // and not a missing key.
  json["supported_cooperative_matrix_configs"] = nlohmann::ordered_json::array();
  for (const CooperativeMatrixConfig& config : caps.supported_cooperative_matrix_configs) {
    json["supported_cooperative_matrix_configs"].push_back(config);
  }
  json["supports_dp4a"] = caps.supports_dp4a;
  json["total_dedicated_vram"] = caps.total_dedicated_vram;
}

}  // namespace tavik_render_backend_api
