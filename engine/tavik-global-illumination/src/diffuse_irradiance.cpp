/*
 * Records the render-graph passes that turn depth, normals and the scene's acceleration structure
 * into one frame of diffuse indirect light. Rays are prepared, traced and resolved at the trace
 * extent, go as reservoirs through a temporal step, two spatial steps and a ray-traced validation,
 * and are then resolved at full extent, accumulated over frames and optionally filtered. What one
 * frame leaves for the next lies in textures behind the persistent handles that the constructor
 * allocates. The order of recording matters, because several passes rewrite a resource that an
 * earlier one filled. Small helpers keep the binding layout constant by filling the slots of
 * absent inputs with empty ones.
 */
#include "tavik_global_illumination/diffuse_irradiance.hpp"

#include <utility>
#include <vector>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_global_illumination/frame_values.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_graph/binding_step.hpp"

namespace tavik_global_illumination {

namespace api = tavik_render_backend_api;
namespace resolutions = tavik_gpu_shared::resolutions;
using Features = tavik_render_backend_api_types::ShaderFeatureFlags;
using Format = api::TextureFormat;

namespace {

// Rounds up, so a partly covered last group is still dispatched. With a group size of 8, an extent
// of 540 gives 67 full groups and a remainder of 4, hence 68. Testing the remainder instead of
// adding size - 1 first also keeps extents near the 32-bit limit from wrapping.
std::uint32_t groups_of(std::uint32_t extent) {
  return extent / kDiffuseGroupSize + (extent % kDiffuseGroupSize != 0 ? 1 : 0);
}

// Both usages are set because a texture made here is written as storage by one pass and may be
// sampled by a later one.
rg::TextureDesc storage_desc(resolutions::Resolution extent, Format format) {
  return rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), format,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

// A persistent texture's two sides: the one this frame writes and, if there is one, the one left
// by the frame before.
struct History {
  rg::RenderGraphTexture current;
  std::optional<rg::RenderGraphTexture> previous;
  // The pointer refers into this History, so it must not outlive it. Null means no previous frame,
  // which read_optional and write_if_present accept.
  const rg::RenderGraphTexture* previous_or_null() const { return previous ? &*previous : nullptr; }
};

// The handle ties the texture to its counterpart of the last frame; the name does not, as two
// different handles both use "Temporal reservoirs".
History history(rg::RenderGraph& graph, rg::RenderGraphPersistentHandle handle, std::string_view name,
                resolutions::Resolution extent, Format format) {
  auto [current, previous] = graph.persistent_texture_with_history(handle, name, storage_desc(extent, format));
  return {std::move(current), std::move(previous)};
}

// An absent texture still takes its slot, so the bindings added afterwards keep their positions in
// the kernel's layout.
rg::PassBuilder write_if_present(rg::PassBuilder builder, const rg::RenderGraphTexture* texture) {
  if (texture == nullptr) return std::move(builder).bind_empty();
  return std::move(builder).write(*texture);
}

// Everything the passes of one frame share, fixed before the first pass.
struct Frame {
  // Both references point at the caller's data, so a Frame is valid only during the
  // diffuse_irradiance call that built it.
  const DiffuseIrradianceInputs& inputs;
  const GiSceneInputs& scene;
  resolutions::Resolution full;
  resolutions::Resolution trace;
  float ratio = 1;
  std::uint32_t scale_factor = 1;
  std::uint32_t seed = 0;
  std::uint32_t validation = 0;
  bool inline_tracing = false;
  Features ray_features{};
  // Group counts, not pixels: the trace extent and the full extent divided by the group size and
  // rounded up. Ray pipelines use the extent itself instead.
  std::array<std::uint32_t, 3> trace_groups{};
  std::array<std::uint32_t, 3> full_groups{};
};

// The transient and history textures and buffers of the frame.
struct Resources {
  History output_irradiance;
  History output_irradiance_trace;
  rg::RenderGraphTexture candidate_output;
  rg::RenderGraphBuffer rays;
  rg::RenderGraphBuffer nee_rays;
  rg::RenderGraphBuffer nee_results;
  rg::RenderGraphTexture candidate_radiance;
  rg::RenderGraphTexture candidate_hit_normals;
  History temporal_reservoirs_a;
  rg::RenderGraphTexture restir_validity;
  History temporal_output;
  History temporal_reservoirs_b;
};

// The three ray passes' pipelines with their shader binding tables. The tables are set only when
// tracing goes through ray pipelines; with inline tracing they stay empty and trace() does not
// touch them.
struct RayPipelines {
  std::shared_ptr<api::Pipeline> diffuse;
  std::shared_ptr<api::Pipeline> nee;
  std::shared_ptr<api::Pipeline> visibility;
  std::optional<rg::MutRenderGraphHandle> diffuse_sbt;
  std::optional<rg::MutRenderGraphHandle> nee_sbt;
  std::optional<rg::MutRenderGraphHandle> visibility_sbt;
};

// Picks one of four kernels from two independent choices. The light choice has to agree with
// bind_lights, which fills the light slots by the same light_bvh flag.
std::string_view diffuse_ray_kernel(bool inline_tracing, bool light_bvh) {
  if (inline_tracing) return light_bvh ? "trace-diffuse-rays-lightbvh" : "trace-diffuse-rays";
  return light_bvh ? "trace-diffuse-rays-pipeline-lightbvh" : "trace-diffuse-rays-pipeline";
}

// All three pipelines follow the same inline_tracing flag that trace() tests later, so a compute
// kernel never ends up in a raytrace call or the other way round.
RayPipelines ray_pipelines(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                           const Frame& frame) {
  const bool inline_tracing = frame.inline_tracing;
  const auto lookup = [&](std::string_view name) {
    return pipelines.get_pipeline_with_features(name, frame.ray_features);
  };
  RayPipelines out{.diffuse = lookup(diffuse_ray_kernel(inline_tracing, frame.scene.light_bvh)),
                   .nee = lookup(inline_tracing ? "trace-diffuse-nee-rays" : "trace-diffuse-nee-rays-pipeline"),
                   .visibility = lookup(inline_tracing ? "trace-spatial-validation-rays-inline"
                                                       : "trace-spatial-validation-rays-pipeline"),
                   .diffuse_sbt = std::nullopt,
                   .nee_sbt = std::nullopt,
                   .visibility_sbt = std::nullopt};
  if (!inline_tracing) {
    // Entry numbers index the pipeline's shader groups. The diffuse pipeline has two hit groups, 1
    // and 2, which moves its miss entry to 3; the two pipelines below have one hit group and their
    // miss entry at 2.
    out.diffuse_sbt = graph.import_shared_resource(
        "Diffuse rays SBT", out.diffuse, {.hit_group_entries = {1, 2}, .miss_entries = {3}, .ray_generation_entry = 0});
    out.nee_sbt = graph.import_shared_resource(
        "Diffuse rays NEE SBT", out.nee, {.hit_group_entries = {1}, .miss_entries = {2}, .ray_generation_entry = 0});
    out.visibility_sbt =
        graph.import_shared_resource("Diffuse rays visibility SBT", out.visibility,
                                     {.hit_group_entries = {1}, .miss_entries = {2}, .ray_generation_entry = 0});
  }
  return out;
}

// Inline: 8 × 8 groups over the trace extent; pipelines: one ray per trace pixel.
void trace(rg::PassBuilder builder, const Frame& frame, const std::shared_ptr<api::Pipeline>& pipeline,
           const std::optional<rg::MutRenderGraphHandle>& sbt) {
  // Dereferencing the table in the other branch relies on ray_pipelines having filled it, which it
  // does exactly when inline_tracing is false.
  if (frame.inline_tracing) {
    std::move(builder).dispatch(pipeline, frame.trace_groups[0], frame.trace_groups[1], 1);
  } else {
    std::move(builder).raytrace(pipeline, *sbt, frame.trace[0], frame.trace[1], 1);
  }
}

// The geometry, mesh buffer and scene sets, each with the slots the kernels read.
rg::PassBuilder bind_world(rg::PassBuilder builder, const GiSceneInputs& scene) {
  builder = rg::bind_exactly(std::move(builder), scene.geometry_bindings, kGeometryBindingSlots, "geometry bindings");
  builder = rg::bind_exactly(std::move(builder), scene.mesh_bindings, kMeshBufferBindingSlots, "mesh buffer bindings");
  return rg::bind_exactly(std::move(builder), scene.scene_bindings, kSceneBindingSlots, "scene bindings");
}

// The layout reserves the CDF slots first and the BVH slots after them, and one of the two ranges
// is filled per frame. With a light BVH the CDF range is emptied before the real bindings go in;
// without one the BVH range is emptied after them. Either way the next binding lands on the same
// slot.
rg::PassBuilder bind_lights(rg::PassBuilder builder, const GiSceneInputs& scene) {
  if (scene.light_bvh) builder = std::move(builder).bind_empty_n(kLightCdfBindingSlots);
  builder = rg::bind_exactly(std::move(builder), scene.light_sampling,
                             scene.light_bvh ? kLightBvhBindingSlots : kLightCdfBindingSlots, "light bindings");
  if (!scene.light_bvh) builder = std::move(builder).bind_empty_n(kLightBvhBindingSlots);
  return builder;
}

// The NRC's answers replace what the trace stored for rays that made a query.
void inject_nrc_radiance(const DiffuseIrradianceInputs& inputs, rg::RenderGraph& graph,
                         const tavik_shader_database::ShaderPipelineSource& pipelines,
                         const rg::RenderGraphBuffer& rays, std::uint32_t width, std::uint32_t height) {
  // Both the bindings and the callback are needed; with either one missing, the traced results in
  // the ray buffer stay as they are.
  if (!inputs.nrc || !inputs.nrc_injection) return;
  // The pointers refer to objects of the running diffuse_irradiance call, so the callback must use
  // them before it returns and not store them. The count it receives is the number of trace
  // pixels, one ray record each.
  inputs.nrc_injection({&graph, &pipelines, &rays, width * height, width, height});
}

// Turns an optional pointer into a reference, or panics with a message naming the missing input.
const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, const char* what) {
  if (texture == nullptr) tavik_panic(std::string("assertion failed: diffuse GI is given ") + what);
  return *texture;
}

// Runs before any pass is recorded, so a missing input stops the frame with a clear message rather
// than with a half-built graph. It covers the pointers that diffuse_irradiance dereferences
// without a further test, apart from the depth, which is checked where its size is read. The
// previous depth is left out because it may be null.
void check_inputs(const DiffuseIrradianceInputs& inputs) {
  TAVIK_ASSERT(inputs.scene != nullptr && inputs.blue_noise != nullptr,
               "assertion failed: diffuse GI is given the scene and the blue-noise buffers");
  // Dereferenced only after the assertion above has ruled out null.
  const GiSceneInputs& scene = *inputs.scene;
  TAVIK_ASSERT(scene.tlas != nullptr && scene.geometry_bindings && scene.light_sampling && scene.mesh_bindings &&
                   scene.scene_bindings && scene.sky,
               "assertion failed: diffuse GI is given the scene's acceleration structure and bindings");
  required(scene.shading_normals, "the shading normals");
  required(scene.geometric_normals, "the geometric normals");
  required(scene.reprojection_helper, "the reprojection helper texture");
}

}  // namespace

// light_bvh travels with the light bindings because it tells which of the two light layouts they
// follow.
ClipmapSceneInputs GiSceneInputs::clipmap_inputs() const {
  return {.tlas = tlas,
          .cluster_world = cluster_world,
          .light_bvh = light_bvh,
          .geometry = geometry_bindings,
          .mesh = mesh_bindings,
          .scene = scene_bindings,
          .sky = sky,
          .lights = light_sampling,
          .virtual_textures = virtual_textures,
          .material_model = material_model};
}

// The handles are allocated once per system and reused each frame, which is how a frame finds the
// textures of the one before. The count passed in must cover the highest index used below: adding
// a history means raising 9 and adding h[9] together, since indexing past the vector is undefined.
GlobalIlluminationSystem::GlobalIlluminationSystem(rg::RenderGraphPersistentStore& store) {
  const std::vector<rg::RenderGraphPersistentHandle> h = store.allocate_persistent_handles(9);
  handles = {.temporal_reservoirs_a = h[0],
             .temporal_reservoirs_b = h[1],
             .temporal_output = h[2],
             .output_irradiance = h[3],
             .diffuse_irradiance = h[4],
             .moments = h[5],
             .resolve_validity_output = h[6],
             .hit_normal_output = h[7],
             .output_irradiance_trace = h[8]};
}

// Has three outcomes: an error when the trace extent has no valid ratio to the full one, an empty
// optional when the device can trace in neither form, and otherwise the texture holding the
// result. Both early exits come before the first pass is recorded, so they leave no partial work
// in the graph.
DiffuseIrradianceResult GlobalIlluminationSystem::diffuse_irradiance(
    const api::Device& device, rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
    const DiffuseIrradianceInputs& inputs) {
  check_inputs(inputs);
  // The frame's renderer has read the panel's change mark by now; a frame
  // whose panel is not drawn must not keep it raised.
  if (editor::kDebugSettingsChanged.get()) editor::kDebugSettingsChanged.set(false);
  const GiSceneInputs& scene = *inputs.scene;
  // The depth texture's size defines the full resolution for the whole frame; every other extent
  // here is derived from it.
  const resolutions::Resolution full = resolutions::texture_resolution(required(scene.view_texture, "the depth").desc);
  const std::optional<DiffuseFrameValues> values =
      diffuse_frame_values(device.capabilities(), full, inputs.frame_index, &warned_untraceable_);
  // Neither tracing form (warned once): flipping the inline toggle would leave no valid path on any frame.
  if (!values) return std::optional<rg::RenderGraphTexture>{};
  TAVIK_PROFILE_SCOPE("tavik_global_illumination::GlobalIlluminationSystem::diffuse_irradiance");
  const resolutions::Resolution trace_extent = values->trace_extent;
  // The ratio reaches the shaders as a float, and its first component stands for both axes.
  const std::expected<resolutions::Ratio, std::string> ratio = resolutions::resolution_ratio(full, trace_extent);
  if (!ratio) return std::unexpected(ratio.error());

  // The caller's meshlet bit is dropped and set again from cluster_world alone, so the ray kernels
  // match the geometry that the acceleration structure was described with. For example, a caller
  // passing the bit while cluster_world is false gets kernels without it.
  const Features ray_features = (inputs.shader_features & ~Features::MeshletRendering) |
                                (scene.cluster_world ? Features::MeshletRendering : Features::None);
  // Initialised by position, so the values must stay in the order of Frame's members. The scale
  // factor is a power of two taken from the resolution setting's numeric value: 0 gives 1, 1 gives
  // 2, 2 gives 4.
  const Frame frame{inputs,
                    scene,
                    full,
                    trace_extent,
                    (*ratio)[0],
                    1u << static_cast<std::uint32_t>(kTraceResolution.get()),
                    values->sample_seed,
                    values->validation ? 1u : 0u,
                    values->trace_with_ray_query,
                    ray_features,
                    {groups_of(trace_extent[0]), groups_of(trace_extent[1]), 1},
                    {groups_of(full[0]), groups_of(full[1]), 1}};
  const DiffuseView& view = inputs.view;
  const std::uint32_t w = trace_extent[0];
  const std::uint32_t h = trace_extent[1];
  // Trace pixel count, which sizes the per-ray buffers below. At 960 × 540 it is 518400, so the
  // ray buffer takes 8294400 bytes at 16 each, the NEE rays 14515200 at 28 each and the NEE
  // results 2073600 at 4 each. A change to a record's size in the shaders has to be matched here.
  const std::uint64_t n = std::uint64_t{w * h};

  // Also initialised by position: several members share a type, so swapping two entries would
  // compile and still bind the wrong texture. The object is not const because the current output
  // irradiance may be moved out of it as the return value.
  Resources r{history(graph, handles.output_irradiance, "Output irradiance", full, Format::R16g16b16a16Sfloat),
              history(graph, handles.output_irradiance_trace, "Output irradiance", trace_extent, Format::R8g8Unorm),
              graph.create_texture("Candidate output", storage_desc(trace_extent, Format::R32g32b32a32Uint)),
              graph.create_buffer("Diffuse Ray and results buffer", n * 16, {}),
              graph.create_buffer("Diffuse Ray NEE buffer", n * 28, {}),
              graph.create_buffer("Diffuse Ray NEE results buffer", n * 4, {}),
              graph.create_texture("Candidate radiance", storage_desc(trace_extent, Format::R32Uint)),
              graph.create_texture("Candidate hit normals", storage_desc(trace_extent, Format::R32Uint)),
              history(graph, handles.temporal_reservoirs_a, "Temporal reservoirs", trace_extent, Format::R32g32Uint),
              graph.create_texture("Restir validity", storage_desc(trace_extent, Format::R16Sfloat)),
              history(graph, handles.temporal_output, "Temporal output", trace_extent, Format::R32g32Uint),
              history(graph, handles.temporal_reservoirs_b, "Temporal reservoirs", trace_extent, Format::R32Uint)};
  const RayPipelines rays = ray_pipelines(graph, pipelines, frame);
  const History hit_normal_output =
      history(graph, handles.hit_normal_output, "Hit normal output", trace_extent, Format::R32Uint);

  // These dereferences rest on check_inputs and on the depth check above. The previous depth stays
  // a pointer, as null is allowed and goes to read_optional.
  const rg::RenderGraphTexture& depth = *scene.view_texture;
  const rg::RenderGraphTexture* previous_depth = scene.previous_view_texture;
  const rg::RenderGraphTexture& normals = *scene.geometric_normals;
  const rg::RenderGraphTexture& shading_normals = *scene.shading_normals;
  const rg::RenderGraphTexture& reprojection = *scene.reprojection_helper;
  const tavik_blue_noise::BlueNoiseGraphBuffers& noise = *inputs.blue_noise;
  // Looks kernels up without the ray features; only the three pipelines in RayPipelines are
  // selected by feature flags.
  const auto compute = [&](const char* kernel) { return pipelines.get_pipeline(kernel); };
  // Dispatches over the trace extent, while full_groups below covers the full one. Taking the
  // wrong one would leave part of the output unwritten or run groups outside it whenever the two
  // extents differ.
  const auto trace_groups = [&](rg::PassBuilder b, const char* kernel) {
    std::move(b).dispatch(compute(kernel), frame.trace_groups[0], frame.trace_groups[1], 1);
  };
  const auto full_groups = [&](rg::PassBuilder b, const char* kernel) {
    std::move(b).dispatch(compute(kernel), frame.full_groups[0], frame.full_groups[1], 1);
  };

  // Fills the ray buffer that the next pass consumes. The order of reads and writes in this and
  // the following passes is the kernel's binding order, so an entry cannot be moved without
  // changing the shader as well.
  trace_groups(rg::PassBuilder(graph, "Prepare Diffuse Rays")
                   .constants(PrepareDiffuseRaysConstants{w, h, inputs.frame_index, frame.validation,
                                                          view.previous_clip_to_world, view.clip_to_world, full[0],
                                                          full[1], frame.scale_factor, 0})
                   .read(depth)
                   .read_optional(previous_depth)
                   .read(normals)
                   .read(noise.sobol)
                   .read(noise.scrambling)
                   .read(noise.ranking)
                   .read(reprojection)
                   .read_optional(r.temporal_output.previous_or_null())
                   .write(r.rays),
               "prepare-diffuse-rays");

  {
    // The ray buffer is bound for writing because results go back into the records that held the
    // rays. The pass also fills the NEE ray buffer for the shadow trace that follows.
    rg::PassBuilder b =
        rg::PassBuilder(graph, "Trace Diffuse Rays")
            .read(*scene.tlas)
            .constants(TraceDiffuseRaysConstants{w, h, frame.seed, frame.validation, kIndirectLightMultiplier.get(),
                                                 1.0f, static_cast<std::uint32_t>(kQuality.get()), view.position});
    b = bind_clipmap_or_empty(std::move(b), inputs.clipmap_cache);
    // Without a cache the same number of slots is bound empty, so the NRC, geometry and light
    // bindings after it do not shift.
    b = inputs.hash_grid_cache != nullptr ? inputs.hash_grid_cache->bind_to_pass(std::move(b))
                                          : std::move(b).bind_empty_n(tavik_radiance_cache::kBindingSlots);
    b = rg::bind_words_exactly(std::move(b), inputs.nrc, kNrcBindingSlots, "NRC inference bindings");
    // bind_world is evaluated as the argument, so its three sets come before the sky's slots
    // although the call reads the other way round.
    b = rg::bind_exactly(bind_world(std::move(b), scene), scene.sky, kSkyBindingSlots, "sky's bindings");
    b = bind_lights(std::move(b), scene).write(r.rays).write(r.nee_rays);
    b = rg::bind_words_exactly(std::move(b), scene.virtual_textures, kVirtualTextureBindingWords, "virtual textures");
    b = std::move(b).push_constants({scene.material_model});
    trace(std::move(b), frame, rays.diffuse, rays.diffuse_sbt);
  }
  // Has to sit between the trace, which writes the ray buffer, and the resolve, which reads it;
  // any later and the replaced radiance would miss this frame.
  inject_nrc_radiance(inputs, graph, pipelines, r.rays, w, h);

  {
    // Traces the light rays queued by the diffuse trace and stores a 4-byte result for each, which
    // the resolve combines with the ray buffer.
    rg::PassBuilder b = bind_world(rg::PassBuilder(graph, "Trace Diffuse NEE Rays").read(*scene.tlas), scene)
                            .read(r.nee_rays)
                            .write(r.nee_results);
    b = rg::bind_words_exactly(std::move(b), scene.virtual_textures, kVirtualTextureBindingWords, "virtual textures");
    trace(std::move(b).push_constants({w, h, scene.material_model}), frame, rays.nee, rays.nee_sbt);
  }

  {
    // Turns the traced rays and NEE results into the candidate textures that the temporal pass
    // takes in.
    rg::PassBuilder b = rg::PassBuilder(graph, "Resolve Diffuse Rays")
                            .constants(ResolveDiffuseRaysConstants{w, h, inputs.frame_index, frame.validation, full[0],
                                                                   full[1], frame.scale_factor})
                            .read(depth)
                            .read_optional(previous_depth)
                            .read(reprojection)
                            .write(r.candidate_output)
                            .write(r.candidate_radiance)
                            .write(r.candidate_hit_normals);
    // Last frame's reservoirs are bound for writing here, before the temporal pass reads them as
    // history. The resolve therefore has to be recorded first, or the temporal pass would see them
    // without this frame's changes. On a first frame both slots are empty.
    b = write_if_present(std::move(b), r.temporal_reservoirs_a.previous_or_null());
    b = write_if_present(std::move(b), r.temporal_reservoirs_b.previous_or_null());
    trace_groups(std::move(b)
                     .read_optional(r.temporal_output.previous_or_null())
                     .write(r.restir_validity)
                     .read(r.rays)
                     .read(r.nee_results),
                 "resolve-diffuse-rays");
  }

  const History resolve_validity =
      history(graph, handles.resolve_validity_output, "Resolve validity output", full, Format::R16Sfloat);
  // Is 1 only when both the irradiance and the main reservoirs have a previous frame, so the first
  // frame gives 0. The temporal, resolve and accumulation passes all receive this one value and so
  // agree on whether to use history.
  const std::uint32_t history_valid =
      r.output_irradiance.previous.has_value() && r.temporal_reservoirs_a.previous.has_value() ? 1 : 0;

  // Merges the new candidates with last frame's reservoirs, reading the previous side of each
  // history and writing the current side. Those current textures feed the spatial passes below and
  // become the previous ones in the next frame.
  trace_groups(rg::PassBuilder(graph, "Diffuse ReSTIR Temporal")
                   .read(*scene.tlas)
                   .constants(DiffuseRestirTemporalConstants{w,
                                                             h,
                                                             frame.seed,
                                                             frame.ratio,
                                                             view.clip_to_view,
                                                             view.world_to_view,
                                                             view.clip_to_world,
                                                             view.previous_clip_to_world,
                                                             inputs.jitter,
                                                             {0, 0}})
                   .read(normals)
                   .read(reprojection)
                   .read(depth)
                   .read(r.candidate_hit_normals)
                   .read_optional(hit_normal_output.previous_or_null())
                   .read_optional(previous_depth)
                   .read_optional(r.temporal_reservoirs_a.previous_or_null())
                   .read_optional(r.temporal_output.previous_or_null())
                   .read_optional(r.temporal_reservoirs_b.previous_or_null())
                   .read(r.candidate_output)
                   .read(r.candidate_radiance)
                   .write(r.temporal_output.current)
                   .write(hit_normal_output.current)
                   .write(r.temporal_reservoirs_b.current)
                   .write(r.temporal_reservoirs_a.current)
                   .read_optional(resolve_validity.previous_or_null())
                   .read(r.restir_validity)
                   .write(r.output_irradiance_trace.current)
                   .read_optional(r.output_irradiance_trace.previous_or_null())
                   .push_constants({frame.validation, history_valid}),
               "diffuse-restir-temporal");

  const rg::RenderGraphTexture spatial0 =
      graph.create_texture("Spatial reservoirs pass 0", storage_desc(trace_extent, Format::R32g32Uint));
  // Two masks exist so that no pass reads the mask it writes: pass 0 fills the first, and pass 1
  // and the validation read the first while writing the second.
  const rg::RenderGraphTexture spatial0_mask_a =
      graph.create_texture("Spatial reservoirs pass 0", storage_desc(trace_extent, Format::R8Unorm));
  const rg::RenderGraphTexture spatial0_mask_b =
      graph.create_texture("Spatial reservoirs pass 0", storage_desc(trace_extent, Format::R8Unorm));
  // Both spatial passes share these constants; the push constant, 0 or 1, is what tells them
  // apart.
  const DiffuseRestirPassConstants spatial_constants{
      w, h, frame.seed, frame.ratio, view.world_to_view, view.clip_to_world};
  // Starts from the temporal reservoirs of this frame. There is no earlier mask yet, so an empty
  // slot stands where pass 1 binds the first one.
  trace_groups(rg::PassBuilder(graph, "Diffuse ReSTIR spatial pass 0")
                   .read(*scene.tlas)
                   .constants(spatial_constants)
                   .read(depth)
                   .read(normals)
                   .read(r.temporal_reservoirs_a.current)
                   .read(r.temporal_output.current)
                   .read(r.temporal_reservoirs_b.current)
                   .read(hit_normal_output.current)
                   .write(spatial0)
                   .write(spatial0_mask_a)
                   .bind_empty()
                   .push_constants({0}),
               "diffuse-restir-spatial");

  const rg::RenderGraphTexture spatial1 =
      graph.create_texture("Spatial reservoirs pass 1", storage_desc(trace_extent, Format::R32g32Uint));
  // Same kernel and layout as pass 0, with that pass's output in the reservoir slot, so the reuse
  // reaches further without widening a single pass.
  trace_groups(rg::PassBuilder(graph, "Diffuse ReSTIR spatial pass 1")
                   .read(*scene.tlas)
                   .constants(spatial_constants)
                   .read(depth)
                   .read(normals)
                   .read(spatial0)
                   .read(r.temporal_output.current)
                   .read(r.temporal_reservoirs_b.current)
                   .read(hit_normal_output.current)
                   .write(spatial1)
                   .write(spatial0_mask_b)
                   .read(spatial0_mask_a)
                   .push_constants({1}),
               "diffuse-restir-spatial");

  // Each reservoir's sample traced again: a stale one drops the reservoir and
  // clears its pixel in the second mask, which the resolve reads.
  const rg::RenderGraphTexture validated =
      graph.create_texture("Validated spatial reservoirs", storage_desc(trace_extent, Format::R32g32Uint));
  {
    // Binds the geometry and scene sets directly instead of through bind_world, since this
    // kernel's layout has no mesh buffer set. It comes after pass 1 because both write the second
    // mask and this pass's changes have to be the last ones.
    rg::PassBuilder b = rg::PassBuilder(graph, "Validate ReSTIR reservoirs")
                            .read(*scene.tlas)
                            .constants(ValidateRestirConstants{w, h, 0, frame.ratio, view.clip_to_world, view.position,
                                                               kMaxRestirVisibilityRayDistance.get()});
    b = rg::bind_exactly(std::move(b), scene.geometry_bindings, kGeometryBindingSlots, "geometry bindings");
    b = rg::bind_exactly(std::move(b), scene.scene_bindings, kSceneBindingSlots, "scene bindings");
    b = std::move(b)
            .read(depth)
            .read(normals)
            .read(r.temporal_output.current)
            .read(spatial1)
            .write(validated)
            .write(spatial0_mask_b)
            .read(spatial0_mask_a);
    b = rg::bind_words_exactly(std::move(b), scene.virtual_textures, kVirtualTextureBindingWords, "virtual textures");
    trace(std::move(b).push_constants({scene.material_model}), frame, rays.visibility, rays.visibility_sbt);
  }
  // Stays empty when patching is off, and that emptiness selects the reservoirs for the resolve
  // below.
  std::optional<rg::RenderGraphTexture> patched;
  if (kPatchReservoirs.get()) {
    patched = graph.create_texture("Patched reservoirs", storage_desc(trace_extent, Format::R32g32Uint));
    trace_groups(rg::PassBuilder(graph, "Patch ReSTIR reservoirs")
                     .constants(PatchRestirConstants{w, h, frame.seed, frame.ratio, view.clip_to_world})
                     .read(depth)
                     .read(normals)
                     .read(validated)
                     .read(r.temporal_output.current)
                     .read(r.temporal_reservoirs_b.current)
                     .read(hit_normal_output.current)
                     .write(*patched),
                 "diffuse-restir-patch-reservoir");
  }
  // Refers to one of two locals that both live to the end of the function, so no copy is needed.
  const rg::RenderGraphTexture& final_reservoirs = patched ? *patched : validated;

  const rg::RenderGraphTexture resolve_output =
      graph.create_texture("Restir resolve output", storage_desc(full, Format::R32Uint));
  // The step from trace to full extent: it is dispatched over full pixels but reads reservoirs
  // stored per trace pixel, with the ratio passed along to relate the two. Its constants therefore
  // carry the full size where the spatial passes carry the trace size.
  full_groups(rg::PassBuilder(graph, "Diffuse ReSTIR resolve")
                  .constants(DiffuseRestirPassConstants{full[0], full[1], frame.seed, frame.ratio, view.world_to_view,
                                                        view.clip_to_world})
                  .read(depth)
                  .read(normals)
                  .read(shading_normals)
                  .read(final_reservoirs)
                  .read(r.temporal_output.current)
                  .read(r.temporal_reservoirs_b.current)
                  .read(spatial0_mask_b)
                  .read(reprojection)
                  .read_optional(resolve_validity.previous_or_null())
                  .read_optional(previous_depth)
                  .write(resolve_output)
                  .write(resolve_validity.current)
                  .push_constants({history_valid}),
              "diffuse-restir-resolve");

  const History moments = history(graph, handles.moments, "Moments", full, Format::R16g16Sfloat);
  const rg::RenderGraphTexture disocclusion_fixed =
      graph.create_texture("Disocclusion fix output", storage_desc(full, Format::R32Uint));
  // Used by the disocclusion fix and by the spatial filter, which both run over the full extent.
  const DiffuseFilterConstants filter_constants{full[0], full[1], frame.seed};
  // Runs before the accumulation so that the repaired pixels, not the raw resolve output, enter
  // the history.
  full_groups(rg::PassBuilder(graph, "Diffuse disocclusion fix")
                  .constants(filter_constants)
                  .read(depth)
                  .read(resolve_output)
                  .read(reprojection)
                  .write(disocclusion_fixed),
              "diffuse-disocclusion-fix");

  // Blends the repaired frame into the previous irradiance and moments and writes the current
  // ones. The history is this unfiltered output: the spatial filter below writes a separate
  // texture, so its blur does not build up from frame to frame.
  full_groups(rg::PassBuilder(graph, "Diffuse GI temporal")
                  .constants(DiffuseGiTemporalConstants{full[0], full[1], frame.ratio, history_valid})
                  .read(depth)
                  .read(reprojection)
                  .read(disocclusion_fixed)
                  .read_optional(r.output_irradiance.previous_or_null())
                  .read_optional(moments.previous_or_null())
                  .write(r.output_irradiance.current)
                  .write(moments.current)
                  .read(resolve_validity.current)
                  .read(r.restir_validity),
              "diffuse-temporal");

  std::optional<rg::RenderGraphTexture> filtered;
  if (kSpatialFilter.get()) {
    filtered = graph.create_texture("Diffuse GI output", storage_desc(full, Format::R16g16b16a16Sfloat));
    full_groups(rg::PassBuilder(graph, "Diffuse spatial filter")
                    .constants(filter_constants)
                    .read(depth)
                    .read(shading_normals)
                    .read(resolve_validity.current)
                    .read(r.output_irradiance.current)
                    .read(reprojection)
                    .write(*filtered),
                "diffuse-spatial-filter");
  }
  // A non-const reference, because the texture is moved out on return. The move has to stay after
  // the last pass that reads it.
  rg::RenderGraphTexture& result = filtered ? *filtered : r.output_irradiance.current;

  // The usual exit; what follows only serves the debug view.
  if (!editor::kGiDebug.get()) return std::optional<rg::RenderGraphTexture>(std::move(result));
  const api::TextureFormatSupport support =
      device.must_query_format_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
  const api::TextureFormatSupport needed =
      api::TextureFormatSupport::SAMPLING_LINEAR | api::TextureFormatSupport::STORAGE;
  // Both bits must be present. A device reporting STORAGE alone leaves the masked value unequal to
  // needed, and the frame falls back to the normal result.
  if ((support & needed) != needed) {
    // exchange returns the old flag and sets it, so the warning appears once per system, not on
    // every frame with the view on.
    if (!std::exchange(warned_debug_format_, true)) {
      TAVIK_WARN(
          kLogTarget,
          "The GI debug view is not drawn: the device cannot sample R32G32B32A32 floats linearly and store them");
    }
    return std::optional<rg::RenderGraphTexture>(std::move(result));
  }
  // Requested only when the debug view is drawn, and only after the format check, as the texture
  // uses the very format that was tested.
  const History accumulated = history(graph, handles.diffuse_irradiance, "Diffuse Irradiance", full,
                                      Format::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat));
  // A texture of its own, because the debug pass reads the finished result while writing this one.
  rg::RenderGraphTexture debug_output =
      graph.create_texture("Diffuse GI output", storage_desc(full, Format::R16g16b16a16Sfloat));
  // The option is split into a flag and a value, so an accumulation of 0 (flag 1, value 0) stays
  // distinct from none (flag 0, value 0).
  const std::optional<std::uint32_t> accumulation = editor::kAccumulation.get();
  // Reads intermediate results from nearly every stage, so it must come last. Its reservoir inputs
  // are the current sides, that is, this frame's.
  full_groups(rg::PassBuilder(graph, "Diffuse GI debug")
                  .constants(GiDebugConstants{full[0], full[1], accumulation ? 1u : 0u, accumulation.value_or(0),
                                              static_cast<std::uint32_t>(editor::kRestirDebugType.get()),
                                              static_cast<std::uint32_t>(editor::kRestirDebugMode.get()), frame.ratio,
                                              editor::kDebugBrightness.get(), view.clip_to_world})
                  .read(depth)
                  .read(shading_normals)
                  .read(r.candidate_output)
                  .read(r.candidate_radiance)
                  .read(r.temporal_output.current)
                  .read(r.temporal_reservoirs_b.current)
                  .read(hit_normal_output.current)
                  .read(r.temporal_reservoirs_a.current)
                  .read(spatial0)
                  .read(spatial1)
                  .read_optional(accumulated.previous_or_null())
                  .write(accumulated.current)
                  .write(debug_output)
                  .read(spatial0_mask_b)
                  .read(resolve_validity.current)
                  .read(resolve_output)
                  .read(result)
                  .read(r.restir_validity),
              "diffuse-gi-debug");
  return std::optional<rg::RenderGraphTexture>(std::move(debug_output));
}

}  // namespace tavik_global_illumination
