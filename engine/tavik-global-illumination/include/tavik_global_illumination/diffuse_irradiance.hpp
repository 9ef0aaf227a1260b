#pragma once
// `GlobalIlluminationSystem`: the diffuse indirect lighting of the hybrid
// frame renderer. Once per frame `diffuse_irradiance` records a fixed chain
// of passes into the frame's graph: diffuse rays traced at a reduced extent
// against the scene (inline ray queries or ray-tracing pipelines), their
// candidates merged by temporal and spatial ReSTIR, validated by tracing each
// reservoir's sample again (a sample something now stands in front of, or
// whose surface is gone, drops the reservoir and ends the surface's history),
// patched (a dropped reservoir and its neighbours restart from this frame's
// candidate) and resolved, temporally accumulated and spatially filtered at
// the full extent, and an optional debug view. It returns one full-extent
// `R16g16b16a16Sfloat` texture of irradiance.
//
// The kernels find every binding by position: absent inputs (a cache, the
// NRC, the unused light structure, a previous texture) keep their places with
// empty slots. The system keeps only nine persistent handles; the history
// textures live in the graph's persistent store. Render thread only; the
// toggles are read once per frame, each under its own lock.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_radiance_cache/radiance_cache.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_global_illumination {

// Slots of the standalone neural radiance cache's inference bindings; a frame
// without the cache binds as many empty ones.
inline constexpr std::size_t kNrcBindingSlots = 18;
inline constexpr std::size_t kLightCdfBindingSlots = 6;
inline constexpr std::size_t kLightBvhBindingSlots = 5;
// Pixels per thread group of every compute pass, each direction.
inline constexpr std::uint32_t kDiffuseGroupSize = 8;

// 16 f32, column after column, as the camera record holds them.
using Matrix = std::array<float, 16>;

// The camera of the frame after its update: this frame's jittered matrices,
// last frame's `clip_to_world`, and the position in world space.
struct DiffuseView {
  Matrix clip_to_world{};
  Matrix previous_clip_to_world{};
  Matrix clip_to_view{};
  Matrix world_to_view{};
  Float3 position{};
};

// The constant records, little-endian and packed in field order.
#pragma pack(push, 1)
struct PrepareDiffuseRaysConstants {
  std::uint32_t trace_width, trace_height, frame_index, validation_flag;
  Matrix previous_clip_to_world, clip_to_world;
  std::uint32_t width, height, scale_factor, zero;
};
struct TraceDiffuseRaysConstants {
  std::uint32_t trace_width, trace_height, seed, validation_flag;
  float indirect_light_multiplier, one;
  std::uint32_t quality;
  Float3 camera_position;
};
struct ResolveDiffuseRaysConstants {
  std::uint32_t trace_width, trace_height, frame_index, validation_flag, width, height, scale_factor;
};
struct DiffuseRestirTemporalConstants {
  std::uint32_t trace_width, trace_height, seed;
  float ratio;
  Matrix clip_to_view, world_to_view, clip_to_world, previous_clip_to_world;
  std::array<float, 2> jitter;
  std::array<std::uint32_t, 2> zero;
};
// The spatial passes carry the trace extent, the ReSTIR resolve the full one.
struct DiffuseRestirPassConstants {
  std::uint32_t width, height, seed;
  float ratio;
  Matrix world_to_view, clip_to_world;
};
struct ValidateRestirConstants {
  std::uint32_t trace_width, trace_height, zero;
  float ratio;
  Matrix clip_to_world;
  Float3 camera_position;
  float max_visibility_distance;
};
struct PatchRestirConstants {
  std::uint32_t trace_width, trace_height, seed;
  float ratio;
  Matrix clip_to_world;
};
struct DiffuseFilterConstants {
  std::uint32_t width, height, seed;
};
struct DiffuseGiTemporalConstants {
  std::uint32_t width, height;
  float ratio;
  std::uint32_t history_valid;
};
struct GiDebugConstants {
  std::uint32_t width, height, accumulation_enabled, accumulation_count, debug_type, debug_mode;
  float ratio, brightness;
  Matrix clip_to_world;
};
#pragma pack(pop)
static_assert(sizeof(PrepareDiffuseRaysConstants) == 160);
static_assert(sizeof(TraceDiffuseRaysConstants) == 40);
static_assert(sizeof(ResolveDiffuseRaysConstants) == 28);
static_assert(sizeof(DiffuseRestirTemporalConstants) == 288);
static_assert(sizeof(DiffuseRestirPassConstants) == 144);
static_assert(sizeof(ValidateRestirConstants) == 96);
static_assert(sizeof(PatchRestirConstants) == 80);
static_assert(sizeof(DiffuseFilterConstants) == 12);
static_assert(sizeof(DiffuseGiTemporalConstants) == 16);
static_assert(sizeof(GiDebugConstants) == 96);

// What the passes take from the scene; the clipmap update and its views take
// the same record. Each binder appends its own slots.
struct GiSceneInputs {
  using Binder = std::function<rg::PassBuilder(rg::PassBuilder)>;
  Binder geometry_bindings;
  bool cluster_world = false;  // the geometry is the cluster world: the kernels' MeshletRendering form
  Binder light_sampling;       // the light CDF's 6 slots, or the light BVH's 5
  bool light_bvh = false;
  Binder mesh_bindings;
  Binder scene_bindings;
  // The virtual-texturing set (kVirtualTextureBindingWords) the rays read
  // virtual maps through; absent, they read them as white.
  Binder virtual_textures{};
  // The model of every record in the scene slot's material buffer (the
  // engine's material-model value), which the ray kernels read a hit's albedo
  // and emission from; pushed as the diffuse trace's one push-constant word.
  std::uint32_t material_model = kGiNoMaterialModel;
  const rg::MutRenderGraphHandle* tlas = nullptr;
  Binder sky;
  // "Shading Normal Buffer", "Geometric Normal Buffer", the depth (which
  // defines the full extent), last frame's depth (absent on the first frame
  // and after a resize) and the "Reprojection helper texture".
  const rg::RenderGraphTexture* shading_normals = nullptr;
  const rg::RenderGraphTexture* geometric_normals = nullptr;
  const rg::RenderGraphTexture* view_texture = nullptr;
  const rg::RenderGraphTexture* previous_view_texture = nullptr;
  const rg::RenderGraphTexture* reprojection_helper = nullptr;

  ClipmapSceneInputs clipmap_inputs() const;
};

// What the standalone NRC's injection gets once the diffuse rays are traced:
// the per-ray "Diffuse Ray and results buffer" (16 bytes a ray, radiance rgb
// first), which the resolve reads, the ray count w × h and the trace extent.
struct NrcRayInjection {
  rg::RenderGraph* graph = nullptr;
  const tavik_shader_database::ShaderPipelineSource* pipelines = nullptr;
  const rg::RenderGraphBuffer* rays = nullptr;
  std::uint32_t ray_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The frame's inputs from the renderer; every pointer is borrowed for the
// call. The caches and the NRC are optional: the renderer fills those its
// backing-cache setting asks for.
struct DiffuseIrradianceInputs {
  const GiSceneInputs* scene = nullptr;
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  DiffuseView view;
  const ClipmapCacheResources* clipmap_cache = nullptr;
  const tavik_radiance_cache::HashGridCache* hash_grid_cache = nullptr;
  // Binds the standalone NRC's inference buffers (18 slots); empty: no NRC.
  GiSceneInputs::Binder nrc;
  // Recorded after "Trace Diffuse Rays" and before "Trace Diffuse NEE Rays"
  // when `nrc` is given: the cache's answers for the rays' queries.
  std::function<void(const NrcRayInjection&)> nrc_injection{};
  std::array<float, 2> jitter{};  // pixels; zero when the frame is not jittered
  std::uint32_t frame_index = 0;
  tavik_render_backend_api_types::ShaderFeatureFlags shader_features{};
};

// The nine persistent handles, in the order the system takes them from the store.
struct GiPersistentHandles {
  rg::RenderGraphPersistentHandle temporal_reservoirs_a;
  rg::RenderGraphPersistentHandle temporal_reservoirs_b;
  rg::RenderGraphPersistentHandle temporal_output;
  rg::RenderGraphPersistentHandle output_irradiance;
  rg::RenderGraphPersistentHandle diffuse_irradiance;
  rg::RenderGraphPersistentHandle moments;
  rg::RenderGraphPersistentHandle resolve_validity_output;
  rg::RenderGraphPersistentHandle hit_normal_output;
  rg::RenderGraphPersistentHandle output_irradiance_trace;
};

// `std::nullopt` when the device traces neither inline nor by pipeline.
using DiffuseIrradianceResult = std::expected<std::optional<rg::RenderGraphTexture>, std::string>;

class GlobalIlluminationSystem {
 public:
  // Takes nine consecutive persistent handles.
  explicit GlobalIlluminationSystem(rg::RenderGraphPersistentStore& store);

  // Records the frame's passes and returns the irradiance texture. A trace
  // extent of zero width or height is the resolution ratio's error, returned
  // before anything is added to the graph. A device that traces neither way
  // gets no pass and no texture; the first such frame logs a warning.
  DiffuseIrradianceResult diffuse_irradiance(const tavik_render_backend_api::Device& device, rg::RenderGraph& graph,
                                             const tavik_shader_database::ShaderPipelineSource& pipelines,
                                             const DiffuseIrradianceInputs& inputs);

  // The body of the "GI debug Settings" window, drawn into the current ImGui
  // window: edits the GI debug toggles and the caller's accumulation count.
  // Called once per frame while the window is open.
  static void draw_debug_ui(std::uint32_t& accumulation_count);

  GiPersistentHandles handles;

 private:
  bool warned_untraceable_ = false;
  bool warned_debug_format_ = false;
};

// Every pass the diffuse GI frame records and every kernel it dispatches, so
// that the workload-bucket tables of the program can be checked against them.
inline constexpr std::array<std::string_view, 14> kDiffusePassNames = {
    "Prepare Diffuse Rays",          "Trace Diffuse Rays",         "Trace Diffuse NEE Rays",
    "Resolve Diffuse Rays",          "Diffuse ReSTIR Temporal",    "Diffuse ReSTIR spatial pass 0",
    "Diffuse ReSTIR spatial pass 1", "Validate ReSTIR reservoirs", "Patch ReSTIR reservoirs",
    "Diffuse ReSTIR resolve",        "Diffuse disocclusion fix",   "Diffuse GI temporal",
    "Diffuse spatial filter",        "Diffuse GI debug",
};

inline constexpr std::array<std::string_view, 18> kDiffusePipelineNames = {
    "prepare-diffuse-rays",
    "trace-diffuse-rays",
    "trace-diffuse-rays-pipeline",
    "trace-diffuse-rays-lightbvh",
    "trace-diffuse-rays-pipeline-lightbvh",
    "trace-diffuse-nee-rays",
    "trace-diffuse-nee-rays-pipeline",
    "resolve-diffuse-rays",
    "diffuse-restir-temporal",
    "diffuse-restir-spatial",
    "trace-spatial-validation-rays-inline",
    "trace-spatial-validation-rays-pipeline",
    "diffuse-restir-patch-reservoir",
    "diffuse-restir-resolve",
    "diffuse-disocclusion-fix",
    "diffuse-temporal",
    "diffuse-spatial-filter",
    "diffuse-gi-debug",
};

}  // namespace tavik_global_illumination
