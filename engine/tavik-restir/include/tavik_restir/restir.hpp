#pragma once
// `Restir`: direct lighting from the scene's emissive triangles by
// reservoir-based spatio-temporal resampling. Once per frame the hybrid
// renderer calls `run`, which records a fixed chain of compute passes into the
// frame's graph: light bags (small random subsets of the lights, drawn through
// the light-sampling structures of `tavik_light_sampling`), per-pixel
// candidates from the bags, reuse of the previous frame's reservoirs and of
// neighbouring pixels, shading, and optionally accumulation over frames. The
// bags are drawn through the CDF hierarchy or, when the frame's lights come
// from the light BVH, through the BVH by each light's share of the emitted
// power. The result is one texture, "ReSTIR output", which the caller
// composites.
//
// Render thread only. The four toggles are each read once per `run` under
// their own lock, so a change made while a frame is recorded takes effect in
// the next one. Reservoirs and light samples live in the graph's persistent
// store between frames under the nine handles taken at creation. Broken
// preconditions (zero counts, zero resolution) stop the program with their
// message before any pass is recorded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/light_bvh.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_restir {

namespace rg = tavik_render_graph;
namespace ft = tavik_feature_toggles;

// Temporal reuse: "Temporal Reuse" runs, else "ReSTIR Copy Reservoirs".
extern constinit const ft::FeatureToggle<bool> kTemporalReuse;  // ef8b92b2042cfc59, true
// Spatial reuse: the spatial search passes and "ReSTIR Spatial Reuse" run.
extern constinit const ft::FeatureToggle<bool> kSpatialReuse;  // 917142db6a6eb412, true
// Accumulates the output over frames in the converge texture; forces the output clear.
extern constinit const ft::FeatureToggle<bool> kConverge;  // fd7f83e1399f5c16, false
// Marks the last spatial search pass of the frame, which then tests the
// visibility of the sample it keeps.
extern constinit const ft::FeatureToggle<bool> kLastSearchFlag;  // dca7e65706ff9628, true

inline constexpr std::string_view kGenerateLightBagsPass = "Generate Light Bags";
inline constexpr std::string_view kPrimarySamplingPass = "Primary Sampling";
inline constexpr std::string_view kTemporalReusePass = "Temporal Reuse";
inline constexpr std::string_view kCopyReservoirsPass = "ReSTIR Copy Reservoirs";
inline constexpr std::string_view kSpatialSearchPass = "ReSTIR Spatial Search";
inline constexpr std::string_view kSpatialReusePass = "ReSTIR Spatial Reuse";
inline constexpr std::string_view kShadingPass = "ReSTIR Shading";
inline constexpr std::string_view kConvergePass = "ReSTIR Converge Texture";
inline constexpr std::string_view kClearPass = "Clear Texture";

inline constexpr std::array<std::string_view, 9> kPassNames{
    kGenerateLightBagsPass, kPrimarySamplingPass, kTemporalReusePass, kCopyReservoirsPass, kSpatialSearchPass,
    kSpatialReusePass,      kShadingPass,         kConvergePass,      kClearPass};
// The last is "Generate Light Bags" drawing through the light BVH.
inline constexpr std::array<std::string_view, 9> kPipelineNames{
    "generate_lightbags", "primary_sampling", "temporal_reuse",
    "copy_reservoirs",    "spatial_search",   "spatial_reuse",
    "restir-shading",     "converge_texture", "generate_lightbags_light_bvh"};

// Bit 5 of a kernel's permutation index: the ray-tracing world's variant;
// bit 0: the kernel traces with inline ray queries. The indices are the
// shader database's feature bits of the same meaning.
inline constexpr std::uint32_t kWorldVariantBit = 32;
inline constexpr std::uint32_t kRayQueryBit = 1;

// Record sizes the kernels agree on (restir_common.glsl).
inline constexpr std::uint64_t kLightBagEntryBytes = 44;
inline constexpr std::uint64_t kLightSampleBytes = 20;
inline constexpr std::uint64_t kTemporalIndexBytes = 4;

// The hybrid renderer's configuration.
inline constexpr std::uint32_t kRendererLightBagCount = 256;
inline constexpr std::uint32_t kRendererLightsPerBag = 1024;

// Adds a group of bindings to a pass; the system that owns the group gives it.
using BindingStep = std::function<rg::PassBuilder(rg::PassBuilder)>;

// The kernels find later bindings by position, so each group binds exactly
// this many slots.
inline constexpr std::array<std::size_t, 2> kWorldBindingSlots = {8, 7};  // by variant
inline constexpr std::size_t kSceneBindingSlots = 1;
// The virtual-texturing set the shading kernels bind last: a constants block
// of four words, three buffers and 27 cache textures (counted in words, as
// the block is one binding of four).
inline constexpr std::size_t kVirtualTextureBindingWords = 34;

// The ray-tracing world's bindings. The variant (0 or 1) is the world kind;
// variant 0 may lack its first resource, and then ReSTIR lights nothing.
struct RtWorldBindings {
  std::uint32_t variant = 0;
  bool first_resource_present = true;
  BindingStep bind_to_pass;
};

using Matrix = std::array<float, 16>;  // four columns of four floats
using Vector = std::array<float, 3>;
using CameraBlock = std::array<std::uint32_t, 9>;

// The material-model word of a scene whose model is not known.
inline constexpr std::uint32_t kNoMaterialModel = 0xFFFFFFFFu;

// What the caller hands to every `run`; the pointers are borrowed for the call.
// The kernels read the matrices as: `camera_matrix_a` this frame's clip to
// world, `camera_matrix_b` its world to clip, `previous_camera_matrix` the
// previous frame's clip to world. The two nine-word blocks (the hybrid
// renderer gives this frame's and the last frame's frustum values) pass
// through to the constants unread by the kernels.
struct RestirInputs {
  RtWorldBindings world_bindings;
  // The lights to draw the bags from: the CDF hierarchy, or the light BVH
  // (exactly one of the two).
  const tavik_light_sampling::CdfHierarchy* light_sampling_buffers = nullptr;
  const tavik_light_sampling::LightBvh* light_bvh = nullptr;
  BindingStep scene_bindings;  // the scene's material records, one slot
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_bindings = nullptr;
  const rg::MutRenderGraphHandle* acceleration_structure = nullptr;
  // The visibility buffer (its covered bit marks a surface, its mesh part the surface's material record); its
  // extent is ReSTIR's resolution.
  const rg::RenderGraphTexture* reference_texture = nullptr;
  const rg::RenderGraphTexture* input_texture_a = nullptr;  // reversed depth (0: nothing)
  const rg::RenderGraphTexture* input_texture_b = nullptr;  // octahedral shading normal
  const rg::RenderGraphTexture* input_texture_c = nullptr;  // velocity and mip level
  // The reprojection helper: uv motion to the previous frame, its depth, and whether it was seen.
  const rg::RenderGraphTexture* temporal_input = nullptr;
  const rg::RenderGraphTexture* optional_temporal_input_a = nullptr;  // previous depth
  const rg::RenderGraphTexture* optional_temporal_input_b = nullptr;
  // The G-buffer's first texture (barycentrics, or a cluster surface's texture coordinates), where the shading
  // kernels sample base-colour maps; absent, they read them at each triangle's first corner.
  const rg::RenderGraphTexture* tex_coords = nullptr;
  // The frame's virtual-texturing set (kVirtualTextureBindingWords), binding
  // its feedback for writing, through which the shading kernels read virtual
  // base-colour maps and ask for their pages; absent, a virtual map leaves the
  // colour alone.
  BindingStep virtual_textures{};
  // The model of every record in the scene's material buffer (the engine's material-model value); with none
  // known, no surface reflects.
  std::uint32_t material_model = kNoMaterialModel;
  Matrix camera_matrix_a{};
  Matrix camera_matrix_b{};
  Matrix previous_camera_matrix{};
  Vector camera_position{};
  Vector camera_direction{};
  Vector previous_camera_position{};
  Vector previous_camera_direction{};
  CameraBlock camera_record{};
  CameraBlock previous_camera_record{};
  std::uint32_t spatial_pass_count = 1;
  std::uint32_t pass_count = 1;
  std::uint32_t seed = 0;
  bool clear_output = true;
};

// "ReSTIR constants": one record, little-endian, fields back to back.
#pragma pack(push, 1)
struct RestirConstants {
  Matrix camera_matrix_a;
  Matrix camera_matrix_b;
  Vector camera_position;
  Vector camera_direction;
  CameraBlock camera_record;
  Matrix previous_camera_matrix;
  Vector previous_camera_position;
  Vector previous_camera_direction;
  CameraBlock previous_camera_record;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t light_bag_count;
  std::uint32_t lights_per_bag;
  // How many estimates each pixel averages: (1 + temporal + spatial) per ReSTIR pass.
  std::uint32_t estimate_count;
  std::uint32_t spatial_reuse;
  std::uint32_t temporal_reuse;
  std::uint32_t last_search;
};
#pragma pack(pop)
static_assert(sizeof(RestirConstants) == 344);
static_assert(offsetof(RestirConstants, previous_camera_matrix) == 188);
static_assert(offsetof(RestirConstants, width) == 312);
static_assert(offsetof(RestirConstants, last_search) == 340);

// The toggles as one frame read them.
struct RestirSwitches {
  bool temporal_reuse = true;
  bool spatial_reuse = true;
  bool converge = false;
  bool last_search = true;
};

// The record `run` uploads for a frame of `width` × `height`.
RestirConstants restir_constants(const RestirInputs& inputs, const RestirSwitches& switches,
                                 std::uint32_t light_bag_count, std::uint32_t lights_per_bag, std::uint32_t width,
                                 std::uint32_t height);

// One step of the frame's random stream (xorshift32).
std::uint32_t xorshift32(std::uint32_t state);

// The slot a spatial search pass i reads and the one it writes, from the slot
// Z of this frame's temporal result: Z to 3, then 3 to 2, 2 to 3, ...
struct SearchSlots {
  std::uint32_t source;
  std::uint32_t destination;
  friend bool operator==(const SearchSlots&, const SearchSlots&) = default;
};
SearchSlots spatial_search_slots(std::uint32_t z, std::uint32_t pass);

class Restir {
 public:
  // Takes nine consecutive handles of `store`: four reservoir slots, four
  // light-sample slots, the converge texture. Zero counts stop the program.
  Restir(rg::RenderGraphPersistentStore& store, std::uint32_t light_bag_count, std::uint32_t lights_per_bag);

  // Records the frame's passes and returns "ReSTIR output".
  rg::RenderGraphTexture run(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                             const RestirInputs& inputs);

  const std::array<rg::RenderGraphPersistentHandle, 4>& reservoir_handles() const { return reservoir_handles_; }
  const std::array<rg::RenderGraphPersistentHandle, 4>& light_sample_handles() const { return light_sample_handles_; }
  rg::RenderGraphPersistentHandle converge_handle() const { return converge_handle_; }
  std::uint32_t light_bag_count() const { return light_bag_count_; }
  std::uint32_t lights_per_bag() const { return lights_per_bag_; }
  // The slot this frame's temporal result goes to; flips after every frame that reaches the light bags.
  std::uint32_t parity() const { return parity_; }
  std::uint32_t converge_frames() const { return converge_frames_; }

 private:
  std::array<rg::RenderGraphPersistentHandle, 4> reservoir_handles_{};
  std::array<rg::RenderGraphPersistentHandle, 4> light_sample_handles_{};
  rg::RenderGraphPersistentHandle converge_handle_{};
  std::uint32_t light_bag_count_ = 0;
  std::uint32_t lights_per_bag_ = 0;
  std::uint32_t parity_ = 0;
  std::uint32_t converge_frames_ = 0;
};

}  // namespace tavik_restir
