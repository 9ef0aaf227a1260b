#pragma once
// Which rendering features the GPU of a run offered, as the run record carries
// them under "device_capabilities". A record of its own, filled from the
// render back end's capability record when a run ends; the back end's further
// fields (cluster and partitioned acceleration structures, cooperative-matrix
// shapes, packed dot products) stay out of it. A plain value.

#include <orsane_highscore_api/record_json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orsane_highscore_api {

// No level below 6.6 and none for 6.7.
enum class ShaderModel : std::uint8_t { Sm66, Sm68, Sm69, Sm610 };
std::string_view shader_model_name(ShaderModel model);

struct DeviceCapabilities {
  std::uint64_t wave_lane_count_min = 0;
  std::uint64_t wave_lane_count_max = 0;
  bool supports_pixel_shader_barycentrics = false;
  bool supports_pipeline_ray_tracing = false;
  bool supports_inline_ray_tracing = false;
  std::optional<bool> supports_opacity_micromaps;  // absent: not reported
  bool supports_pipeline_opacity_micromaps = false;
  bool supports_inline_opacity_micromaps = false;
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
  std::optional<ShaderModel> shader_model;
  std::optional<std::uint64_t> total_dedicated_vram;  // in the producer's unit, stored unchanged

  std::string to_json() const;
  static std::expected<DeviceCapabilities, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const DeviceCapabilities&, const DeviceCapabilities&) = default;
};

// Descriptions for the record codec.
namespace record_json {

template <>
struct EnumTraits<ShaderModel> {
  static constexpr std::array<EnumName<ShaderModel>, 4> names{{{ShaderModel::Sm66, "Sm66"},
                                                               {ShaderModel::Sm68, "Sm68"},
                                                               {ShaderModel::Sm69, "Sm69"},
                                                               {ShaderModel::Sm610, "Sm610"}}};
};

// Four flags read as false when missing; the last three fields may be cut off
// the end of the positional form.
template <>
struct RecordTraits<DeviceCapabilities> {
  using T = DeviceCapabilities;
  static constexpr std::string_view name = "DeviceCapabilities";
  static constexpr auto fields = std::make_tuple(
      field("wave_lane_count_min", &T::wave_lane_count_min), field("wave_lane_count_max", &T::wave_lane_count_max),
      field("supports_pixel_shader_barycentrics", &T::supports_pixel_shader_barycentrics),
      field("supports_pipeline_ray_tracing", &T::supports_pipeline_ray_tracing),
      field("supports_inline_ray_tracing", &T::supports_inline_ray_tracing),
      field("supports_opacity_micromaps", &T::supports_opacity_micromaps),
      field("supports_pipeline_opacity_micromaps", &T::supports_pipeline_opacity_micromaps).or_default(),
      field("supports_inline_opacity_micromaps", &T::supports_inline_opacity_micromaps).or_default(),
      field("supports_shader_execution_reordering", &T::supports_shader_execution_reordering).or_default(),
      field("supports_work_graphs", &T::supports_work_graphs),
      field("supports_mesh_shading", &T::supports_mesh_shading),
      field("supports_conservative_rasterization", &T::supports_conservative_rasterization),
      field("supports_host_acceleration_structures_builds", &T::supports_host_acceleration_structures_builds),
      field("supports_shader_float_16", &T::supports_shader_float_16),
      field("supports_shader_int_8", &T::supports_shader_int_8),
      field("supports_shader_int_16", &T::supports_shader_int_16),
      field("supports_shader_int_64", &T::supports_shader_int_64),
      field("supports_shader_subgroup_extended_types", &T::supports_shader_subgroup_extended_types),
      field("supports_image_atomic_int_64", &T::supports_image_atomic_int_64),
      field("supports_cooperative_vector", &T::supports_cooperative_vector).or_default(),
      field("shader_model", &T::shader_model).or_default(),
      field("total_dedicated_vram", &T::total_dedicated_vram).or_default());
};

}  // namespace record_json
}  // namespace orsane_highscore_api
