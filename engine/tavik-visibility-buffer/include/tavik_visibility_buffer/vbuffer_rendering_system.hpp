#pragma once
// The visibility buffer of the frame: per pixel the node, mesh part and
// triangle that is visible there (layout in vbuffer_layout.hpp), with the
// depth of the same pixels, plus the transparency accumulation targets, the
// water targets and the decal colour buffer when they are wanted. The frame's
// renderer owns one system and calls `render` once per frame on the render
// thread; every target is a resource of that frame's graph, and only the
// persistent store carries the indices and depth (with last frame's version)
// across frames.

#include <tavik_material_api/material_model.hpp>
#include <tavik_rasterization/culling.hpp>
#include <tavik_rasterization/raster_pass_inputs.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_graph/persistent_store.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_scene_runtime/raster_world.hpp>
#include <tavik_scene_runtime_api/mesh_bindings.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>
#include <tavik_sky/sky.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavik_visibility_buffer {

using tavik_scene_runtime::raster_world::RasterStage;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;
using tavik_rasterization::RasterPassInputs;

inline constexpr std::uint64_t kViewConstantsBytes = 528;
// The frame's renderer fills this block for the trace pass; the system binds it as given.
inline constexpr std::uint64_t kTraceConstantsBytes = 36;
// The trace pipeline's feature masks: ray queries, and with cluster geometry
// the meshlet bit as well.
inline constexpr std::uint32_t kTraceMask = 1;
inline constexpr std::uint32_t kTraceClusterMask = 33;

// The trace pass's first constant block: four matrices of the view block
// (clip->world, view->clip, clip->view, world->clip), its bytes 512-523 (the
// view's position), whether water has targets of its own, and the size of
// the visibility target.
struct TraceConstants {
  std::array<std::array<float, 16>, 4> matrices{};
  std::array<std::byte, 12> view_extra{};
  std::uint32_t has_water_targets = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
static_assert(sizeof(TraceConstants) == 280);

TraceConstants trace_constants_of(std::span<const std::byte, kViewConstantsBytes> view_constants,
                                  bool has_water_targets, std::uint32_t width, std::uint32_t height);
inline constexpr std::array<std::string_view, 6> kRasterStageLabels = {"Opaque",    "AlphaTested", "AlphaBlended",
                                                                       "Particles", "Decals",      "Water"};

// Every pass and pipeline name the system records, for the workload tables.
inline constexpr std::array<std::string_view, 16> kPassNames{
    "VBuffer Raster Main Pass",
    "VBuffer Raster Alpha Cut-out Pass",
    "VBuffer Raster Alpha Blend Pass",
    "Particle Raster Alpha Blend Pass",
    "VBuffer Raster Decals",
    "Water VBuffer Raster Main Pass",
    "Clear depth",
    "Clear vbuffer",
    "VBuffer Raster Opaque Pass (indirect)",
    "Water VBuffer Raster Opaque Pass (indirect)",
    "Clear Visible Node Flags",
    "Mark Visible Nodes Flags",
    "VBuffer Raster Transparent Pass (indirect)",
    "VBuffer Decal",
    "Apply transparency",
    "Trace VBuffer Primaries With Barycentrics",
};
inline constexpr std::array<std::string_view, 14> kPipelineNames{
    "vbuffer",
    "vbuffer-with-alpha-test",
    "alpha-blend",
    "particle-alpha-blend",
    "decal",
    "vbuffer-indirect",
    "vbuffer-indirect-with-alpha-test",
    "alpha-blend-indirect",
    "particle-alpha-blend-indirect",
    "decal-indirect",
    "compute-clear",
    "vbuffer-mark-visible-nodes",
    "transparency_resolve",
    "trace-vbuffer-primaries",
};

// The scene as the visibility buffer reads it. The material model is the one
// the scene's material records are packed in (the material database's); the
// cut-out, transparent and decal shaders read the records by it.
struct VbufferScene {
  const tavik_scene_runtime::raster_world::RasterWorld* raster_world = nullptr;
  std::uint32_t node_count = 0;
  tavik_material_api::MaterialModel material_model = tavik_material_api::MaterialModel::WeidlichWilkie;
};

// The push words of a direct-path draw: the raster world's five, then the
// material model in force.
inline constexpr std::size_t kDrawPushWords = 6;

struct VbufferTargets {
  tavik_render_graph::RenderGraphTexture vbuffer;
  tavik_render_graph::RenderGraphTexture depth;
  std::optional<tavik_render_graph::RenderGraphTexture> previous_vbuffer;
  std::optional<tavik_render_graph::RenderGraphTexture> previous_depth;
  std::optional<tavik_render_graph::RenderGraphTexture> oit_sum;
  std::optional<tavik_render_graph::RenderGraphTexture> oit_alpha_product;
  std::optional<tavik_render_graph::RenderGraphTexture> water_vbuffer;
  std::optional<tavik_render_graph::RenderGraphTexture> water_depth;
  std::optional<tavik_render_graph::RenderGraphTexture> decal_buffer;
  bool has_transparency = false;
};

struct RenderExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class VbufferRenderingSystem {
 public:
  // Takes the three persistent handles from the store's counter, in the order
  // depth target, indices, node flags.
  explicit VbufferRenderingSystem(tavik_render_graph::RenderGraphPersistentStore& store);

  VbufferTargets render(tavik_render_graph::RenderGraph& graph,
                        const tavik_shader_database::ShaderPipelineSource& pipelines, const VbufferScene& scene,
                        const RasterPassInputs& raster_inputs,
                        const tavik_render_graph::MutRenderGraphHandle* tlas,  // absent: no acceleration structure
                        const tavik_sky::SkyResources& sky_resources,
                        std::span<const std::byte, kViewConstantsBytes> view_constants,
                        std::span<const std::byte, kTraceConstantsBytes> trace_constants, RenderExtent extent) const;

  // The traced path: one full-screen pass, "Trace VBuffer Primaries With
  // Barycentrics", traces a primary ray per pixel against `tlas` into the
  // indices and depth; water with targets of its own is still rasterized.
  // `cluster_bindings` is the cluster geometry, bound last when given.
  static void trace_primaries(tavik_render_graph::RenderGraph& graph,
                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                              const RasterPassInputs& raster_inputs,
                              const tavik_render_graph::MutRenderGraphHandle& tlas, const VbufferScene& scene,
                              std::span<const std::byte, kTraceConstantsBytes> trace_constants,
                              std::span<const std::byte, kViewConstantsBytes> view_constants,
                              const VbufferTargets& targets, const mesh_bindings::ClusterBindings* cluster_bindings);

  // The direct path: one raster pass per stage over the raster world's lists.
  void rasterize_vbuffer(tavik_render_graph::RenderGraph& graph,
                         const tavik_shader_database::ShaderPipelineSource& pipelines, const VbufferScene& scene,
                         const RasterPassInputs& raster_inputs,
                         const tavik_render_graph::MutRenderGraphHandle* tlas,  // absent: no acceleration structure
                         const tavik_sky::SkyResources& sky_resources,
                         std::span<const std::byte, kViewConstantsBytes> view_constants, VbufferTargets& targets) const;

  // The GPU-driven path: the culling builds the draws; with node flags on,
  // the nodes visible in either of the last two frames are drawn first and cull the rest.
  void rasterize_vbuffer_indirect(tavik_render_graph::RenderGraph& graph,
                                  const tavik_shader_database::ShaderPipelineSource& pipelines,
                                  const VbufferScene& scene, const RasterPassInputs& raster_inputs,
                                  const tavik_render_graph::MutRenderGraphHandle* tlas,
                                  const tavik_sky::SkyResources& sky_resources,
                                  std::span<const std::byte, kViewConstantsBytes> view_constants,
                                  VbufferTargets& targets) const;

  // The node flags of this frame: "Clear Visible Node Flags" zeroes the
  // `flag_words` words, "Mark Visible Nodes Flags" sets the bit of every node
  // that covers a texel of `vbuffer` (bit n % 32 of word n / 32) and, given
  // last frame's indices, a second such pass those of every node covering a
  // texel of `previous_vbuffer`.
  static void mark_visible_nodes(tavik_render_graph::RenderGraph& graph,
                                 const tavik_shader_database::ShaderPipelineSource& pipelines,
                                 const tavik_render_graph::RenderGraphTexture& vbuffer,
                                 const tavik_render_graph::RenderGraphBuffer& flags, std::uint32_t flag_words,
                                 const tavik_render_graph::RenderGraphTexture* previous_vbuffer = nullptr);

  // Composites the transparency accumulated in `oit_sum` and
  // `oit_alpha_product` onto `color` (the lit image, bound for storage) in
  // one compute pass, "Apply transparency". The frame's renderer calls it
  // after lighting when `render` said `has_transparency`.
  static void apply_transparency(tavik_render_graph::RenderGraph& graph,
                                 const tavik_shader_database::ShaderPipelineSource& pipelines,
                                 const tavik_render_graph::RenderGraphTexture& oit_sum,
                                 const tavik_render_graph::RenderGraphTexture& oit_alpha_product,
                                 const tavik_render_graph::RenderGraphTexture& color);

  tavik_render_graph::RenderGraphPersistentHandle depth_target() const { return depth_target_; }
  tavik_render_graph::RenderGraphPersistentHandle vbuffer() const { return vbuffer_; }
  tavik_render_graph::RenderGraphPersistentHandle node_visibility_flags() const { return node_visibility_flags_; }
  // Which stages the GPU-driven path draws, in `RasterStage` order.
  std::array<bool, 6>& raster_stages() { return raster_stages_; }
  // Off while another path draws the frame's water into targets of its own
  // (the cluster path's): the frame then has no water targets and neither
  // raster path draws the water stage, in its own targets or with the opaque
  // stages.
  void set_draws_water(bool on) { draws_water_ = on; }

  // The developer settings panel, in the current interface window: check
  // boxes "Ray trace vbuffer primaries" and "Wboit" over their switches and,
  // while the GPU-driven path is on, one per raster stage. Render thread,
  // between frames.
  void draw_settings_ui();

 private:
  tavik_render_graph::RenderGraphPersistentHandle depth_target_;
  tavik_render_graph::RenderGraphPersistentHandle vbuffer_;
  tavik_render_graph::RenderGraphPersistentHandle node_visibility_flags_;
  std::array<bool, 6> raster_stages_{true, true, true, true, true, true};
  bool draws_water_ = true;
};

}  // namespace tavik_visibility_buffer
