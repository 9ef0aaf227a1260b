#pragma once
// The CPU side of the shadow pass: the traced extent and its downscale
// factor, the sizes of the pass's graph resources and dispatches, and the
// constant records the kernels read, laid out exactly as the GPU reads them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tavik_ray_traced_shadows {

inline constexpr std::string_view kLogTarget = "tavik_ray_traced_shadows";

inline constexpr std::string_view kTracePassName = "Trace Shadow Rays";
inline constexpr std::string_view kTileClassificationPassName = "Shadow Tile Classification";
inline constexpr std::array<std::string_view, 3> kFilterPassNames{"Shadow Filter Pass 0", "Shadow Filter Pass 1",
                                                                  "Shadow Filter Pass 2"};
inline constexpr std::string_view kHardShadowsResolvePassName = "Hard Shadows Resolve";

inline constexpr std::string_view kInlineTracePipeline = "shadow-raytrace-inline";
inline constexpr std::string_view kRayTracingPipeline = "shadow-ray-tracing-pipeline";
// Every pipeline the component dispatches, for the workload-bucket tables.
inline constexpr std::array<std::string_view, 7> kPipelineNames{
    kInlineTracePipeline,   kRayTracingPipeline,    "shadow_tile_classification", "shadow_filter_pass_0",
    "shadow_filter_pass_1", "shadow_filter_pass_2", "hard_shadows_resolve"};

// The shader binding table's groups: ray generation, then miss and hit lists.
inline constexpr std::uint32_t kSbtRayGenerationGroup = 0;
inline constexpr std::array<std::uint32_t, 1> kSbtMissGroups{1};
inline constexpr std::array<std::uint32_t, 1> kSbtHitGroups{2};

using Dispatch = std::array<std::uint32_t, 3>;
using Extent = std::array<std::uint32_t, 2>;

// The output extent (W, H), the half-resolution shift s, the traced extent
// (W >> s, H >> s) and the downscale factor F = W / traced width.
struct ShadowExtents {
  Extent output{};
  std::uint32_t shift = 0;
  Extent traced{};
  std::uint32_t downscale = 1;

  // One 32-bit texel of the hit mask per 8 x 4 traced pixels.
  Extent hit_texture_extent() const;
  // One u32 per 8 x 8 traced tile.
  std::size_t tile_meta_data_bytes() const;
  // The trace, tile classification and first filter pass: 8 x 8 traced pixels per group.
  Dispatch traced_dispatch() const;
  // The last two filter passes and the hard-shadows resolve: 8 x 8 output pixels per group.
  Dispatch output_dispatch() const;
};

// Nothing when the traced extent has no pixel (an output one pixel wide or
// high at half resolution), where the downscale factor would divide by zero;
// the frame then shows the scene unshadowed.
std::optional<ShadowExtents> shadow_extents(Extent output, bool half_resolution);

inline constexpr std::uint32_t kNoMaterialModel = 0xFFFFFFFFu;

struct ShadowTraceConstants {
  std::array<std::byte, 528> camera_constants{};  // CameraGpuConstants::to_bytes
  std::uint32_t hard_shadows = 0;
  std::uint32_t force_opaque_rays = 0;
  std::uint32_t max_any_hit_invocations = 0;
  std::uint32_t downscale = 1;
  float tuning_a = 0.0F;
  float tuning_b = 0.0F;
  std::uint32_t frame_value = 0;
  std::uint32_t hit_texture_rows = 0;  // ceil(traced height / 4)
  Extent output{};
  // The model of the scene's material records, which cut-out hits are tested
  // against: its value, or kNoMaterialModel, where such hits block.
  std::uint32_t material_model = kNoMaterialModel;
};
static_assert(sizeof(ShadowTraceConstants) == 572);

struct ShadowTileClassificationConstants {
  glm::vec3 camera_position{0.0F};
  std::uint32_t first_frame = 0;  // 1 when the single-filtered history is new this frame
  Extent traced{};
  std::array<float, 2> inverse_traced{};
  glm::mat4 inverse_first_matrix{1.0F};
  glm::mat4 reprojection{1.0F};
  glm::mat4 inverse_second_matrix{1.0F};
  std::uint32_t downscale = 1;
  std::uint32_t frame_value = 0;
  std::array<float, 2> inverse_output{};
};
static_assert(sizeof(ShadowTileClassificationConstants) == 240);

struct ShadowFilterConstants {
  glm::mat4 inverse_first_matrix{1.0F};
  Extent input{};
  Extent output{};
  Extent full{};
  float one = 1.0F;
  std::uint32_t full_resolution = 0;
  std::uint32_t frame_value = 0;
};
static_assert(sizeof(ShadowFilterConstants) == 100);

// The camera's inverse matrices and the caller's reprojection; the first-frame
// flag is set when the single-filtered history is new this frame.
struct ShadowTileClassificationInputs {
  glm::vec3 camera_position{0.0F};
  bool first_frame = true;
  glm::mat4 inverse_first_matrix{1.0F};
  glm::mat4 reprojection{1.0F};
  glm::mat4 inverse_second_matrix{1.0F};
  std::uint32_t frame_value = 0;
};

ShadowTileClassificationConstants shadow_tile_classification_constants(const ShadowExtents& extents,
                                                                       const ShadowTileClassificationInputs& inputs);

// The three filter passes in order: the first at the traced extent, the second
// up to the output extent, the third at the output extent.
std::array<ShadowFilterConstants, 3> shadow_filter_constants(const ShadowExtents& extents,
                                                             const glm::mat4& inverse_first_matrix,
                                                             std::uint32_t frame_value);

}  // namespace tavik_ray_traced_shadows
