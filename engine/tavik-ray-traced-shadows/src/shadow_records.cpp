/*
 * Derives the traced extent from the output extent, then every size and constant record of the
 * later passes from that pair. shadow_extents comes first: it refuses empty traced extents, and
 * the other functions rely on that when they divide.
 */
#include "tavik_ray_traced_shadows/shadow_records.hpp"

namespace tavik_ray_traced_shadows {

namespace {

// Rounds up without forming value + divisor - 1, which could overflow near the top of the range.
// 65 over 8 gives 8 + 1 = 9, 64 gives 8, and 0 gives 0.
constexpr std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

}  // namespace

Extent ShadowExtents::hit_texture_extent() const { return {ceil_div(traced[0], 8), ceil_div(traced[1], 4)}; }

// Starting from a size_t makes the whole product size_t wide. A 1920 x 1080 traced extent needs 4
// * 240 * 135 = 129600 bytes.
std::size_t ShadowExtents::tile_meta_data_bytes() const {
  return std::size_t{4} * ceil_div(traced[0], 8) * ceil_div(traced[1], 8);
}

Dispatch ShadowExtents::traced_dispatch() const { return {ceil_div(traced[0], 8), ceil_div(traced[1], 8), 1}; }

Dispatch ShadowExtents::output_dispatch() const { return {ceil_div(output[0], 8), ceil_div(output[1], 8), 1}; }

std::optional<ShadowExtents> shadow_extents(Extent output, bool half_resolution) {
  const std::uint32_t shift = half_resolution ? 1 : 0;
  // The shift drops an odd last pixel: 1921 wide traces at 960.
  const Extent traced{output[0] >> shift, output[1] >> shift};
  if (traced[0] == 0 || traced[1] == 0) return std::nullopt;
  // Width alone sets the factor, by whole division: 1921 / 960 is 2, while a width of 3 traces one
  // pixel and gives 3.
  return ShadowExtents{.output = output, .shift = shift, .traced = traced, .downscale = output[0] / traced[0]};
}

ShadowTileClassificationConstants shadow_tile_classification_constants(const ShadowExtents& extents,
                                                                       const ShadowTileClassificationInputs& inputs) {
  // Neither side can be zero for extents made by shadow_extents, so the results stay finite.
  const auto inverse = [](Extent extent) {
    return std::array<float, 2>{1.0F / static_cast<float>(extent[0]), 1.0F / static_cast<float>(extent[1])};
  };
  return ShadowTileClassificationConstants{.camera_position = inputs.camera_position,
                                           .first_frame = inputs.first_frame ? 1u : 0u,
                                           .traced = extents.traced,
                                           .inverse_traced = inverse(extents.traced),
                                           .inverse_first_matrix = inputs.inverse_first_matrix,
                                           .reprojection = inputs.reprojection,
                                           .inverse_second_matrix = inputs.inverse_second_matrix,
                                           .downscale = extents.downscale,
                                           .frame_value = inputs.frame_value,
                                           .inverse_output = inverse(extents.output)};
}

std::array<ShadowFilterConstants, 3> shadow_filter_constants(const ShadowExtents& extents,
                                                             const glm::mat4& inverse_first_matrix,
                                                             std::uint32_t frame_value) {
  // Despite its name this is a flag, 1 only when tracing ran at full resolution.
  const std::uint32_t upscaled_full = extents.shift == 0 ? 1 : 0;
  auto pass = [&](Extent input, Extent output, std::uint32_t full_resolution) {
    return ShadowFilterConstants{.inverse_first_matrix = inverse_first_matrix,
                                 .input = input,
                                 .output = output,
                                 .full = extents.output,
                                 .one = 1.0F,
                                 .full_resolution = full_resolution,
                                 .frame_value = frame_value};
  };
  // For a 1920 x 1080 output at half resolution, the passes go 960 x 540 to 960 x 540 with flag 1,
  // 960 x 540 to 1920 x 1080 with flag 0, then 1920 x 1080 to itself with flag 0.
  return {pass(extents.traced, extents.traced, 1), pass(extents.traced, extents.output, upscaled_full),
          pass(extents.output, extents.output, upscaled_full)};
}

}  // namespace tavik_ray_traced_shadows
