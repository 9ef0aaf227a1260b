#pragma once
// `WaterRenderer`: shades the frame's water surfaces. Once per frame, when the
// visibility-buffer stage drew water, `render` records three compute or
// ray-tracing passes into the frame's graph: the water's geometric and
// shading normals from the water visibility buffer; reflection rays from the
// water surface against the scene's top-level acceleration structure (inline
// ray queries or the ray-tracing pipeline, at full or half resolution), the
// view mirrored about the shading normal (read after the pass's fixed
// bindings) and kept above the surface; and the composition of the
// reflection with the scene colour seen through the water, attenuated by the
// water transmittance toggles, into "Water shaded output".
// The second compositing pass reads the three returned textures.
//
// No state from frame to frame: every texture is transient. Render thread
// only; the toggles are read one at a time under their own locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_water_renderer {

// Adds a set of bindings to a pass; the renderer that owns the set gives it.
using BindingStep = std::function<tavik_render_graph::PassBuilder(tavik_render_graph::PassBuilder)>;

// The kernels find later bindings by position, so each set binds exactly this
// many slots (an absent set binds as many empty ones).
inline constexpr std::size_t kSceneBindingCount = 1;
inline constexpr std::array<std::size_t, 2> kWorldBindingCounts = {8, 7};  // by variant
inline constexpr std::size_t kMeshBindingCount = 8;
// The scene's transforms, bound in the normals pass after its outputs; the
// material model's word follows them.
inline constexpr std::size_t kSceneTransformBindingCount = 3;
// The normals pass's word for an absent material model.
inline constexpr std::uint32_t kNoMaterialModel = 0xFFFFFFFFu;
inline constexpr std::size_t kSkyBindingCount = 6;
// Record words, not bindings: the cache binds its constants as one block.
inline constexpr std::size_t kClipmapCacheBindingCount = tavik_global_illumination::kClipmapBindingSlots;
inline constexpr std::size_t kHashGridCacheBindingCount = 22;

// Pixels per thread group of every compute pass, each direction.
inline constexpr std::uint32_t kGroupSize = 8;

// Bit 5 of a kernel's permutation index: the ray-tracing world's variant.
inline constexpr std::uint32_t kWorldVariantBit = 32;
// Bit 0: the kernel traces with inline ray queries.
inline constexpr std::uint32_t kRayQueryBit = 1;

// The ray-tracing world's bindings: variant 0 binds 8 slots, variant 1 binds
// 7; the variant also selects the kernels' permutation.
struct RtWorldBindings {
  std::uint32_t variant = 0;
  BindingStep bind_to_pass;
};

// The scene's shared GPU bindings: its per-frame binding record (one slot).
struct SceneBindings {
  BindingStep bind_to_pass;
};

using CameraConstants = std::array<std::byte, 528>;

// The cluster bindings through which the cluster path's water texels are decoded.
inline constexpr std::size_t kClusterBindingCount = 7;
struct ClusterWater {
  BindingStep bind_to_pass;       // kClusterBindingCount slots
  std::uint32_t slice_shift = 0;  // the main pool's pages per slice, as a power of two
};

// What the frame renderer hands over for one call; every pointer is borrowed
// for the call. Required: `sky`, `tlas`, the four textures other than the sun
// shadow (the water depth's absence stops the program). The normals pass
// reads the water's triangles from `mesh_bindings` and places them with
// `scene_transforms`; without transforms the meshes are taken as placed in
// world space.
struct WaterRenderInputs {
  RtWorldBindings world_bindings;
  CameraConstants camera_constants = {};
  const tavik_sky::SkyResources* sky = nullptr;
  const tavik_render_graph::MutRenderGraphHandle* tlas = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_bindings = nullptr;
  SceneBindings scene_bindings;
  // The model of every record in the scene bindings' material buffer. The
  // normals pass reads the water's record in it and bends the shading normal
  // by the record's normal map (a procedural one included); absent: no
  // record is read and the shading normal is the vertex normals'.
  std::optional<tavik_material_api::MaterialModel> material_model{};
  // The nodes' world transforms and their inverse transposes.
  const tavik_scene_runtime_api::mesh_bindings::SceneBufferBindings* scene_transforms = nullptr;
  // "Water - Visibility buffer indices", `R16g16b16a16Uint`: the node, mesh part and triangle of the water
  // surface per pixel, in the visibility buffer's channel layout (vbuffer_layout.hpp).
  const tavik_render_graph::RenderGraphTexture* water_visibility = nullptr;
  // Present: `water_visibility` is the cluster path's "meshlet_water_vbuffer",
  // whose texels name a cluster, an instance and a triangle of the cluster
  // (the cluster draw's layout): the normals pass decodes them through these
  // bindings (the seven cluster buffers in the cluster draw's order, and the
  // main pool's slice shift) and writes the water's texels in the visibility
  // buffer's layout for the passes after it.
  std::optional<ClusterWater> clusters{};
  // "Water - Depth Target", `D32Float`, reversed (1 near, 0 nothing); its extent is the output extent.
  const tavik_render_graph::RenderGraphTexture* water_depth = nullptr;
  // The frame's depth without the water, reversed (0: nothing): the shading
  // pass measures the path under the surface down to what it holds.
  const tavik_render_graph::RenderGraphTexture* previous_visibility = nullptr;
  // "Compositing target: Part 1", `R11g11b10Ufloat`: the lit scene before water.
  const tavik_render_graph::RenderGraphTexture* scene_color = nullptr;
  const tavik_render_graph::RenderGraphTexture* sun_shadow = nullptr;
  BindingStep clipmap_cache;    // 14 slots, absent: 14 empty ones
  BindingStep hash_grid_cache;  // 22 slots, absent: 22 empty ones
  std::uint32_t frame_value = 0;
};

// All three are transient textures of the frame's graph.
struct WaterRenderOutputs {
  tavik_render_graph::RenderGraphTexture shaded_output;      // "Water shaded output"
  tavik_render_graph::RenderGraphTexture geometric_normals;  // "Water geometric normals"
  tavik_render_graph::RenderGraphTexture shading_normals;    // "Water shading normals TS"
};

// The constant blocks, fields back to back, the camera record first.
#pragma pack(push, 1)
struct FetchNormalsConstants {
  CameraConstants camera;
  std::uint32_t width;
  std::uint32_t height;
};
struct TracingConstants {
  CameraConstants camera;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t trace_width;
  std::uint32_t trace_height;
  std::uint32_t frame_value;
  std::uint32_t shift;
  std::uint32_t trace_scene;
};
struct ShadingConstants {
  CameraConstants camera;
  std::uint32_t width;
  std::uint32_t height;
  std::array<float, 3> transmittance_color;
  float transmittance_at_distance;
};
#pragma pack(pop)
static_assert(sizeof(FetchNormalsConstants) == 536);
static_assert(sizeof(TracingConstants) == 556);
static_assert(sizeof(ShadingConstants) == 552);

using Groups = std::array<std::uint32_t, 3>;

// The extents and launch sizes of one frame, from the output extent and the
// resolution shift (0 or 1).
struct WaterPlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t shift = 0;
  std::uint32_t trace_width = 0;   // width >> shift
  std::uint32_t trace_height = 0;  // height >> shift
  Groups full_groups = {};         // fetch normals and shading: ceil(W / 8) × ceil(H / 8) × 1
  Groups inline_groups = {};       // inline tracing: ceil((W >> S) / 8) × ceil((H >> S) / 8) × 1
  Groups ray_launch = {};          // pipeline tracing: (W >> S) × (H >> S) × 1
  friend bool operator==(const WaterPlan&, const WaterPlan&) = default;
};
WaterPlan plan_water(std::uint32_t width, std::uint32_t height, std::uint32_t shift);

// The tracing and shading kernels for the chosen path and quality.
struct WaterKernels {
  std::string_view tracing;
  std::string_view shading;
  friend bool operator==(const WaterKernels&, const WaterKernels&) = default;
};
WaterKernels water_kernels(bool inline_tracing, bool max_quality);

// The permutation index of a kernel: the world variant in bit 5, inline ray
// queries in bit 0. The indices are the shader database's feature bits.
std::uint32_t permutation_index(std::uint32_t world_variant, bool inline_tracing);
std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline_permutation(
    const tavik_shader_database::ShaderPipelineSource& shaders, std::string_view name, std::uint32_t index);

// Fits the inline-tracing toggle to the device: on without ray queries it is
// set off, off without ray-tracing pipelines it is set on, each with a
// warning, and the value read afterwards is returned. A device with neither
// gets nothing and the toggle is left alone.
std::optional<bool> fit_inline_tracing_to_device(const tavik_render_backend_api::DeviceCapabilities& capabilities);

class WaterRenderer {
 public:
  // Records the three passes and returns their outputs. A device that can
  // trace neither inline nor by pipeline gets no water: nothing is recorded,
  // and the first such call logs a warning.
  std::optional<WaterRenderOutputs> render(const tavik_render_backend_api::Device& device,
                                           tavik_render_graph::RenderGraph& graph,
                                           const tavik_shader_database::ShaderPipelineSource& shaders,
                                           const WaterRenderInputs& inputs);

 private:
  bool warned_untraceable_ = false;
};

}  // namespace tavik_water_renderer
