#pragma once
// `RasterShadows`: the sun's shadow as four cascaded depth maps whose bounds
// come from the depth actually visible on screen (sample-distribution shadow
// maps). Three compute passes reduce the frame's depth into a bounds buffer and
// turn it into the cascades' light matrices on the GPU, so nothing travels back
// to the CPU; the casters are then drawn with indexed indirect draws into the
// four maps, and `resolve_shadows` turns the maps into one screen-space shadow
// term. The hybrid frame renderer owns one `RasterShadows`.
//
// Render thread only. Every frame clears or redraws each of the four maps
// before anything reads them, so no content carries over between frames.
// Calling without caster draws stops the program: the caller must have the
// world's geometry built for indirect drawing first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik_camera/camera.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_rasterization/raster_pass_inputs.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_shadow_mapping {

using tavik_gpu_shared::resolutions::Resolution;

inline constexpr std::uint32_t kCascadeCount = 4;
// The receiver mask: three 64 × 64 grids of words, one per near cascade.
inline constexpr std::uint32_t kReceiverMaskWords = 12'288;
inline constexpr std::uint32_t kReceiverMaskClearValue = 0x3F800000;  // 1.0f
inline constexpr std::uint64_t kCascadeDataSize = 304;
inline constexpr std::uint32_t kBoundsWords = 20;

inline constexpr std::string_view kReduceMinMaxPipeline = "sdsm-reduce-minmax";
inline constexpr std::string_view kReducePipeline = "sdsm-reduce";
inline constexpr std::string_view kBuildCascadesPipeline = "sdsm-build-cascades";
inline constexpr std::string_view kComputeClearPipeline = "compute-clear";
inline constexpr std::string_view kReceiverMaskPipeline = "shadow-receiver-mask";
inline constexpr std::string_view kOpaqueShadowsPipeline = "opaque-shadows-indirect";
inline constexpr std::string_view kAlphaTestedShadowsPipeline = "alpha-tested-shadows-indirect";
inline constexpr std::string_view kUnculledShadowsPipeline = "opaque-shadows-unculled";
inline constexpr std::string_view kResolvePipeline = "resolve-shadows-ps";
inline constexpr std::string_view kUpsamplePipeline = "upsample-shadows-ps";

inline constexpr std::string_view kReduceMinMaxPass = "SDSM Reduce MinMax Z";
inline constexpr std::string_view kReducePass = "SDSM Reduce Cascade Bounds";
inline constexpr std::string_view kBuildCascadesPass = "SDSM Build Cascades";
inline constexpr std::string_view kClearReceiverMaskPass = "Clear Shadow Receiver Mask";
inline constexpr std::string_view kBuildReceiverMaskPass = "Build Shadow Receiver Mask";
inline constexpr std::string_view kRasterPass = "Shadow Map Raster Opaque Pass (indirect)";
// A cascade whose four buckets are all empty.
inline constexpr std::string_view kClearDepthPass = "Clear shadow map depth";
inline constexpr std::string_view kResolvePass = "Resolve Shadows";
inline constexpr std::string_view kUpsamplePass = "Upsample Shadows";
// The maps of a frame without instances, cascade 0 first.
inline constexpr std::array<std::string_view, 4> kClearCascadePasses{
    "Clear shadow map cascade 0", "Clear shadow map cascade 1", "Clear shadow map cascade 2",
    "Clear shadow map cascade 3"};

inline constexpr std::string_view kBoundsBufferName = "SDSM bounds buffer";
inline constexpr std::string_view kCascadeDataName = "Cascade GPU Data (SDSM)";
inline constexpr std::string_view kReceiverMaskName = "Shadow Receiver Mask";
inline constexpr std::string_view kResultName = "Shadow Result Texture";
inline constexpr std::string_view kHalfResultName = "Shadow Result Texture (resolve res)";

// Every pipeline the component dispatches, for the workload-bucket tables.
inline constexpr std::array<std::string_view, 17> kPipelineNames{kReduceMinMaxPipeline,
                                                                 kReducePipeline,
                                                                 kBuildCascadesPipeline,
                                                                 kComputeClearPipeline,
                                                                 kReceiverMaskPipeline,
                                                                 kOpaqueShadowsPipeline,
                                                                 kAlphaTestedShadowsPipeline,
                                                                 kUnculledShadowsPipeline,
                                                                 kResolvePipeline,
                                                                 kUpsamplePipeline,
                                                                 "shadow-multi-clear",
                                                                 "shadow-cull-instances",
                                                                 "shadow-build-scan-params",
                                                                 "shadow-buckets-prefix-sum-hierarchy",
                                                                 "shadow-buckets-prefix-sum",
                                                                 "shadow-build-instanced-draw-calls",
                                                                 "shadow-group-instances"};
// Every pass the component records.
inline constexpr std::array<std::string_view, 13> kPassNames{kClearDepthPass,
                                                             kReduceMinMaxPass,
                                                             kReducePass,
                                                             kBuildCascadesPass,
                                                             kClearReceiverMaskPass,
                                                             kBuildReceiverMaskPass,
                                                             kRasterPass,
                                                             kResolvePass,
                                                             kUpsamplePass,
                                                             kClearCascadePasses[0],
                                                             kClearCascadePasses[1],
                                                             kClearCascadePasses[2],
                                                             kClearCascadePasses[3]};

// The shadow casters as the raster passes draw them: indices into `positions`
// (three f32 per vertex), `instances` (a world transform per instance, three
// rows of four f32) and `commands`, `draw_count` indexed indirect records of
// 24 bytes (a draw id, then index count, instance count, first index, vertex
// offset and first instance). The world's raster geometry fills it.
struct ShadowCasterDraws {
  tavik_render_graph::RenderGraphBuffer indices;
  tavik_render_graph::RenderGraphBuffer positions;
  tavik_render_graph::RenderGraphBuffer instances;
  tavik_render_graph::RenderGraphBuffer commands;
  std::uint32_t instance_count = 0;
  std::uint32_t draw_count = 0;
};

// Built by the caller each frame.
struct DirectionalShadowInputs {
  const tavik_render_graph::RenderGraphTexture& depth;  // the frame's reversed depth
  const tavik_camera::Camera& camera;
  const tavik_sky::SkyResources& sky;
  std::array<float, 3> scene_bounds_min{};
  std::array<float, 3> scene_bounds_max{};
};

// One frame's shadow maps, valid for the render graph that made them.
struct RasterShadowMaps {
  std::array<tavik_render_graph::RenderGraphTexture, kCascadeCount> cascade_maps;  // cascade 0 first
  tavik_render_graph::RenderGraphBuffer cascade_data;

  // Reads of the four maps, cascade 0 first, then of the cascade data.
  tavik_render_graph::PassBuilder bind_to_pass(tavik_render_graph::PassBuilder pass) const;
};

using CameraRecord = std::array<std::byte, tavik_camera::CameraGpuConstants::kSize>;

// The constant blocks, laid out as the kernels read them: 32-bit words, no gaps.
struct ReduceMinMaxConstants {
  float clip_to_view_w_scale = 0.0F;  // word 11 of the camera record: 1 / near of the reversed projection
  std::uint32_t zero = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
static_assert(sizeof(ReduceMinMaxConstants) == 16);

struct ReduceCascadeBoundsConstants {
  CameraRecord camera{};
  float clip_to_view_w_scale = 0.0F;
  float split_blend = 0.0F;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float near_plane = 0.0F;
  float max_distance = 0.0F;
  std::uint32_t cascade_count = kCascadeCount;
  std::uint32_t zero = 0;
};
static_assert(sizeof(ReduceCascadeBoundsConstants) == 560);

struct BuildCascadesConstants {
  CameraRecord camera{};
  float split_blend = 0.0F;
  float near_plane = 0.0F;
  float max_distance = 0.0F;
  Resolution near_cascade_resolution{};
  Resolution far_cascade_resolution{};
  std::array<std::uint32_t, 4> zero{};
  std::array<float, 3> scene_bounds_min{};
  std::uint32_t zero_after_min = 0;
  std::array<float, 3> scene_bounds_max{};
  std::uint32_t zero_after_max = 0;
};
static_assert(sizeof(BuildCascadesConstants) == 604);

struct ClearConstants {
  std::uint32_t word_count = 0;
  std::uint32_t value = 0;
};
static_assert(sizeof(ClearConstants) == 8);

struct ReceiverMaskConstants {
  CameraRecord camera{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
static_assert(sizeof(ReceiverMaskConstants) == 536);

struct ResolveConstants {
  std::array<float, 16> clip_to_world{};  // the camera record's sixth matrix
  std::uint32_t width = 0;                // of the depth, also when resolving at half resolution
  std::uint32_t height = 0;
  Resolution near_cascade_resolution{};
  Resolution far_cascade_resolution{};
  std::array<float, 2> resolve_params{};
  std::uint32_t resolve_option = 0;
  float clip_to_view_w_scale = 0.0F;
  std::uint32_t divisor = 1;
};
static_assert(sizeof(ResolveConstants) == 108);

struct UpsampleConstants {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t scale = 2;
  float depth_tolerance = 0.02F;  // relative
};
static_assert(sizeof(UpsampleConstants) == 16);

class RasterShadows {
 public:
  // Takes four consecutive persistent handles, one per cascade map. A zero
  // side of either resolution is taken as 1.
  RasterShadows(tavik_render_graph::RenderGraphPersistentStore& store, Resolution near_cascade_resolution,
                Resolution far_cascade_resolution);

  // Records one frame's bounds, cascades and maps: each cascade draws the
  // casters the shadow culling keeps for it through indirect draws from the
  // world's monolith index buffer (the opaque and the cut-out stage), or is
  // cleared when none is kept; with zero instances the four maps are only
  // cleared. `permutation_select` picks the
  // casters' raster permutations (slot N uses N, else both use 1). Stops the
  // program with "Indirect rasterization bindings must exist" without them.
  RasterShadowMaps render_directional_light_shadows_indirect(tavik_render_graph::RenderGraph& graph,
                                                             const tavik_shader_database::ShaderPipelineSource& shaders,
                                                             const tavik_rasterization::RasterPassInputs& passes,
                                                             const DirectionalShadowInputs& inputs,
                                                             bool permutation_select) const;

  // The same bounds and cascades with caster draws built elsewhere, drawn
  // unculled into every map; for callers that do not hand over the world's
  // bindings yet. Stops the program with "Indirect rasterization bindings
  // must exist" without `casters`.
  RasterShadowMaps render_directional_light_shadows_indirect(tavik_render_graph::RenderGraph& graph,
                                                             const tavik_shader_database::ShaderPipelineSource& shaders,
                                                             const std::optional<ShadowCasterDraws>& casters,
                                                             const DirectionalShadowInputs& inputs) const;

  // The sun's shadow term per depth texel ("Shadow Result Texture", R16Unorm,
  // 1 lit, 0 shadowed) at the depth's size. `gbuffer_input` holds world-space
  // normals (xyz) the lookup is offset along. With `half_resolution` the
  // term is resolved at half size and upsampled guided by the depth.
  tavik_render_graph::RenderGraphTexture resolve_shadows(tavik_render_graph::RenderGraph& graph,
                                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                                         const RasterShadowMaps& maps,
                                                         const DirectionalShadowInputs& inputs,
                                                         const tavik_render_graph::RenderGraphTexture& gbuffer_input,
                                                         bool half_resolution) const;

  std::array<tavik_render_graph::RenderGraphPersistentHandle, kCascadeCount> cascade_maps;
  Resolution near_cascade_resolution;
  Resolution far_cascade_resolution;
  // The farthest shadowed view distance, then the blend of logarithmic (1) and
  // even (0) cascade splits.
  std::array<float, 2> cascade_params{1000.0F, 0.5F};
  // The depth bias and the normal offset of the lookup, in texels of the cascade.
  std::array<float, 2> resolve_params{2.0F, 3.8F};
  std::uint8_t resolve_option = 0;
  // The material model of the world's records (0 layered, 1 diffuse-specular),
  // by which the cut-out casters read their alpha.
  std::uint32_t cutout_material_model = 0;

 private:
  // What every frame records before the casters: the bounds, the cascades'
  // data and light matrices, and this frame's four maps.
  struct FrameCascades {
    CameraRecord camera;
    std::optional<tavik_render_graph::RenderGraphBuffer> cascade_data;
    std::array<std::optional<tavik_render_graph::RenderGraphBuffer>, kCascadeCount> world_to_clip;
    std::vector<tavik_render_graph::RenderGraphTexture> maps;

    RasterShadowMaps result() &&;
  };
  FrameCascades record_cascades(tavik_render_graph::RenderGraph& graph,
                                const tavik_shader_database::ShaderPipelineSource& shaders,
                                const DirectionalShadowInputs& inputs) const;
};

// The two receiver-mask passes; returns "Shadow Receiver Mask", in which each
// word of a near cascade's 64 × 64 grid holds the smallest shadow-map depth of
// the receivers seen in its cell (1.0 where none is).
tavik_render_graph::RenderGraphBuffer build_shadow_receiver_mask(
    tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const tavik_render_graph::RenderGraphTexture& depth, const CameraRecord& camera,
    const tavik_render_graph::RenderGraphBuffer& cascade_data);

}  // namespace tavik_shadow_mapping
