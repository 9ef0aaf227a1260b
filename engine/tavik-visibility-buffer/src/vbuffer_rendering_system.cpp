/*
 * Records the passes that find the visible surface of each pixel into the frame's render graph.
 * `render` creates the targets, then hands them to one of three paths: a traced full-screen pass,
 * raster passes over CPU draw lists, or raster passes whose draws a GPU culling selects. The paths
 * share one `VbufferTargets`, whose optional members tell them which extra passes to record. Only
 * the raster paths set `has_transparency` and the decal buffer, and the caller must look at these
 * before it uses the matching textures. Pass order carries meaning throughout: the first pass on a
 * target clears it, later ones load it, and transparent surfaces and decals come after the opaque
 * depth is complete.
 */
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_graph/pass_builders.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <tavik_single_pass_downsample/single_pass_downsample.hpp>
#include <utility>
#include <vector>

#include "tavik_visibility_buffer/toggles.hpp"

namespace tavik_visibility_buffer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace raster_world = tavik_scene_runtime::raster_world;

namespace {

// The buffers of the second phase's first, near culling (see
// `kNearFirstDistance`); the graph answers the plain names with the last
// culling's.
constexpr std::string_view kNearBucketLabel = " (near first)";

// Sampling is added to whatever attachment usage the caller names, since later passes read these
// targets. The clear value is stored in the description because the passes that clear a colour
// target name only the load operation, not a value.
rg::TextureDesc target_desc(RenderExtent extent, api::TextureFormat format, api::TextureUsage attachment,
                            api::ClearValue clear) {
  rg::TextureDesc desc = rg::TextureDesc::create(rg::TextureDimension::d2(extent.width, extent.height), format,
                                                 api::TextureUsage::SAMPLED | attachment);
  desc.clear_value = clear;
  return desc;
}

// Storage as well: the node marking binds the indices for storage access.
rg::TextureDesc indices_desc(RenderExtent extent) {
  // The cleared value, all channels 0, has the covered bit unset, so `decode_texel` reports an
  // untouched pixel as showing nothing.
  return target_desc(extent, api::TextureFormat::R16g16b16a16Uint,
                     api::TextureUsage::RENDER_TARGET | api::TextureUsage::STORAGE, api::ColorClearValue{});
}

rg::TextureDesc depth_desc(RenderExtent extent) {
  // Reversed depth: 0 is the far plane, so nearer surfaces win with larger values.
  return target_desc(extent, api::TextureFormat::D32Float, api::TextureUsage::DEPTH, api::DepthClearValue{0.0F, 0});
}

// The draws of one raster stage, split by category. `draws[i]` is drawn with `pipelines[i]`, so
// the two arrays must keep the same order.
struct StageLists {
  std::array<std::vector<raster_world::RasterDraw>, raster_world::kCategoryCount> draws;
  std::array<std::shared_ptr<api::Pipeline>, raster_world::kCategoryCount> pipelines;

  bool has_draws() const {
    for (const auto& list : draws) {
      if (!list.empty()) return true;
    }
    return false;
  }
};

// Asks the raster world for the stage's draws together with the pipelines of shader `name`, one
// per category. `mask` is handed on as it is; only the particle stage gives one, to choose its ray
// query variant.
StageLists stage_lists(const VbufferScene& scene, const tavik_shader_database::ShaderPipelineSource& pipelines,
                       RasterStage stage, std::string_view name, std::optional<std::uint32_t> mask = std::nullopt) {
  TAVIK_ASSERT(scene.raster_world != nullptr, "The visibility buffer needs the scene's raster world");
  raster_world::StageDraws draws = scene.raster_world->stage_draws(stage, pipelines, name, mask);
  return {std::move(draws.draws), std::move(draws.pipelines)};
}

// Whether the raster world has draws of `stage`, asked before its pipelines
// are: a stage that draws nothing needs none of them.
bool stage_has_draws(const VbufferScene& scene, RasterStage stage) {
  TAVIK_ASSERT(scene.raster_world != nullptr, "The visibility buffer needs the scene's raster world");
  for (std::uint32_t category = 0; category < raster_world::kCategoryCount; ++category) {
    // A bucket is one pair of stage and category, so a stage counts as empty only after the
    // buckets of all its categories were looked at.
    if (!scene.raster_world->bucket(raster_world::bucket_index(static_cast<std::uint32_t>(stage), category)).empty()) {
      return true;
    }
  }
  return false;
}

// The particle variant follows the device: bit 0 of the mask says ray queries.
std::uint32_t particle_mask(const tavik_shader_database::ShaderPipelineSource& pipelines, std::string_view name,
                            const RasterPassInputs& inputs) {
  // Only bit 0 is replaced and the shader's other base features stay: a base mask of 4 becomes 5
  // on a device with inline ray tracing, and a base mask of 5 becomes 4 on one without. No device
  // at all counts as no ray queries.
  const auto mask = static_cast<std::uint32_t>(pipelines.base_features(name));
  const bool ray_query = inputs.device != nullptr && inputs.device->capabilities().supports_inline_ray_tracing;
  return (mask & ~1u) | (ray_query ? 1u : 0u);
}

// Turns a raster world draw into a backend draw. The material model is written right behind the
// draw's own push words, so those must number fewer than `kDrawPushWords`; with five of them the
// model lands in word 5, the same word `select_draws` gives it.
api::IndexedDraw indexed_draw(const raster_world::RasterDraw& draw, tavik_material_api::MaterialModel model) {
  TAVIK_ASSERT(draw.mesh_buffers != nullptr && draw.mesh_buffers->index != nullptr,
               "A raster draw has no index buffer");
  api::IndexedDraw result;
  result.index_buffer = draw.mesh_buffers->index;
  result.index_offset_in_bytes = draw.index_offset;
  result.index_count = draw.index_count;
  result.instance_count = draw.instance_count;
  // Zeroed first, so that a word neither the draw nor the model fills has a defined value.
  std::array<std::uint32_t, kDrawPushWords> words{};
  std::copy(draw.push_constants.begin(), draw.push_constants.end(), words.begin());
  words[draw.push_constants.size()] = static_cast<std::uint32_t>(model);
  result.push_constants = api::PushConstants(std::span<const std::uint32_t>(words));
  return result;
}

void draw_lists(rg::RenderPassBuilder pass, const StageLists& lists, tavik_material_api::MaterialModel model) {
  std::vector<std::shared_ptr<api::Pipeline>> pipelines(lists.pipelines.begin(), lists.pipelines.end());
  std::vector<std::vector<api::IndexedDraw>> draws;
  for (const auto& list : lists.draws) {
    // An empty category still adds an empty list. Skipping it would shift the later lists against
    // `pipelines`, and draws would run with the pipeline of another category.
    std::vector<api::IndexedDraw>& into = draws.emplace_back();
    for (const auto& draw : list) into.push_back(indexed_draw(draw, model));
  }
  std::move(pass).draw_blocks(std::move(pipelines), 0, std::move(draws));
}

rg::PassBuilder bind_main_set(rg::PassBuilder pass, const RasterPassInputs& inputs,
                              std::span<const std::byte, kViewConstantsBytes> view_constants) {
  pass = std::move(pass).constant_bytes(view_constants).bind_expect(inputs.mesh_bindings);
  // The inner call runs first, so the scene buffers are bound before the scene; the trace pass
  // binds the two the other way round. Moving a call here changes the order for all passes that
  // use this set, the decals included.
  pass = inputs.scene->bind_to_pass(inputs.scene_buffers->bind_to_pass(std::move(pass)));
  // Both extra buffers are dereferenced here whatever the stage, so the inputs must have them set
  // for the direct path's main passes and decals.
  pass = mesh_bindings::read_or_empty(std::move(pass), *inputs.extra_buffer_a);
  return mesh_bindings::read_or_empty(std::move(pass), *inputs.extra_buffer_b);
}

// The view, the acceleration structure, the scene set and the sky: what both
// paths' transparent sets start with.
rg::PassBuilder bind_transparent_scene(rg::PassBuilder pass, const RasterPassInputs& inputs,
                                       std::span<const std::byte, kViewConstantsBytes> view_constants,
                                       const rg::MutRenderGraphHandle& tlas, const tavik_sky::SkyResources& sky) {
  // The acceleration structure is read right after the view constants, ahead of the scene. It is
  // taken by reference, so callers must have checked their `tlas` pointer before they come here.
  pass = inputs.scene->bind_to_pass(std::move(pass).constant_bytes(view_constants).read(tlas));
  return tavik_sky::Sky::bind_resources(std::move(pass), sky);
}

rg::PassBuilder bind_transparent_set(rg::PassBuilder pass, const RasterPassInputs& inputs,
                                     std::span<const std::byte, kViewConstantsBytes> view_constants,
                                     const rg::MutRenderGraphHandle& tlas, const tavik_sky::SkyResources& sky) {
  pass = bind_transparent_scene(std::move(pass), inputs, view_constants, tlas, sky);
  return mesh_bindings::read_or_empty(std::move(pass), *inputs.extra_buffer_a);
}

// The depth attachment of the raster passes that write depth.
rg::RenderPassBuilder with_depth(rg::RenderPassBuilder pass, const rg::RenderGraphTexture& depth, api::LoadOp load) {
  // Depth is stored because later passes test against it and the next frame can get it as history.
  // The stencil half is discarded on both ends, as the depth format has none.
  return std::move(pass).depth_stencil(depth, load, api::StoreOp::Store, 0, api::LoadOp::Discard,
                                       api::StoreOp::Discard);
}

// The depth attachment of the passes that test against depth without writing
// it (transparent surfaces, particles, decals): nothing is stored at the end.
rg::RenderPassBuilder testing_depth(rg::RenderPassBuilder pass, const rg::RenderGraphTexture& depth) {
  // `None` leaves the stored depth as the opaque passes wrote it. `Discard` would make its
  // contents undefined for the passes that still test against it and for the next frame's history.
  return std::move(pass).depth_stencil(depth, api::LoadOp::Load, api::StoreOp::None, 0, api::LoadOp::Load,
                                       api::StoreOp::None);
}

api::LoadOp load_op(bool clear) { return clear ? api::LoadOp::Clear : api::LoadOp::Load; }

// Only the draws are joined; `into` keeps its own pipelines and draws the added lists with them.
// Both arguments must therefore come from the same shader name, as the opaque and water lists do,
// which are both asked for as "vbuffer".
void append(StageLists& into, const StageLists& from) {
  for (std::size_t i = 0; i < into.draws.size(); ++i) {
    into.draws[i].insert(into.draws[i].end(), from.draws[i].begin(), from.draws[i].end());
  }
}

// One raster pass of the main set over `lists` into `indices` and `depth`.
void raster_main_pass(rg::RenderGraph& graph, rg::DebugName name, const RasterPassInputs& inputs,
                      std::span<const std::byte, kViewConstantsBytes> view_constants,
                      const rg::RenderGraphTexture& indices, const rg::RenderGraphTexture& depth, bool clear,
                      const StageLists& lists, tavik_material_api::MaterialModel model) {
  // One `clear` flag drives both the indices and the depth, so a pass cannot keep old indices
  // beside fresh depth or the reverse.
  rg::RenderPassBuilder pass = bind_main_set(rg::PassBuilder(graph, std::move(name)), inputs, view_constants)
                                   .into_render_pass()
                                   .render_target(indices, load_op(clear), api::StoreOp::Store);
  draw_lists(with_depth(std::move(pass), depth, load_op(clear)), lists, model);
}

namespace culling = tavik_rasterization::culling;

// Used where no raster pass is recorded that would clear the two targets by its load operation.
// They are persistent textures, so without a clear they would not say "uncovered" and "far" for
// this frame.
void clear_opaque_targets(rg::RenderGraph& graph, const VbufferTargets& targets) {
  rg::PassBuilder(graph, "Clear depth").clear_texture(targets.depth);
  rg::PassBuilder(graph, "Clear vbuffer").clear_texture(targets.vbuffer);
}

// The culled draws of `stages`, variants 0, 1, 2 of each in order.
std::vector<rg::IndirectDrawEntry> select_draws(std::span<const std::uint32_t> stages,
                                                std::span<const culling::Bucket> culled, std::uint64_t draw_count,
                                                tavik_material_api::MaterialModel model) {
  std::vector<rg::IndirectDrawEntry> entries;
  // Goes into push word 1 of each draw, next to the bucket slot in word 0, and is also what the
  // draw list is built with; both must see the same count.
  const auto slots = static_cast<std::uint32_t>(draw_count);
  for (culling::IndirectDraw& draw : culling::indirect_draw_list(stages, culled, slots)) {
    // The raster shaders find the group's per-draw data by its bucket slot;
    // the material model sits in the word the direct draws give it.
    const std::array<std::uint32_t, kDrawPushWords> words{
        draw.bucket_index, slots, 0, 0, 0, static_cast<std::uint32_t>(model)};
    // The words are set before the entry is moved out, since the draw's entry is left empty-handed
    // after the move.
    draw.entry.push_constants.assign(words);
    entries.push_back(std::move(draw.entry));
  }
  return entries;
}

// Each culled bucket's compacted per-draw data in its bucket slot.
rg::PassBuilder bind_draw_groups(rg::PassBuilder pass, std::span<const culling::Bucket> culled) {
  // A bucket without buffers still takes its place as a null pointer, so the list position equals
  // the bucket slot the push words carry: if bucket 4 has none, bucket 5 is still found in slot 5.
  // The pointers refer into `culled`, which must live until the pass has read the list.
  std::vector<const rg::RenderGraphBuffer*> slots;
  for (const culling::Bucket& bucket : culled) {
    slots.push_back(bucket.buffers ? &bucket.buffers->per_draw_data_compacted : nullptr);
  }
  return std::move(pass).read_optional_list<culling::kBucketSlots>(
      std::span<const rg::RenderGraphBuffer* const>(slots));
}

rg::PassBuilder bind_indirect_opaque_set(rg::PassBuilder pass, const RasterPassInputs& inputs,
                                         std::span<const std::byte, kViewConstantsBytes> view_constants,
                                         std::span<const culling::Bucket> culled) {
  // The same start as the direct path's main set, but the culled per-draw data follows in place of
  // the two extra buffers.
  pass = std::move(pass).constant_bytes(view_constants).bind_expect(inputs.mesh_bindings);
  pass = inputs.scene->bind_to_pass(inputs.scene_buffers->bind_to_pass(std::move(pass)));
  return bind_draw_groups(std::move(pass), culled);
}

void draw_indirect(rg::RenderPassBuilder pass, const RasterPassInputs& inputs,
                   std::vector<rg::IndirectDrawEntry> entries) {
  // All indirect draws take their indices from one shared 32-bit index buffer. `inputs.indirect`
  // is read unchecked here; `rasterize_vbuffer_indirect` has already stopped the program if it is
  // absent.
  std::move(pass).draw_indexed_indirect(rg::IndexFormat::U32, inputs.indirect->get().monolith_index_buffer, 0,
                                        std::move(entries));
}

}  // namespace

void VbufferRenderingSystem::mark_visible_nodes(rg::RenderGraph& graph,
                                                const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                const rg::RenderGraphTexture& vbuffer,
                                                const rg::RenderGraphBuffer& flags, std::uint32_t flag_words,
                                                const rg::RenderGraphTexture* previous_vbuffer) {
  // The clear has to come before the marking, which only adds bits: without it, a node seen once
  // would stay flagged in a reused buffer. One group is dispatched for every 64 words, rounded up,
  // so 65 words take 2 groups.
  rg::PassBuilder(graph, "Clear Visible Node Flags")
      .constants(std::array<std::uint32_t, 2>{flag_words, 0})
      .write(flags)
      .dispatch(pipelines.get_pipeline("compute-clear"), (flag_words + 63) / 64, 1, 1);
  const auto mark = [&](const rg::RenderGraphTexture& indices) {
    // The size comes from the texture being marked, not from the current frame, so last frame's
    // indices are covered by their own extent. Groups count 8 texels a side, rounded up: a width
    // of 1366 gives 171 groups.
    const std::uint32_t width = indices.desc.width;
    const std::uint32_t height = indices.desc.height;
    rg::PassBuilder(graph, "Mark Visible Nodes Flags")
        .constants(std::array<std::uint32_t, 2>{width, height})
        .write(indices)
        .write(flags)
        .dispatch(pipelines.get_pipeline("vbuffer-mark-visible-nodes"), (width + 7) / 8, (height + 7) / 8, 1);
  };
  // Both marks write into the same flags without a clear between them, so the result is the union
  // of the nodes seen in the two textures.
  mark(vbuffer);
  if (previous_vbuffer != nullptr) mark(*previous_vbuffer);
}

void VbufferRenderingSystem::apply_transparency(rg::RenderGraph& graph,
                                                const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                const rg::RenderGraphTexture& oit_sum,
                                                const rg::RenderGraphTexture& oit_alpha_product,
                                                const rg::RenderGraphTexture& color) {
  // Reads the two accumulation targets and changes `color` in place. They are cleared by the first
  // transparent pass of the frame, so when none was recorded their contents mean nothing and this
  // must not run. The groups cover `color` in blocks of 8 by 8 texels, rounded up.
  rg::PassBuilder(graph, "Apply transparency")
      .read(oit_sum)
      .read(oit_alpha_product)
      .write(color)
      .dispatch(pipelines.get_pipeline("transparency_resolve"), (color.desc.width + 7) / 8, (color.desc.height + 7) / 8,
                1);
}

VbufferRenderingSystem::VbufferRenderingSystem(rg::RenderGraphPersistentStore& store) {
  // The handles are what `render` later passes to the graph to find last frame's textures and
  // flags again, so one system must be kept across frames; a new one would take new handles and
  // start without history.
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(3);
  depth_target_ = handles[0];
  vbuffer_ = handles[1];
  node_visibility_flags_ = handles[2];
}

VbufferTargets VbufferRenderingSystem::render(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines, const VbufferScene& scene,
    const RasterPassInputs& raster_inputs, const rg::MutRenderGraphHandle* tlas,
    const tavik_sky::SkyResources& sky_resources, std::span<const std::byte, kViewConstantsBytes> view_constants,
    std::span<const std::byte, kTraceConstantsBytes> trace_constants, RenderExtent extent) const {
  TAVIK_CPU_MARKER("tavik_visibility_buffer::vbuffer_rendering_system::VbufferRenderingSystem::render");
  // Water gets its own targets only when the switch asks for them and this system draws the water
  // at all. The paths later tell the cases apart by `targets.water_depth` and `draws_water_`: own
  // targets, drawn with the opaque stages, or not drawn.
  const bool separate_water = kSeparateWaterTargets.get() && draws_water_;
  const bool traced = kRayTracePrimaries.get();
  const bool wboit = kWboit.get();

  // The history half is optional. It is passed on in the targets, and the node marking uses it
  // only when it is there.
  auto [vbuffer, previous_vbuffer] =
      graph.persistent_texture_with_history(vbuffer_, "Visibility buffer indices", indices_desc(extent));
  auto [depth, previous_depth] =
      graph.persistent_texture_with_history(depth_target_, "Depth Target", depth_desc(extent));
  VbufferTargets targets{std::move(vbuffer),
                         std::move(depth),
                         std::move(previous_vbuffer),
                         std::move(previous_depth),
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         false};
  // The traced path draws no transparent surfaces, so it gets no accumulation targets. The raster
  // paths take an empty `oit_sum` as the sign to leave their transparent passes out, which is also
  // how the Wboit switch reaches them.
  if (!traced && wboit) {
    targets.oit_sum = graph.create_texture("Visibility buffer sum OIT target",
                                           target_desc(extent, api::TextureFormat::R16g16b16a16Sfloat,
                                                       api::TextureUsage::RENDER_TARGET, api::ColorClearValue{}));
    // Cleared to 1, the neutral value of a product, while the sum target starts at 0. Clearing
    // this one to 0 would hold every later product at 0.
    targets.oit_alpha_product =
        graph.create_texture("Visibility buffer alpha product OIT target",
                             target_desc(extent, api::TextureFormat::R16Sfloat, api::TextureUsage::RENDER_TARGET,
                                         api::ColorClearValue{{1.0F, 1.0F, 1.0F, 1.0F}}));
  }
  if (separate_water) {
    // Indices and depth of the water are made together. The paths test mostly `water_depth` and
    // then dereference `water_vbuffer`, so neither may be created alone.
    targets.water_vbuffer = graph.create_texture("Water - Visibility buffer indices", indices_desc(extent));
    targets.water_depth = graph.create_texture("Water - Depth Target", depth_desc(extent));
  }

  // Without a top-level structure there is nothing to trace: rasterization
  // fills the targets, so the frame never reads unwritten ones.
  if (kRayTracePrimaries.get() && tlas != nullptr) {
    trace_primaries(graph, pipelines, raster_inputs, *tlas, scene, trace_constants, view_constants, targets, nullptr);
  } else if (kIndirectRasterization.get()) {
    rasterize_vbuffer_indirect(graph, pipelines, scene, raster_inputs, tlas, sky_resources, view_constants, targets);
  } else {
    // The fallback needs neither an acceleration structure nor indirect bindings; a null `tlas`
    // here only leaves out the transparent passes.
    rasterize_vbuffer(graph, pipelines, scene, raster_inputs, tlas, sky_resources, view_constants, targets);
  }
  return targets;
}

TraceConstants trace_constants_of(std::span<const std::byte, kViewConstantsBytes> view_constants,
                                  bool has_water_targets, std::uint32_t width, std::uint32_t height) {
  TraceConstants constants;
  // clip->world, view->clip, clip->view and world->clip, in the view block's numbering.
  constexpr std::array<std::size_t, 4> kMatrices{5, 1, 0, 4};
  // Each matrix takes 64 bytes, so number 5 is copied from byte 320, number 1 from 64, number 0
  // from 0 and number 4 from 256. The order of `kMatrices` is the order in the block that the
  // trace shader receives.
  for (std::size_t i = 0; i < kMatrices.size(); ++i) {
    std::memcpy(constants.matrices[i].data(), view_constants.data() + kMatrices[i] * 64, 64);
  }
  // Bytes 512 to 523 lie behind the eight matrix places of 64 bytes and inside the 528-byte view
  // block.
  std::memcpy(constants.view_extra.data(), view_constants.data() + 512, sizeof(constants.view_extra));
  constants.has_water_targets = has_water_targets ? 1 : 0;
  constants.width = width;
  constants.height = height;
  return constants;
}

void VbufferRenderingSystem::trace_primaries(rg::RenderGraph& graph,
                                             const tavik_shader_database::ShaderPipelineSource& pipelines,
                                             const RasterPassInputs& raster_inputs,
                                             const rg::MutRenderGraphHandle& tlas, const VbufferScene& scene,
                                             std::span<const std::byte, kTraceConstantsBytes> trace_constants,
                                             std::span<const std::byte, kViewConstantsBytes> view_constants,
                                             const VbufferTargets& targets,
                                             const mesh_bindings::ClusterBindings* cluster_bindings) {
  TAVIK_CPU_MARKER("tavik_visibility_buffer::vbuffer_rendering_system::VbufferRenderingSystem::trace_primaries");
  const RasterPassInputs& in = raster_inputs;
  // The water flag is taken from the targets themselves, so the shader is told about separate
  // water exactly when those targets were created.
  const TraceConstants constants = trace_constants_of(view_constants, targets.water_depth.has_value(),
                                                      targets.vbuffer.desc.width, targets.vbuffer.desc.height);
  rg::PassBuilder builder = rg::PassBuilder(graph, "Trace VBuffer Primaries With Barycentrics")
                                .constant_bytes(std::as_bytes(std::span(&constants, 1)))
                                .constant_bytes(trace_constants)
                                .read(tlas)
                                .bind_expect(in.mesh_bindings);
  // The inner call binds the scene first and the scene buffers after it, the reverse of
  // `bind_main_set`.
  builder = in.scene_buffers->bind_to_pass(in.scene->bind_to_pass(std::move(builder)));
  if (cluster_bindings != nullptr) builder = cluster_bindings->bind_to_pass(std::move(builder));
  // The feature mask has to agree with the bindings just made: cluster geometry is bound if and
  // only if the variant with the meshlet bit is chosen. `render` passes no clusters and so gets
  // mask 1.
  const std::uint32_t mask = cluster_bindings != nullptr ? kTraceClusterMask : kTraceMask;
  // Indices and depth are both cleared and stored by this one pass, so the traced path needs no
  // separate clear. Depth is an output here as well, which lets later passes use it as they would
  // rasterized depth.
  std::move(builder)
      .into_render_pass()
      .render_target(targets.vbuffer, api::LoadOp::Clear, api::StoreOp::Store)
      .depth_stencil(targets.depth, api::LoadOp::Clear, api::StoreOp::Store, 0, api::LoadOp::Discard,
                     api::StoreOp::Discard)
      .draw(pipelines.get_pipeline_with_features("trace-vbuffer-primaries",
                                                 static_cast<tavik_shader_database::ShaderFeatureFlags>(mask)),
            6, 1);

  // The water is drawn from the raster world's direct lists even in a traced frame, with a clear
  // of its own targets, so this path also needs `scene.raster_world` when separate water is on.
  if (targets.water_depth && targets.water_vbuffer) {
    raster_main_pass(graph, "Water VBuffer Raster Main Pass", in, view_constants, *targets.water_vbuffer,
                     *targets.water_depth, true, stage_lists(scene, pipelines, RasterStage::Water, "vbuffer"),
                     scene.material_model);
  }
}

// Records the stages in a fixed order. The opaque pass clears indices and depth and the cut-out
// pass adds to them; transparent surfaces and decals then test against that finished depth without
// writing it. Separate water comes last and touches only its own pair of targets. The stage check
// boxes have no effect here, as `raster_stages_` is not read.
void VbufferRenderingSystem::rasterize_vbuffer(rg::RenderGraph& graph,
                                               const tavik_shader_database::ShaderPipelineSource& pipelines,
                                               const VbufferScene& scene, const RasterPassInputs& raster_inputs,
                                               const rg::MutRenderGraphHandle* tlas,
                                               const tavik_sky::SkyResources& sky_resources,
                                               std::span<const std::byte, kViewConstantsBytes> view_constants,
                                               VbufferTargets& targets) const {
  TAVIK_CPU_MARKER("tavik_visibility_buffer::vbuffer_rendering_system::VbufferRenderingSystem::rasterize_vbuffer");
  const RasterPassInputs& in = raster_inputs;
  StageLists opaque = stage_lists(scene, pipelines, RasterStage::Opaque, "vbuffer");
  const StageLists water = stage_lists(scene, pipelines, RasterStage::Water, "vbuffer");
  // Without targets of its own, water joins the opaque draws and competes with them by depth. With
  // `draws_water_` off it is in neither place, because `render` then makes no water targets.
  if (!targets.water_depth && draws_water_) append(opaque, water);

  auto main_pass = [&](rg::DebugName name, const rg::RenderGraphTexture& indices, const rg::RenderGraphTexture& depth,
                       bool clear, const StageLists& lists) {
    raster_main_pass(graph, std::move(name), in, view_constants, indices, depth, clear, lists, scene.material_model);
  };
  // Recorded even when the opaque lists are empty, because its load operation is the frame's only
  // clear of the two main targets on this path. The cut-out pass behind it loads them and relies
  // on that.
  main_pass("VBuffer Raster Main Pass", targets.vbuffer, targets.depth, true, opaque);
  main_pass("VBuffer Raster Alpha Cut-out Pass", targets.vbuffer, targets.depth, false,
            stage_lists(scene, pipelines, RasterStage::AlphaTested, "vbuffer-with-alpha-test"));

  // The transparent shaders' set includes the acceleration structure, so without one no
  // transparent pass can be bound and `has_transparency` stays false.
  if (targets.oit_sum && tlas != nullptr) {
    TAVIK_ASSERT(targets.oit_alpha_product.has_value(), "The sum OIT target comes with the alpha product target");
    auto transparent_pass = [&](rg::DebugName name, bool clear, const StageLists& lists) {
      rg::RenderPassBuilder pass =
          bind_transparent_set(rg::PassBuilder(graph, std::move(name)), in, view_constants, *tlas, sky_resources)
              .into_render_pass()
              .render_target(*targets.oit_sum, load_op(clear), api::StoreOp::Store)
              .render_target(*targets.oit_alpha_product, load_op(clear), api::StoreOp::Store);
      draw_lists(testing_depth(std::move(pass), targets.depth), lists, scene.material_model);
    };
    const bool blended = stage_has_draws(scene, RasterStage::AlphaBlended);
    if (blended) {
      transparent_pass("VBuffer Raster Alpha Blend Pass", true,
                       stage_lists(scene, pipelines, RasterStage::AlphaBlended, "alpha-blend"));
    }
    const bool particles = stage_has_draws(scene, RasterStage::Particles);
    if (particles) {
      constexpr std::string_view kParticles = "particle-alpha-blend";
      // Clears the accumulation targets only if no blend pass ran before it: with both stages
      // present the blend pass clears and the particles add to its result, and with particles
      // alone this pass has to clear.
      transparent_pass(
          "Particle Raster Alpha Blend Pass", !blended,
          stage_lists(scene, pipelines, RasterStage::Particles, kParticles, particle_mask(pipelines, kParticles, in)));
    }
    // True only if at least one pass above cleared and filled the targets, which is what
    // `apply_transparency` depends on.
    targets.has_transparency = blended || particles;
  }

  if (stage_has_draws(scene, RasterStage::Decals)) {
    const StageLists decals = stage_lists(scene, pipelines, RasterStage::Decals, "decal");
    // Created only when there are decals, so an empty `decal_buffer` tells later code that there
    // are none. The size is taken from the depth target, because attachments of one pass must
    // match and the extent is not passed in.
    rg::RenderGraphTexture decal_buffer =
        graph.create_texture("Decal buffer", target_desc({targets.depth.desc.width, targets.depth.desc.height},
                                                         api::TextureFormat::R8g8b8a8UnormSrgb,
                                                         api::TextureUsage::RENDER_TARGET, api::ColorClearValue{}));
    rg::RenderPassBuilder pass = bind_main_set(rg::PassBuilder(graph, "VBuffer Raster Decals"), in, view_constants)
                                     .into_render_pass()
                                     .render_target(decal_buffer, api::LoadOp::Clear, api::StoreOp::Store);
    draw_lists(testing_depth(std::move(pass), targets.depth), decals, scene.material_model);
    targets.decal_buffer = std::move(decal_buffer);
  }

  if (targets.water_depth) {
    main_pass("Water VBuffer Raster Main Pass", *targets.water_vbuffer, *targets.water_depth, true, water);
  }
}

// With last frame's flags at hand, the opaque stages are drawn in phases: flagged nodes first,
// then a depth pyramid from their depth, then the survivors of a culling against it, optionally
// near ones before far ones. Without flags, one culling and one clearing pass do all the work.
// Separate water, decals and transparent surfaces are drawn once, from the last culling's draws.
// The new flags are marked after all opaque passes, since they are read from the finished indices.
void VbufferRenderingSystem::rasterize_vbuffer_indirect(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines, const VbufferScene& scene,
    const RasterPassInputs& raster_inputs, const rg::MutRenderGraphHandle* tlas,
    const tavik_sky::SkyResources& sky_resources, std::span<const std::byte, kViewConstantsBytes> view_constants,
    VbufferTargets& targets) const {
  TAVIK_CPU_MARKER(
      "tavik_visibility_buffer::vbuffer_rendering_system::VbufferRenderingSystem::rasterize_vbuffer_indirect");
  const RasterPassInputs& in = raster_inputs;
  if (!in.indirect) tavik_panic("Indirect rasterization bindings must exist");
  const mesh_bindings::IndirectRasterizationBindings& indirect = in.indirect->get();
  // With no instances there is nothing to cull, but the main targets must still read as uncovered
  // and far. Transparency and decals stay reported as absent.
  if (indirect.instance_count == 0) {
    clear_opaque_targets(graph, targets);
    return;
  }

  std::optional<rg::RenderGraphBuffer> current_flags;
  std::optional<rg::RenderGraphBuffer> previous_flags;
  // One bit per node, rounded up to whole words: 100 nodes take 4 words, or 16 bytes. With node
  // flags on, the buffer size and the marking's clear both use this count.
  const std::uint32_t flag_words = (scene.node_count + 31) / 32;
  // The buffer for this frame exists as soon as the switch is on, its predecessor only if the
  // store has one. So the first frame with flags draws in one phase and marks, and a later frame
  // can draw in two.
  if (kNodeVisibilityFlags.get()) {
    auto [current, previous] = graph.persistent_buffer_with_history(
        node_visibility_flags_, "Node Visibility Flags", 4 * std::uint64_t{flag_words}, api::MemoryLocation::GpuOnly,
        api::BufferUsage::Storage);
    current_flags = std::move(current);
    previous_flags = std::move(previous);
  }

  // These are `RasterStage` numbers: 0 opaque, 1 cut-out and 5 water. The same numbers index
  // `kNames`, `stages` and the check boxes, so the tables must stay in that order.
  std::vector<std::uint32_t> opaque_stages{0, 1};
  if (!targets.water_depth && draws_water_) opaque_stages.push_back(5);
  constexpr std::array<std::string_view, 6> kNames = {"vbuffer-indirect",     "vbuffer-indirect-with-alpha-test",
                                                      "alpha-blend-indirect", "particle-alpha-blend-indirect",
                                                      "decal-indirect",       "vbuffer-indirect"};
  std::array<culling::StageEntry, 6> stages;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const bool particles = i == static_cast<std::size_t>(RasterStage::Particles);
    // A stage switched off in the settings panel is disabled in the culling itself. Particles are
    // the one stage with an explicit feature mask, because their variant depends on the device.
    stages[i] = {kNames[i],
                 !raster_stages_[i] ? culling::StageMode::Disabled
                 : particles        ? culling::StageMode::Masked
                                    : culling::StageMode::Plain,
                 particles ? particle_mask(pipelines, kNames[i], in) : 0};
  }
  // Bytes 256 to 319 are matrix number 4 of the view block, world->clip, the same bytes that
  // `trace_constants_of` copies as its last matrix.
  const auto view_matrix = view_constants.subspan<256, 64>();

  // Draws the opaque stages of one culling result into the main targets. It is called up to three
  // times a frame, and only the first call may clear, or the depth and indices of the earlier
  // phases would be lost.
  auto opaque_pass = [&](std::span<const culling::Bucket> culled, bool clear) {
    std::vector<rg::IndirectDrawEntry> entries =
        select_draws(opaque_stages, culled, indirect.draw_count, scene.material_model);
    if (entries.empty()) {
      // With no draws there is no raster pass whose load operation would clear, so the clear is
      // recorded by itself. Later phases with no draws simply leave the targets as they are.
      if (clear) clear_opaque_targets(graph, targets);
      return;
    }
    rg::RenderPassBuilder pass =
        bind_indirect_opaque_set(rg::PassBuilder(graph, "VBuffer Raster Opaque Pass (indirect)"), in, view_constants,
                                 culled)
            .into_render_pass()
            .render_target(targets.vbuffer, load_op(clear), api::StoreOp::Store);
    draw_indirect(with_depth(std::move(pass), targets.depth, load_op(clear)), in, std::move(entries));
  };

  // Reduces the main depth as it stands at the call, so it must be called after the opaque pass
  // whose surfaces are to hide others. A failed build stops the program.
  const auto pyramid_of_depth = [&](std::string name) {
    auto built = tavik_single_pass_downsample::build_depth_pyramid(pipelines, graph, targets.depth, std::move(name));
    if (!built) tavik_panic(built.error());
    return std::move(*built);
  };
  std::optional<rg::RenderGraphTexture> pyramid;
  const bool between_centres = kSkipBetweenTexelCentres.get();
  // `first_flag` is set on whichever culling comes first in the frame: on this one when there are
  // no earlier flags, otherwise on the phase below.
  culling::IndirectCullInputs second{
      .first_flag = !previous_flags, .box_splits = kOcclusionBoxSplits.get(), .skip_between_centres = between_centres};
  if (previous_flags) {
    second.visibility_flags = &*previous_flags;
    // The first phase has no depth pyramid, since nothing is drawn yet; it chooses by last frame's
    // flags instead. Only its opaque draws are used, as the other stages take theirs from the last
    // culling.
    const std::vector<culling::Bucket> first =
        culling::prefix_sum_mesh_parts(graph, targets.depth, pipelines, in, view_matrix,
                                       {.visibility_flags = &*previous_flags,
                                        .first_flag = true,
                                        .phase_flag = 1,
                                        .skip_between_centres = between_centres},
                                       stages);
    opaque_pass(first, true);
    pyramid = pyramid_of_depth("Depth Pyramid");
    // Where the first phase's depth lies open (a surface that neither of the
    // last two frames showed, uncovered now), each coarser pyramid texel
    // above the hole keeps every box behind it. Drawn first, the survivors
    // near the eye fill most such holes; the rest are tested against a
    // pyramid that holds them too.
    if (const float near_first = kNearFirstDistance.get(); near_first > 0.0F) {
      second.split_distance = near_first;
      // Each stage owns three neighbouring bucket bits, one per variant. Stages 0 and 1 give 7 and
      // 56, together 63; with water, stage 5 adds 7 << 15, which makes 0x3803F.
      for (const std::uint32_t stage : opaque_stages) second.split_buckets |= 7u << (3 * stage);
      // Copied only after the distance and the buckets are set, so the near and far cullings split
      // the same draws at the same depth.
      culling::IndirectCullInputs near = second;
      near.depth_pyramid = &*pyramid;
      near.split = culling::DepthSplit::Near;
      near.bucket_label = kNearBucketLabel;
      std::array<culling::StageEntry, 6> near_stages;
      for (std::size_t i = 0; i < stages.size(); ++i) {
        const bool opaque = std::find(opaque_stages.begin(), opaque_stages.end(), i) != opaque_stages.end();
        // Stages outside the opaque set are disabled for the near culling, because `opaque_pass`
        // would not draw them and the last culling builds their draws.
        near_stages[i] = opaque ? stages[i] : culling::StageEntry{kNames[i], culling::StageMode::Disabled, 0};
      }
      opaque_pass(culling::prefix_sum_mesh_parts(graph, targets.depth, pipelines, in, view_matrix, near, near_stages),
                  false);
      // This assignment replaces the pyramid that `near.depth_pyramid` points at, so it has to
      // stay behind the near culling, which must still test against the first phase's depth.
      pyramid = pyramid_of_depth("Depth Pyramid Near");
      second.split = culling::DepthSplit::Far;
    }
  }
  // Set only here, so that the last culling sees the newest pyramid: the one after the near pass,
  // else the first phase's, else none when the frame has a single phase.
  second.depth_pyramid = pyramid ? &*pyramid : nullptr;
  const std::vector<culling::Bucket> culled =
      culling::prefix_sum_mesh_parts(graph, targets.depth, pipelines, in, view_matrix, second, stages);
  // Clears only when no earlier phase has drawn. These draws also complete the depth that the
  // decals and transparent surfaces test against.
  opaque_pass(culled, !previous_flags);

  // Records one pass over some stages of the last culling and tells whether it did. A transparent
  // pass ignores `colour` and writes the two accumulation targets, dereferencing them and `tlas`,
  // so its caller must have checked all three; any other pass needs a `colour` target.
  const auto indirect_pass = [&](std::span<const std::uint32_t> stage_set, const char* name, bool transparent,
                                 const rg::RenderGraphTexture* colour, const rg::RenderGraphTexture& depth,
                                 api::LoadOp depth_load) {
    std::vector<rg::IndirectDrawEntry> entries =
        select_draws(stage_set, culled, indirect.draw_count, scene.material_model);
    // No pass also means no clear, so the caller must not report a target as filled when this
    // returns false.
    if (entries.empty()) return false;
    rg::PassBuilder builder(graph, name);
    if (transparent) {
      // The order differs from the opaque set: view, acceleration structure, scene and sky come
      // first, then the mesh bindings, the scene buffers and the culled draw data.
      builder = bind_transparent_scene(std::move(builder), in, view_constants, *tlas, sky_resources)
                    .bind_expect(in.mesh_bindings);
      builder = bind_draw_groups(in.scene_buffers->bind_to_pass(std::move(builder)), culled);
    } else {
      builder = bind_indirect_opaque_set(std::move(builder), in, view_constants, culled);
    }
    rg::RenderPassBuilder pass = std::move(builder).into_render_pass();
    if (transparent) {
      pass = std::move(pass)
                 .render_target(*targets.oit_sum, api::LoadOp::Clear, api::StoreOp::Store)
                 .render_target(*targets.oit_alpha_product, api::LoadOp::Clear, api::StoreOp::Store);
    } else {
      pass = std::move(pass).render_target(*colour, api::LoadOp::Clear, api::StoreOp::Store);
    }
    // A loaded depth target is only tested against by these passes.
    pass = depth_load == api::LoadOp::Load ? testing_depth(std::move(pass), depth)
                                           : with_depth(std::move(pass), depth, depth_load);
    draw_indirect(std::move(pass), in, std::move(entries));
    return true;
  };

  if (targets.water_depth) {
    // Separate water is tested against its own cleared depth only, so water behind an opaque
    // surface is still written to the water targets.
    const std::uint32_t water[] = {5};
    indirect_pass(water, "Water VBuffer Raster Opaque Pass (indirect)", false, &*targets.water_vbuffer,
                  *targets.water_depth, api::LoadOp::Clear);
  }
  // With the camera held a node can cover texels in one frame and none in
  // the next (a thin node under the sub-texel jitter, or one that moves). Had
  // the first phase drawn only what the last frame showed, it would miss such
  // a node when it shows again, and the texels it covers would lie open in
  // the depth pyramid, far to every box behind them at each coarser level:
  // the flags keep what either of the last two frames showed.
  if (current_flags) {
    // Marks from the main indices, so water drawn into its own targets sets no bits, and neither
    // do decals or transparent surfaces, which do not write indices.
    mark_visible_nodes(graph, pipelines, targets.vbuffer, *current_flags, flag_words,
                       targets.previous_vbuffer ? &*targets.previous_vbuffer : nullptr);
  }
  if (targets.oit_sum && tlas != nullptr) {
    TAVIK_ASSERT(targets.oit_alpha_product.has_value(), "The sum OIT target comes with the alpha product target");
    // Blended surfaces and particles share one pass here, so it can always clear the accumulation
    // targets; the direct path needs two passes and has to decide which of them clears.
    const std::uint32_t transparent[] = {2, 3};
    if (indirect_pass(transparent, "VBuffer Raster Transparent Pass (indirect)", true, nullptr, targets.depth,
                      api::LoadOp::Load)) {
      targets.has_transparency = true;
    }
  }
  const std::uint32_t decal_stage[] = {4};
  // The draws are selected once just to learn whether there are decals, before a texture is
  // created for them. The pass below selects again from the same culling result and so finds the
  // same entries.
  if (!select_draws(decal_stage, culled, indirect.draw_count, scene.material_model).empty()) {
    rg::RenderGraphTexture decal_buffer =
        graph.create_texture("Decal buffer", target_desc({targets.depth.desc.width, targets.depth.desc.height},
                                                         api::TextureFormat::R8g8b8a8UnormSrgb,
                                                         api::TextureUsage::RENDER_TARGET, api::ColorClearValue{}));
    // Loading the main depth makes this a testing pass: decals are hidden by nearer opaque
    // surfaces but leave the depth unchanged.
    indirect_pass(decal_stage, "VBuffer Decal", false, &decal_buffer, targets.depth, api::LoadOp::Load);
    targets.decal_buffer = std::move(decal_buffer);
  }
}

}  // namespace tavik_visibility_buffer
