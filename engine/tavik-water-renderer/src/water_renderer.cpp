/*
 * Records one frame of water into a render graph as three passes: normals, reflection tracing and
 * shading. `render` turns away a device that can trace in neither way; `record_water_frame` then
 * checks the inputs, settles the frame's extents and calls the three record functions in order.
 * Textures carry the results onward: tracing reads the normals, and shading reads the normals and
 * the reflection. The kernels find bindings by position, so the order of the reads, writes and
 * constants in each pass must match what the kernels expect.
 */
#include "tavik_water_renderer/water_renderer.hpp"

#include "water_frame.hpp"

#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_gpu_shared/trace_form.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_water_api/toggles.hpp"
#include "tavik_water_renderer/toggles.hpp"

namespace tavik_water_renderer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr const char* kLogTarget = "tavik_water_renderer";

// Rounds up so that a partly covered group is still dispatched: 1080 gives 135, 1081 gives 136 and
// 0 gives 0. Testing the remainder, rather than adding 7 first, cannot overflow for a large
// extent.
std::uint32_t groups_of(std::uint32_t extent) { return extent / kGroupSize + (extent % kGroupSize != 0 ? 1 : 0); }

rg::RenderGraphTexture storage_texture(rg::RenderGraph& graph, const char* name, std::uint32_t width,
                                       std::uint32_t height, api::TextureFormat format) {
  // Both usages are needed because a pass writes the texture as storage and a later one reads it.
  return graph.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format,
                                                            api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
}

// Runs `step` and checks it bound `count` slots; an absent step binds `count` empty ones.
rg::PassBuilder bind_exactly(rg::PassBuilder builder, const BindingStep& step, std::size_t count, const char* what) {
  if (!step) return std::move(builder).bind_empty_n(count);
  // Taken before the builder is moved into the step. A set that bound 6 slots instead of 7 would
  // shift every later slot by one, so a wrong count stops the program here.
  const std::size_t before = builder.record().bindings.size();
  rg::PassBuilder bound = step(std::move(builder));
  if (bound.record().bindings.size() != before + count) {
    tavik_panic(std::string("assertion failed: the ") + what + " bind " + std::to_string(count) +
                " slots, as the water kernels read them");
  }
  return bound;
}

// Binds the part that the normals and tracing passes share, in a fixed order: scene, ray-tracing
// world, meshes. Without mesh bindings that is 1 + 8 + 8 = 17 slots for variant 0 and 1 + 7 + 8 =
// 16 for variant 1.
rg::PassBuilder bind_world(rg::PassBuilder builder, const WaterRenderInputs& inputs) {
  const std::uint32_t variant = inputs.world_bindings.variant;
  // The variant indexes `kWorldBindingCounts` just below, so it has to be in range first.
  TAVIK_ASSERT(variant < kWorldBindingCounts.size(), "assertion failed: the world variant is 0 or 1");
  builder = bind_exactly(std::move(builder), inputs.scene_bindings.bind_to_pass, kSceneBindingCount, "scene bindings");
  builder = bind_exactly(std::move(builder), inputs.world_bindings.bind_to_pass, kWorldBindingCounts[variant],
                         "ray-tracing world bindings");
  if (inputs.mesh_bindings == nullptr) return std::move(builder).bind_empty_n(kMeshBindingCount);
  return inputs.mesh_bindings->bind_to_pass(std::move(builder));
}

// Turns a borrowed pointer into a reference to the caller's texture; nothing is copied, so it is
// valid only as long as the caller's texture.
const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, const char* what) {
  if (texture == nullptr) tavik_panic(std::string("assertion failed: the water renderer is given ") + what);
  return *texture;
}

}  // namespace

// For 1921 × 1081 and a shift of 1 the trace extent is 960 × 540, as the shift rounds down. The
// full groups are then 241 × 136, the inline groups 120 × 68 and the ray launch 960 × 540.
WaterPlan plan_water(std::uint32_t width, std::uint32_t height, std::uint32_t shift) {
  TAVIK_ASSERT(shift <= 1, "assertion failed: the resolution shift is 0 or 1");
  WaterPlan plan{.width = width, .height = height, .shift = shift};
  plan.trace_width = width >> shift;
  plan.trace_height = height >> shift;
  plan.full_groups = {groups_of(width), groups_of(height), 1};
  plan.inline_groups = {groups_of(plan.trace_width), groups_of(plan.trace_height), 1};
  plan.ray_launch = {plan.trace_width, plan.trace_height, 1};
  return plan;
}

// The shading kernel depends on the quality alone, the tracing kernel on both arguments. Choosing
// the two names together keeps the shading kernel in step with whether tracing writes hit
// distances.
WaterKernels water_kernels(bool inline_tracing, bool max_quality) {
  if (inline_tracing) {
    return max_quality ? WaterKernels{"water-tracing-inline-max-quality", "water-shading-max-quality"}
                       : WaterKernels{"water-tracing-inline", "water-shading"};
  }
  return max_quality ? WaterKernels{"water-tracing-pipeline-max-quality", "water-shading-max-quality"}
                     : WaterKernels{"water-tracing-pipeline", "water-shading"};
}

// Variant 1 gives 33 with inline tracing and 32 without; variant 0 gives 1 and 0.
std::uint32_t permutation_index(std::uint32_t world_variant, bool inline_tracing) {
  return world_variant * kWorldVariantBit + (inline_tracing ? kRayQueryBit : 0);
}

std::shared_ptr<api::Pipeline> pipeline_permutation(const tavik_shader_database::ShaderPipelineSource& shaders,
                                                    std::string_view name, std::uint32_t index) {
  return shaders.get_pipeline_with_features(name, static_cast<tavik_shader_database::ShaderFeatureFlags>(index));
}

std::optional<bool> fit_inline_tracing_to_device(const api::DeviceCapabilities& capabilities) {
  // Passes the toggle itself, not its value, because the fitting may have to set it.
  return tavik_gpu_shared::fit_inline_tracing_to_device(kTraceWithRayQuery, capabilities, kLogTarget);
}

namespace {

// The required inputs, checked once, and what every pass derives from them.
struct FrameInputs {
  // This and the texture references below point at what the caller lent, so a `FrameInputs` must
  // not outlive the call that made it.
  const WaterRenderInputs& given;
  const rg::RenderGraphTexture& water_visibility;
  const rg::RenderGraphTexture& water_depth;
  const rg::RenderGraphTexture& previous_visibility;
  const rg::RenderGraphTexture& scene_color;
  WaterPlan plan;
};

struct Normals {
  rg::RenderGraphTexture geometric;
  rg::RenderGraphTexture shading;
  // The cluster path's water texels in the visibility buffer's layout.
  std::optional<rg::RenderGraphTexture> resolved_visibility;
  // What the passes after the normals pass read as the water visibility buffer.
  const rg::RenderGraphTexture& visibility(const rg::RenderGraphTexture& given) const {
    // The result refers either to this object or to the caller's texture, so both must stay alive
    // while it is used.
    return resolved_visibility ? *resolved_visibility : given;
  }
};

// Carries the quality decision from the tracing pass to the shading pass. As `kMaxQuality` is read
// once, the presence of `hit_t` and the shading kernel agree even if another thread flips the
// toggle between the two passes.
struct Reflection {
  rg::RenderGraphTexture contribution;
  std::optional<rg::RenderGraphTexture> hit_t;
  // Views a string literal from `water_kernels`, so it stays valid after that function's result is
  // gone.
  std::string_view shading_kernel;
};

Normals record_fetch_normals(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                             const FrameInputs& frame) {
  const WaterPlan& plan = frame.plan;
  Normals normals{
      storage_texture(graph, "Water geometric normals", plan.width, plan.height, api::TextureFormat::R16g16Sfloat),
      storage_texture(graph, "Water shading normals TS", plan.width, plan.height, api::TextureFormat::R16g16Sfloat),
      std::nullopt};
  rg::PassBuilder fetch = rg::PassBuilder(graph, "Water fetch normals")
                              .constants(FetchNormalsConstants{frame.given.camera_constants, plan.width, plan.height});
  fetch = bind_world(std::move(fetch), frame.given)
              .read(frame.water_visibility)
              .write(normals.geometric)
              .write(normals.shading);
  // The slots are filled with empty ones when there are no transforms, so the model word after
  // them keeps its place.
  fetch = frame.given.scene_transforms != nullptr ? frame.given.scene_transforms->bind_to_pass(std::move(fetch))
                                                  : std::move(fetch).bind_empty_n(kSceneTransformBindingCount);
  const std::uint32_t model =
      frame.given.material_model ? static_cast<std::uint32_t>(*frame.given.material_model) : kNoMaterialModel;
  fetch = std::move(fetch).constants(model);
  const std::optional<ClusterWater>& clusters = frame.given.clusters;
  // What the cluster path adds comes after everything the two kernels share, so the bindings
  // before it have the same positions in both.
  if (clusters) {
    normals.resolved_visibility = graph.create_texture(
        "Water - Visibility buffer indices (clusters)",
        rg::TextureDesc::create(rg::TextureDimension::d2(plan.width, plan.height), api::TextureFormat::R16g16b16a16Uint,
                                api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
    // The kernel writes the decoded texels here. Storing the texture in `normals` is what makes
    // `visibility` hand it to the tracing pass in place of the given one.
    fetch = std::move(fetch).constants(clusters->slice_shift).write(*normals.resolved_visibility);
    fetch = bind_exactly(std::move(fetch), clusters->bind_to_pass, kClusterBindingCount, "cluster bindings");
  }
  // Bit 0 of the permutation stays clear whichever way reflections are traced, since this pass
  // only derives normals. The world variant still counts, because `bind_world` binds a different
  // number of slots for each.
  std::move(fetch).dispatch(
      pipeline_permutation(shaders, clusters ? "water-fetch-normals-meshlet" : "water-fetch-normals",
                           permutation_index(frame.given.world_bindings.variant, false)),
      plan.full_groups[0], plan.full_groups[1], 1);
  return normals;
}

Reflection record_tracing(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                          const api::DeviceCapabilities& capabilities, const FrameInputs& frame,
                          const Normals& normals) {
  const WaterRenderInputs& given = frame.given;
  const WaterPlan& plan = frame.plan;
  // May change the toggle. The returned value is kept for the rest of the pass, because the
  // kernel, its permutation and the kind of dispatch must all follow the same choice.
  const std::optional<bool> fitted = fit_inline_tracing_to_device(capabilities);
  TAVIK_ASSERT(fitted.has_value(), "assertion failed: the device traces inline or by pipeline");
  const bool inline_tracing = *fitted;
  // The frame's only read of this toggle; later steps look at `hit_t` and the kernel names
  // instead.
  const bool max_quality = kMaxQuality.get();
  const WaterKernels kernels = water_kernels(inline_tracing, max_quality);
  // The variant is in range here although this function's own `bind_world` comes later: the
  // normals pass, recorded first, has already checked it.
  const std::shared_ptr<api::Pipeline> tracing =
      pipeline_permutation(shaders, kernels.tracing, permutation_index(given.world_bindings.variant, inline_tracing));

  // Has the trace extent, not the output extent: 960 × 540 for a 1920 × 1080 frame at shift 1.
  Reflection reflection{storage_texture(graph, "Water reflection contribution", plan.trace_width, plan.trace_height,
                                        api::TextureFormat::R11g11b10Ufloat),
                        std::nullopt, kernels.shading};
  if (max_quality) {
    reflection.hit_t = storage_texture(graph, "Water reflection hit t", plan.trace_width, plan.trace_height,
                                       api::TextureFormat::R16Sfloat);
  }

  // Carries both extents and the shift, so the kernel can relate a traced texel to the
  // full-resolution textures it reads. The scene toggle travels as a word of 0 or 1.
  const TracingConstants constants{given.camera_constants, plan.width,        plan.height, plan.trace_width,
                                   plan.trace_height,      given.frame_value, plan.shift,  kTraceScene.get() ? 1u : 0u};
  rg::PassBuilder trace = rg::PassBuilder(graph, "Water Tracing").constants(constants).read(*given.tlas);
  trace = bind_world(std::move(trace), given);
  // The visibility comes through `normals`, so on the cluster path this reads the texture the
  // previous pass wrote.
  trace = tavik_sky::Sky::bind_resources(std::move(trace), *given.sky)
              .read(normals.visibility(frame.water_visibility))
              .read(frame.water_depth)
              .read(normals.geometric)
              .read(frame.previous_visibility)
              .read(frame.scene_color)
              .read_optional(given.sun_shadow);
  // Counted in record words, not in bindings, since the cache binds its constants as a single
  // block. `bind_exactly` counts bindings and would not fit here.
  trace = rg::bind_words_exactly(std::move(trace), given.clipmap_cache, kClipmapCacheBindingCount,
                                 "clipmap cache bindings");
  trace = bind_exactly(std::move(trace), given.hash_grid_cache, kHashGridCacheBindingCount, "hash-grid cache bindings");
  trace = std::move(trace).write(reflection.contribution);
  // The empty slot keeps the shading normals, read next, at the same position in both qualities.
  trace = reflection.hit_t ? std::move(trace).write(*reflection.hit_t) : std::move(trace).bind_empty();
  // The reflection rays mirror the view about the shading normal; read after the fixed slots.
  trace = std::move(trace).read(normals.shading);
  if (inline_tracing) {
    // Inline tracing is an ordinary compute dispatch and counts groups of 8 × 8 pixels; the other
    // branch launches one ray generation per trace pixel.
    std::move(trace).dispatch(tracing, plan.inline_groups[0], plan.inline_groups[1], 1);
  } else {
    // The table is made from the same pipeline that is launched below. Its entries expect the
    // pipeline's shader groups in the order ray generation, miss, then the two hit groups.
    const rg::MutRenderGraphHandle sbt = graph.import_shared_resource(
        "Water Sbt", tracing, {.hit_group_entries = {2, 3}, .miss_entries = {1}, .ray_generation_entry = 0});
    std::move(trace).raytrace(tracing, sbt, plan.ray_launch[0], plan.ray_launch[1], 1);
  }
  return reflection;
}

rg::RenderGraphTexture record_shading(rg::RenderGraph& graph,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      const FrameInputs& frame, const Normals& normals, const Reflection& reflection) {
  const WaterPlan& plan = frame.plan;
  // Has the full output extent even when the reflection was traced at half resolution.
  rg::RenderGraphTexture shaded =
      storage_texture(graph, "Water shaded output", plan.width, plan.height, api::TextureFormat::R11g11b10Ufloat);
  // Read while recording, so a change made after this point first shows in the next recorded
  // frame.
  const tavik_water_api::WaterTransmittance transmittance = tavik_water_api::water_transmittance();
  const ShadingConstants constants{frame.given.camera_constants, plan.width, plan.height, transmittance.color,
                                   transmittance.at_distance};
  rg::PassBuilder shade = rg::PassBuilder(graph, "Water Shading Pass").constants(constants);
  // This pass binds neither the ray-tracing world nor the acceleration structure, so its pipeline
  // is fetched by name without a permutation index. The hit distances are passed as a null pointer
  // when tracing wrote none.
  tavik_sky::Sky::bind_resources(std::move(shade), *frame.given.sky)
      .read(frame.water_depth)
      .read(normals.geometric)
      .read(normals.shading)
      .read(frame.previous_visibility)
      .read(frame.scene_color)
      .read_optional(frame.given.sun_shadow)
      .read(reflection.contribution)
      .read_optional(reflection.hit_t ? &*reflection.hit_t : nullptr)
      .write(shaded)
      .dispatch(shaders.get_pipeline(reflection.shading_kernel), plan.full_groups[0], plan.full_groups[1], 1);
  return shaded;
}

bool traces_some_way(const api::DeviceCapabilities& capabilities) {
  return capabilities.supports_inline_ray_tracing || capabilities.supports_pipeline_ray_tracing;
}

}  // namespace

std::optional<WaterRenderOutputs> WaterRenderer::render(const api::Device& device, rg::RenderGraph& graph,
                                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                                        const WaterRenderInputs& inputs) {
  // Comes before anything touches the graph or fits the toggle, so a refused call leaves both as
  // they were.
  if (!traces_some_way(device.capabilities())) {
    // Flipping the inline toggle back and forth would leave no valid tracing path on any frame.
    if (!std::exchange(warned_untraceable_, true)) {
      TAVIK_WARN(kLogTarget, "Water is not drawn: the device supports neither ray queries nor ray tracing pipelines.");
    }
    return std::nullopt;
  }
  // Only the three outputs are moved out; the handles to the reflection and its hit distances end
  // with the temporary frame.
  return std::move(record_water_frame(device, graph, shaders, inputs).outputs);
}

WaterFrame record_water_frame(const api::Device& device, rg::RenderGraph& graph,
                              const tavik_shader_database::ShaderPipelineSource& shaders,
                              const WaterRenderInputs& inputs) {
  TAVIK_PROFILE_SCOPE("WaterRenderer::render");
  // Repeats the check in `render` for callers that come here directly, such as tests reading the
  // reflection back.
  TAVIK_ASSERT(traces_some_way(device.capabilities()), "assertion failed: the device traces inline or by pipeline");
  // Must come before the extent is taken from this texture's description below.
  if (inputs.water_depth == nullptr) tavik_panic("feature toggle is true, this should exist");
  TAVIK_ASSERT(inputs.sky != nullptr && inputs.tlas != nullptr,
               "assertion failed: the water renderer is given the sky and the top-level acceleration structure");
  // The water depth alone sets the output extent; every texture and dispatch size of the frame
  // follows from it.
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(inputs.water_depth->desc);
  // The half-resolution toggle is read once, here. The passes take the shift from the plan, so the
  // trace textures, the constants and the dispatch sizes cannot disagree within a frame.
  const FrameInputs frame{inputs,
                          required(inputs.water_visibility, "the water visibility buffer"),
                          *inputs.water_depth,
                          required(inputs.previous_visibility, "the previous visibility buffer"),
                          required(inputs.scene_color, "the scene colour"),
                          plan_water(width, height, kHalfResolutionTracing.get() ? 1 : 0)};

  // The order is fixed by the data: tracing reads the normals, and shading reads the normals, the
  // reflection and the kernel name chosen by tracing.
  Normals normals = record_fetch_normals(graph, shaders, frame);
  Reflection reflection = record_tracing(graph, shaders, device.capabilities(), frame, normals);
  rg::RenderGraphTexture shaded = record_shading(graph, shaders, frame, normals, reflection);
  // The moves wait until all passes are recorded, because shading still reads the normals and the
  // reflection through these objects.
  return WaterFrame{{std::move(shaded), std::move(normals.geometric), std::move(normals.shading)},
                    std::move(reflection.contribution),
                    std::move(reflection.hit_t)};
}

}  // namespace tavik_water_renderer
