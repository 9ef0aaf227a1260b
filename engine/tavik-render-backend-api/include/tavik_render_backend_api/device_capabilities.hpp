#pragma once
// The capability record of an opened device: wave sizes, one flag per optional
// feature, partition limits, cooperative-matrix shapes and dedicated video
// memory. The back end fills it once at device creation; renderers and the
// shader database read it before using an optional feature. A plain value; its
// JSON form keeps the field order below.

#include <tavik_render_backend_api_types/shader_features.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik_render_backend_api {

using tavik_render_backend_api_types::ShaderFeatureFlags;

enum class CooperativeMatrixComponentType : std::uint8_t {
  Sint8,
  Uint8,
  Sint16,
  Uint16,
  Sint32,
  Uint32,
  Float16,
  Float32
};
enum class CooperativeMatrixScope : std::uint8_t { Subgroup, Workgroup };

// Matrices M×K (a), K×N (b) and M×N (c and result).
struct CooperativeMatrixConfig {
  std::uint32_t m = 0;
  std::uint32_t n = 0;
  std::uint32_t k = 0;
  CooperativeMatrixComponentType a_type = CooperativeMatrixComponentType::Float16;
  CooperativeMatrixComponentType b_type = CooperativeMatrixComponentType::Float16;
  CooperativeMatrixComponentType c_type = CooperativeMatrixComponentType::Float32;
  CooperativeMatrixComponentType result_type = CooperativeMatrixComponentType::Float32;
  CooperativeMatrixScope scope = CooperativeMatrixScope::Subgroup;

  friend constexpr bool operator==(const CooperativeMatrixConfig&, const CooperativeMatrixConfig&) = default;
};

struct DeviceCapabilities {
  std::uint64_t wave_lane_count_min = 0;
  std::uint64_t wave_lane_count_max = 0;
  bool supports_pixel_shader_barycentrics = false;
  bool supports_pipeline_ray_tracing = false;
  bool supports_inline_ray_tracing = false;
  bool supports_pipeline_opacity_micromaps = false;
  bool supports_inline_opacity_micromaps = false;
  bool supports_cluster_acceleration_structures = false;
  // Absent: no partitioned top levels; present: at most this many partitions.
  std::optional<std::uint32_t> supports_partitioned_acceleration_structures;
  bool supports_shader_execution_reordering = false;
  bool supports_work_graphs = false;
  bool supports_mesh_shading = false;
  bool supports_conservative_rasterization = false;
  bool supports_host_acceleration_structures_builds = false;
  bool supports_shader_float_16 = false;
  bool supports_shader_int_8 = false;
  bool supports_shader_int_16 = false;
  bool supports_shader_int_64 = false;
  bool supports_shader_subgroup_extended_types = false;
  bool supports_image_atomic_int_64 = false;
  bool supports_cooperative_vector = false;
  std::vector<CooperativeMatrixConfig> supported_cooperative_matrix_configs;
  bool supports_dp4a = false;
  std::uint64_t total_dedicated_vram = 0;
  // Most bytes one storage-buffer binding may cover (Vulkan's
  // maxStorageBufferRange); 0 when the back end states no limit. A binding
  // limit rather than a fact about the machine, so the JSON form leaves it out.
  std::uint64_t max_storage_buffer_range = 0;

  ShaderFeatureFlags supported_shader_features() const;
  // Whether every required feature is supported; with `CooperativeMatrix`
  // required and a configuration given, also whether that configuration is.
  bool supports_shader_features(ShaderFeatureFlags required,
                                const std::optional<CooperativeMatrixConfig>& cooperative_matrix = std::nullopt) const;

  friend bool operator==(const DeviceCapabilities&, const DeviceCapabilities&) = default;
};

// JSON forms (keys = field names, in declaration order; absent optionals are null).
void to_json(nlohmann::ordered_json& json, const CooperativeMatrixConfig& config);
void to_json(nlohmann::ordered_json& json, const DeviceCapabilities& capabilities);

}  // namespace tavik_render_backend_api
