#pragma once
// `RaytracedReflectionsSystem`: the specular reflections of the hybrid
// renderer's frame. The renderer creates one system and calls `render` once
// per frame while its reflections switch is on and the scene has a top-level
// acceleration structure. `render` records a fixed chain of passes into the
// frame's graph: the clear of the incoming radiance, direction generation,
// 16 × 16 binning, the reflection trace (inline ray queries or the
// ray-tracing pipeline), specular-occlusion rays, hit shading, then one
// resolve: accumulation over frames, the ReSTIR chain with its temporal and
// spatial filters, or none. Tracing runs at the resolution of the trace
// toggle; the resolves produce the full resolution.
//
// The system owns two offset tables on the device and eleven persistent
// handles of the graph's store; all history lives in that store. Render
// thread only. Toggles are read when the step that uses them is recorded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_ray_traced_reflections {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
using tavik_gpu_shared::resolutions::Resolution;
using tavik_gpu_shared::resolutions::ResolutionScale;

inline constexpr std::string_view kClearPass = "Clear Texture";
inline constexpr std::string_view kDirectionsPass = "Generate Reflection Directions";
inline constexpr std::string_view kBinningPass = "Refl Directions Binning";
inline constexpr std::string_view kTracePass = "Raytrace Reflections";
inline constexpr std::string_view kOcclusionPass = "Raytrace Specular Occlusion";
inline constexpr std::string_view kHitShadingPass = "Reflections Hit Shading";
inline constexpr std::string_view kAccumulationPass = "Reflection Resolve And Accumulate";
inline constexpr std::string_view kTemporalRestirPass = "Reflections Temporal ReSTIR";
inline constexpr std::string_view kUpscaleRestirPass = "Reflections Upscale ReSTIR";
inline constexpr std::string_view kResolveRestirPass = "Reflections Resolve ReSTIR";
inline constexpr std::string_view kTemporalFilterPass = "Reflection Temporal Filter";
inline constexpr std::string_view kSpatialFilterPass = "Reflections Spatial Filter";
inline constexpr std::array<std::string_view, 12> kPassNames = {
    kClearPass,         kDirectionsPass,    kBinningPass,        kTracePass,
    kOcclusionPass,     kHitShadingPass,    kAccumulationPass,   kTemporalRestirPass,
    kUpscaleRestirPass, kResolveRestirPass, kTemporalFilterPass, kSpatialFilterPass};

inline constexpr std::string_view kDirectionsKernel = "reflection-dir-gen";
inline constexpr std::string_view kBinningKernel = "reflection-dir-binning";
inline constexpr std::string_view kTraceInlineKernel = "reflection-ray-tracing-inline";
inline constexpr std::string_view kTracePipelineKernel = "reflection-ray-tracing-pipeline";
inline constexpr std::string_view kOcclusionInlineKernel = "reflection-specular-occlusion-inline";
inline constexpr std::string_view kOcclusionPipelineKernel = "reflection-specular-occlusion-pipeline";
inline constexpr std::string_view kHitShadingKernel = "reflection-hits-shading";
inline constexpr std::string_view kAccumulationKernel = "reflection-accumulation-pass";
inline constexpr std::string_view kTemporalRestirKernel = "reflection-temporal-restir";
inline constexpr std::string_view kUpscaleRestirKernel = "reflection-upscale-restir";
inline constexpr std::string_view kResolveRestirKernel = "reflection-resolve-restir";
inline constexpr std::string_view kTemporalFilterKernel = "reflection-temporal-filter";
inline constexpr std::string_view kSpatialFilterKernel = "reflection-spatial-filter";
inline constexpr std::array<std::string_view, 13> kPipelineNames = {
    kDirectionsKernel,        kBinningKernel,        kTraceInlineKernel,  kTracePipelineKernel,  kOcclusionInlineKernel,
    kOcclusionPipelineKernel, kHitShadingKernel,     kAccumulationKernel, kTemporalRestirKernel, kUpscaleRestirKernel,
    kResolveRestirKernel,     kTemporalFilterKernel, kSpatialFilterKernel};

inline constexpr std::string_view kSampleOffsetBufferName = "sample offset buffer";
inline constexpr std::string_view kSpatialOffsetBufferName = "Spatial Resolve Offsets Buffer";
inline constexpr std::string_view kSbtName = "Per frame Sbt";
// The layered model's conductors' reflectance at normal incidence, which hit
// shading reads after every other binding.
inline constexpr std::string_view kConductorF0BufferName = "Reflections Conductor F0";

// Adds a group of bindings to a pass; the system that owns the group gives it.
using BindingStep = std::function<rg::PassBuilder(rg::PassBuilder)>;

// The kernels find later bindings by position, so each group binds exactly
// this many slots (an absent optional group binds as many empty ones).
inline constexpr std::size_t kSceneBindingSlots = 1;
// The virtual-texturing set in words: a constants block of four, three
// buffers and 27 cache textures.
inline constexpr std::size_t kVirtualTextureWords = 34;
inline constexpr std::array<std::size_t, 2> kWorldBindingSlots = {8, 7};  // by world kind
inline constexpr std::size_t kMeshBindingSlots = 8;
// Record words, not bindings: the cache binds its constants as one block.
inline constexpr std::size_t kClipmapCacheSlots = tavik_global_illumination::kClipmapBindingSlots;
inline constexpr std::size_t kHashGridCacheSlots = 22;
// The neural radiance cache's inference buffers: nine count words, nine buffers.
inline constexpr std::size_t kNrcQuerySlots = 18;

// Bit 5 of a permutation key: the ray-tracing world's kind.
inline constexpr std::uint32_t kWorldKindBit = 32;
// Pixels per side of a binning tile and of a thread group.
inline constexpr std::uint32_t kBinSize = 16;
inline constexpr std::uint32_t kGroupSize = 8;

// The ray-tracing world's bindings: kind 0 binds 8 slots, kind 1 binds 7.
struct RtWorldBindings {
  std::uint32_t kind = 0;
  BindingStep bind_to_pass;
};

using CameraConstants = std::array<std::byte, 528>;
using CameraBlock = std::array<std::byte, 36>;

// The neural radiance cache's answers for the reflection hits, recorded
// right after hit shading: `target` is "Reflection Incoming Radiance",
// `hits` "Refl hit vbuffer - packed data", and hit shading wrote each hit's
// query at its pixel's vertex-id slot, row-major over width × height (the
// trace extent).
struct ReflectionNrcInjection {
  rg::RenderGraph* graph = nullptr;
  const tavik_shader_database::ShaderPipelineSource* pipelines = nullptr;
  const rg::RenderGraphTexture* target = nullptr;
  const rg::RenderGraphTexture* hits = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The standalone neural radiance cache's part in the reflections. After the
// trace, `prepare_queries` makes the cache's inference buffers of this frame
// and returns their binder (18 slots), through which hit shading writes its
// queries; right after hit shading, `inject` records the cache's answers.
// With the cache the specular-occlusion pass is not run.
struct ReflectionNrc {
  std::function<BindingStep(rg::RenderGraph&)> prepare_queries;
  std::function<void(const ReflectionNrcInjection&)> inject;
};

// What the hybrid renderer hands over for one frame; every pointer is
// borrowed for the call. Required: the sky, the acceleration structure, the
// blue noise and every texture not marked optional.
struct RaytracedReflectionsInputs {
  RtWorldBindings world_bindings;
  CameraConstants camera_constants{};
  // Passed through to the kernels unchanged, in every record that holds it.
  CameraBlock camera_record{};
  const tavik_sky::SkyResources* sky = nullptr;
  const rg::MutRenderGraphHandle* acceleration_structure = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_bindings = nullptr;  // absent: 8 empty
  BindingStep scene_bindings;
  // The model of every record in the scene bindings' material buffer: the
  // diffuse-specular one (32-byte records) or the layered one (68-byte
  // records). Direction generation reads the surface's roughness and hit
  // shading the hit's record, with the maps it names, in that model's layout;
  // read in the other one, a record's words name textures that do not exist.
  // Absent: no record is read, every surface reflects as a mirror and every
  // hit shades as grey diffuse.
  std::optional<tavik_material_api::MaterialModel> material_model{};
  // The material database's preintegrated FG texture ("Preintegrate FG
  // texture": the specular lobe's directional albedo as F0 · scale + bias,
  // by cos θ and roughness). The resolve weighs each surface's reflection by
  // it and hit shading splits the hits' light between specular and diffuse
  // by it; both bind it after the conductor table. Optional: absent, both
  // use the fitted curve of the same terms.
  const rg::RenderGraphTexture* preintegrated_fg = nullptr;
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  const rg::RenderGraphTexture* reprojection_texture = nullptr;
  const rg::RenderGraphTexture* input_texture_a = nullptr;
  const rg::RenderGraphTexture* tex_coords = nullptr;
  const rg::RenderGraphTexture* velocity = nullptr;
  // Its extent is the full (output) resolution. Our kernels read it as the
  // reversed depth: 0 where nothing was drawn.
  const rg::RenderGraphTexture* reference_texture = nullptr;
  // Octahedral world-space unit normals in two halves.
  const rg::RenderGraphTexture* shading_normals = nullptr;
  const rg::RenderGraphTexture* geometric_normals = nullptr;
  std::array<float, 16> camera_matrix{};
  const rg::RenderGraphTexture* temporal_filter_input = nullptr;      // optional
  const rg::RenderGraphTexture* optional_temporal_input_a = nullptr;  // optional
  const rg::RenderGraphTexture* previous_shading_normals = nullptr;   // optional
  const rg::RenderGraphTexture* optional_shading_input = nullptr;     // optional
  BindingStep clipmap_cache;                                          // optional, 14 slots
  BindingStep hash_grid_cache;                                        // optional, 22 slots
  std::optional<ReflectionNrc> nrc{};                                 // optional: the standalone neural radiance cache
  // Optional: the frame's virtual-texturing set (kVirtualTextureWords), which
  // the hit shading reads virtual maps through; absent, it leaves them alone.
  BindingStep virtual_textures{};
};

struct RaytracedReflectionsFrameParams {
  CameraConstants current_camera{};
  CameraConstants previous_camera{};
  std::array<std::uint32_t, 2> frame_vector{};
  std::uint32_t frame_value = 0;
  std::uint32_t seed = 0;  // drawn anew every frame
  std::uint32_t permutation = 0;
  bool reset_history = false;
};

struct RaytracedReflectionsOutput {
  rg::RenderGraphTexture reflections;
  std::vector<rg::RenderGraphTexture> debug_textures;
};

using Groups = std::array<std::uint32_t, 3>;

// The extents and launch sizes of one frame.
struct ReflectionsPlan {
  Resolution full{};
  Resolution trace{};   // full >> 0, 1 or 2
  Resolution sample{};  // full at FullRes, else full >> 1: the ReSTIR samples after the upscale
  std::array<float, 2> ratio{};
  std::uint32_t upscale_factor = 0;
  std::uint32_t bins_x = 0;
  std::uint32_t bins_y = 0;
  std::uint64_t bin_results_size = 0;  // one word per pixel of the tile-padded trace extent
  std::uint64_t bin_sizes_size = 0;    // one word per tile
  Groups trace_groups{};               // ceil(trace / 8)
  Groups bin_groups{};                 // one group per tile
  Groups inline_trace_groups{};        // 8 × 8 groups over the tile-padded trace extent
  Groups ray_grid{};                   // the tile-padded trace extent
  Groups occlusion_rays{};             // the trace extent
  Groups sample_groups{};              // ceil(sample / 8)
  Groups full_groups{};                // ceil(full / 8)
  friend bool operator==(const ReflectionsPlan&, const ReflectionsPlan&) = default;
};
// Fails with the resolution ratio's error when a side of the trace extent is 0.
std::expected<ReflectionsPlan, std::string> plan_reflections(Resolution full, ResolutionScale scale);
// Rounded half away from zero and saturated to the u32 range; NaN gives 0.
std::uint32_t upscale_factor(float ratio);

// The word the kernels are given for `RaytracedReflectionsInputs::material_model`:
// the model's value, or kNoMaterialModel for none.
inline constexpr std::uint32_t kNoMaterialModel = 0xFFFFFFFFu;
std::uint32_t material_model_word(std::optional<tavik_material_api::MaterialModel> model);

// The constant records, fields back to back, little-endian 32-bit words.
#pragma pack(push, 1)
struct DirectionConstants {
  Resolution trace;
  std::uint32_t dirgen_flag;
  std::uint32_t upscale_factor;
  Resolution full;
  std::uint32_t frame_value;
  std::uint32_t seed;
  float dirgen_limit;
  std::uint32_t material_model;  // material_model_word of the inputs' model
};
struct BinningConstants {
  Resolution trace;
  std::uint32_t bins_x;
  std::uint32_t zero;
};
struct TraceConstants {
  Resolution trace;
  std::uint32_t bins_x;
  std::uint32_t trace_flag;
  std::uint32_t trace_mask;
  std::uint32_t upscale_factor;
  std::uint32_t material_model;  // material_model_word of the inputs' model: hits apply their normal maps
  std::uint32_t zero;
};
struct OcclusionConstants {
  Resolution trace;
  std::uint32_t shading_flag_a;
  std::uint32_t frame_value;
  std::uint32_t trace_mask;
  float occlusion_value;
};
struct HitShadingConstants {
  Resolution trace;
  std::uint32_t shading_flag_a;
  std::uint32_t shading_flag_b;
  std::uint32_t shading_flag_c;
  std::uint32_t frame_value;
  std::uint32_t material_model;  // material_model_word of the inputs' model
};
struct AccumulationConstants {
  Resolution trace;
  std::uint32_t frame_value;
  std::uint32_t reset;  // 1: "Reflection Output" starts again
  Resolution full;
};
struct TemporalRestirConstants {
  CameraConstants current_camera;
  CameraConstants previous_camera;
  CameraBlock camera_record;
  std::uint32_t frame_value;
  Resolution full;
  Resolution trace;
  std::uint32_t seed;
  std::array<std::uint32_t, 2> frame_vector;
  std::array<std::uint32_t, 2> zero;
};
struct UpscaleRestirConstants {
  Resolution sample;
  Resolution trace;
  std::uint32_t seed;
};
struct ResolveRestirConstants {
  CameraConstants current_camera;
  CameraBlock camera_record;
  Resolution full;
  Resolution sample;
  Resolution trace;
  std::uint32_t resolve_count;
  std::uint32_t seed;
  std::uint32_t frame_value;
  std::uint32_t material_model;  // material_model_word of the inputs' model: surfaces weigh their reflections
};
struct TemporalFilterConstants {
  CameraConstants current_camera;
  CameraConstants previous_camera;
  CameraBlock camera_record;
  std::array<float, 16> camera_matrix;
  Resolution full;
  Resolution trace;
};
struct SpatialFilterConstants {
  CameraConstants current_camera;
  Resolution full;
  std::uint32_t frame_value;
  std::uint32_t reset;  // 1: "Restir Reflections: Spatial Filter" was made this frame
};
#pragma pack(pop)
static_assert(sizeof(DirectionConstants) == 40);
static_assert(sizeof(BinningConstants) == 16);
static_assert(sizeof(TraceConstants) == 32);
static_assert(sizeof(OcclusionConstants) == 24);
static_assert(sizeof(HitShadingConstants) == 28);
static_assert(sizeof(AccumulationConstants) == 24);
static_assert(sizeof(TemporalRestirConstants) == 1132);
static_assert(sizeof(UpscaleRestirConstants) == 20);
static_assert(sizeof(ResolveRestirConstants) == 604);
static_assert(sizeof(TemporalFilterConstants) == 1172);
static_assert(sizeof(SpatialFilterConstants) == 544);

// The persistent textures' handles, in the system's field order.
struct ReflectionHandles {
  rg::RenderGraphPersistentHandle output;
  rg::RenderGraphPersistentHandle reservoirs;
  rg::RenderGraphPersistentHandle temporal_samples;
  rg::RenderGraphPersistentHandle subpixel_samples;
  rg::RenderGraphPersistentHandle temporal_filter;
  rg::RenderGraphPersistentHandle hit_t_cos_theta;
  rg::RenderGraphPersistentHandle hit_direction_pdf;
  rg::RenderGraphPersistentHandle hit_normal;
  rg::RenderGraphPersistentHandle mesh_part_index;
  rg::RenderGraphPersistentHandle average_ray_length;
  rg::RenderGraphPersistentHandle spatial_filter;
};

class RaytracedReflectionsSystem {
 public:
  // Uploads the two offset tables and the conductor table and takes eleven
  // consecutive persistent handles of `store`. Fails when the device makes
  // no buffer.
  static std::expected<RaytracedReflectionsSystem, std::string> create(api::DeviceResources& device,
                                                                       rg::RenderGraphPersistentStore& store);

  // Records the frame's passes and returns the result textures. A zero side
  // of the trace extent, or a device that cannot store R32g32b32a32Sfloat,
  // is an error and nothing is recorded. A device that traces neither inline
  // nor by pipeline gets no reflections: nothing is recorded, and the first
  // such call logs a warning.
  std::expected<std::optional<RaytracedReflectionsOutput>, std::string> render(
      const api::Device& device, rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
      const RaytracedReflectionsInputs& inputs, const RaytracedReflectionsFrameParams& params);

  const ReflectionHandles& handles() const { return handles_; }
  const std::shared_ptr<api::Buffer>& sample_offset_buffer() const { return sample_offsets_; }
  const std::shared_ptr<api::Buffer>& spatial_offset_buffer() const { return spatial_resolve_offsets_; }
  const std::shared_ptr<api::Buffer>& conductor_f0_buffer() const { return conductor_f0_; }

 private:
  RaytracedReflectionsSystem() = default;

  std::shared_ptr<api::Buffer> sample_offsets_;
  std::shared_ptr<api::Buffer> spatial_resolve_offsets_;
  std::shared_ptr<api::Buffer> conductor_f0_;
  ReflectionHandles handles_{};
  bool warned_untraceable_ = false;
};

}  // namespace tavik_ray_traced_reflections
