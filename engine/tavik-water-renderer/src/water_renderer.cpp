#include "tavik_water_renderer/water_renderer.hpp"

#include "water_frame.hpp"

#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_water_api/toggles.hpp"
#include "tavik_water_renderer/toggles.hpp"

namespace tavik_water_renderer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr const char* kLogTarget = "tavik_water_renderer";

std::uint32_t groups_of(std::uint32_t extent) { return extent / kGroupSize + (extent % kGroupSize != 0 ? 1 : 0); }

rg::RenderGraphTexture storage_texture(rg::RenderGraph& graph, const char* name, std::uint32_t width,
                                       std::uint32_t height, api::TextureFormat format) {
  return graph.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format,
                                                            api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
}

// Runs `step` and checks it bound `count` slots; an absent step binds `count` empty ones.
rg::PassBuilder bind_exactly(rg::PassBuilder builder, const BindingStep& step, std::size_t count, const char* what) {
  if (!step) return std::move(builder).bind_empty_n(count);
  const std::size_t before = builder.record().bindings.size();
  rg::PassBuilder bound = step(std::move(builder));
  if (bound.record().bindings.size() != before + count) {
    tavik_panic(std::string("assertion failed: the ") + what + " bind " + std::to_string(count) +
                " slots, as the water kernels read them");
  }
  return bound;
}

rg::PassBuilder bind_world(rg::PassBuilder builder, const WaterRenderInputs& inputs) {
  const std::uint32_t variant = inputs.world_bindings.variant;
  TAVIK_ASSERT(variant < kWorldBindingCounts.size(), "assertion failed: the world variant is 0 or 1");
  builder = bind_exactly(std::move(builder), inputs.scene_bindings.bind_to_pass, kSceneBindingCount, "scene bindings");
  builder = bind_exactly(std::move(builder), inputs.world_bindings.bind_to_pass, kWorldBindingCounts[variant],
                         "ray-tracing world bindings");
  if (inputs.mesh_bindings == nullptr) return std::move(builder).bind_empty_n(kMeshBindingCount);
  return inputs.mesh_bindings->bind_to_pass(std::move(builder));
}

const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, const char* what) {
  if (texture == nullptr) tavik_panic(std::string("assertion failed: the water renderer is given ") + what);
  return *texture;
}

}  // namespace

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

WaterKernels water_kernels(bool inline_tracing, bool max_quality) {
  if (inline_tracing) {
    return max_quality ? WaterKernels{"water-tracing-inline-max-quality", "water-shading-max-quality"}
                       : WaterKernels{"water-tracing-inline", "water-shading"};
  }
  return max_quality ? WaterKernels{"water-tracing-pipeline-max-quality", "water-shading-max-quality"}
                     : WaterKernels{"water-tracing-pipeline", "water-shading"};
}

std::uint32_t permutation_index(std::uint32_t world_variant, bool inline_tracing) {
  return world_variant * kWorldVariantBit + (inline_tracing ? kRayQueryBit : 0);
}

std::shared_ptr<api::Pipeline> pipeline_permutation(const tavik_shader_database::ShaderPipelineSource& shaders,
                                                    std::string_view name, std::uint32_t index) {
  return shaders.get_pipeline_with_features(name, static_cast<tavik_shader_database::ShaderFeatureFlags>(index));
}

std::optional<bool> fit_inline_tracing_to_device(const api::DeviceCapabilities& capabilities) {
  if (!capabilities.supports_inline_ray_tracing && !capabilities.supports_pipeline_ray_tracing) return std::nullopt;
  const bool inline_tracing = kTraceWithRayQuery.get();
  if (inline_tracing && !capabilities.supports_inline_ray_tracing) {
    TAVIK_WARN(kLogTarget, "Feature toggle override; setting `{}` to `false` due to lack of RayQuery support.",
               kTraceWithRayQuery->id());
    kTraceWithRayQuery.set(false);
  } else if (!inline_tracing && !capabilities.supports_pipeline_ray_tracing) {
    TAVIK_WARN(kLogTarget,
               "Feature toggle override; setting `{}` to `true` due to lack of ray tracing pipelines support.",
               kTraceWithRayQuery->id());
    kTraceWithRayQuery.set(true);
  }
  return kTraceWithRayQuery.get();
}

struct WaterRendererAccess {
  // Whether this call is the renderer's first on a device that traces neither way.
  static bool first_untraceable(WaterRenderer& renderer) { return !std::exchange(renderer.warned_untraceable_, true); }
};

std::optional<WaterRenderOutputs> WaterRenderer::render(const api::Device& device, rg::RenderGraph& graph,
                                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                                        const WaterRenderInputs& inputs) {
  std::optional<WaterFrame> frame = record_water_frame(*this, device, graph, shaders, inputs);
  if (!frame) return std::nullopt;
  return std::move(frame->outputs);
}

std::optional<WaterFrame> record_water_frame(WaterRenderer& renderer, const api::Device& device, rg::RenderGraph& graph,
                                             const tavik_shader_database::ShaderPipelineSource& shaders,
                                             const WaterRenderInputs& inputs) {
  TAVIK_PROFILE_SCOPE("WaterRenderer::render");
  const api::DeviceCapabilities& capabilities = device.capabilities();
  if (!capabilities.supports_inline_ray_tracing && !capabilities.supports_pipeline_ray_tracing) {
    // Flipping the inline toggle back and forth would leave no valid tracing path on any frame.
    if (WaterRendererAccess::first_untraceable(renderer)) {
      TAVIK_WARN(kLogTarget, "Water is not drawn: the device supports neither ray queries nor ray tracing pipelines.");
    }
    return std::nullopt;
  }
  if (inputs.water_depth == nullptr) tavik_panic("feature toggle is true, this should exist");
  TAVIK_ASSERT(inputs.sky != nullptr && inputs.tlas != nullptr,
               "assertion failed: the water renderer is given the sky and the top-level acceleration structure");
  const rg::RenderGraphTexture& water_visibility = required(inputs.water_visibility, "the water visibility buffer");
  const rg::RenderGraphTexture& water_depth = *inputs.water_depth;
  const rg::RenderGraphTexture& previous_visibility =
      required(inputs.previous_visibility, "the previous visibility buffer");
  const rg::RenderGraphTexture& scene_color = required(inputs.scene_color, "the scene colour");
  const std::uint32_t variant = inputs.world_bindings.variant;

  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(water_depth.desc);
  const WaterPlan plan = plan_water(width, height, kHalfResolutionTracing.get() ? 1 : 0);

  rg::RenderGraphTexture geometric_normals =
      storage_texture(graph, "Water geometric normals", width, height, api::TextureFormat::R16g16Sfloat);
  rg::RenderGraphTexture shading_normals =
      storage_texture(graph, "Water shading normals TS", width, height, api::TextureFormat::R16g16Sfloat);
  rg::PassBuilder fetch = rg::PassBuilder(graph, "Water fetch normals")
                              .constants(FetchNormalsConstants{inputs.camera_constants, width, height});
  bind_world(std::move(fetch), inputs)
      .read(water_visibility)
      .write(geometric_normals)
      .write(shading_normals)
      .dispatch(pipeline_permutation(shaders, "water-fetch-normals", permutation_index(variant, false)),
                plan.full_groups[0], plan.full_groups[1], 1);

  const std::optional<bool> fitted = fit_inline_tracing_to_device(capabilities);
  TAVIK_ASSERT(fitted.has_value(), "assertion failed: the device traces inline or by pipeline");
  const bool inline_tracing = *fitted;
  const bool max_quality = kMaxQuality.get();
  const WaterKernels kernels = water_kernels(inline_tracing, max_quality);
  const std::shared_ptr<api::Pipeline> tracing =
      pipeline_permutation(shaders, kernels.tracing, permutation_index(variant, inline_tracing));

  rg::RenderGraphTexture reflection = storage_texture(graph, "Water reflection contribution", plan.trace_width,
                                                      plan.trace_height, api::TextureFormat::R11g11b10Ufloat);
  std::optional<rg::RenderGraphTexture> hit_t;
  if (max_quality) {
    hit_t = storage_texture(graph, "Water reflection hit t", plan.trace_width, plan.trace_height,
                            api::TextureFormat::R16Sfloat);
  }

  const TracingConstants tracing_constants{
      inputs.camera_constants,    width, height, plan.trace_width, plan.trace_height, inputs.frame_value, plan.shift,
      kTraceScene.get() ? 1u : 0u};
  rg::PassBuilder trace = rg::PassBuilder(graph, "Water Tracing").constants(tracing_constants).read(*inputs.tlas);
  trace = bind_world(std::move(trace), inputs);
  trace = tavik_sky::Sky::bind_resources(std::move(trace), *inputs.sky)
              .read(water_visibility)
              .read(water_depth)
              .read(geometric_normals)
              .read(previous_visibility)
              .read(scene_color)
              .read_optional(inputs.sun_shadow);
  trace = bind_exactly(std::move(trace), inputs.clipmap_cache, kClipmapCacheBindingCount, "clipmap cache bindings");
  trace =
      bind_exactly(std::move(trace), inputs.hash_grid_cache, kHashGridCacheBindingCount, "hash-grid cache bindings");
  trace = std::move(trace).write(reflection);
  trace = hit_t ? std::move(trace).write(*hit_t) : std::move(trace).bind_empty();
  if (inline_tracing) {
    std::move(trace).dispatch(tracing, plan.inline_groups[0], plan.inline_groups[1], 1);
  } else {
    const rg::MutRenderGraphHandle sbt = graph.import_shared_resource(
        "Water Sbt", tracing, {.hit_group_entries = {2, 3}, .miss_entries = {1}, .ray_generation_entry = 0});
    std::move(trace).raytrace(tracing, sbt, plan.ray_launch[0], plan.ray_launch[1], 1);
  }

  rg::RenderGraphTexture shaded =
      storage_texture(graph, "Water shaded output", width, height, api::TextureFormat::R11g11b10Ufloat);
  const tavik_water_api::WaterTransmittance transmittance = tavik_water_api::water_transmittance();
  const ShadingConstants shading_constants{inputs.camera_constants, width, height, transmittance.color,
                                           transmittance.at_distance};
  rg::PassBuilder shade = rg::PassBuilder(graph, "Water Shading Pass").constants(shading_constants);
  tavik_sky::Sky::bind_resources(std::move(shade), *inputs.sky)
      .read(water_depth)
      .read(geometric_normals)
      .read(shading_normals)
      .read(previous_visibility)
      .read(scene_color)
      .read_optional(inputs.sun_shadow)
      .read(reflection)
      .read_optional(hit_t ? &*hit_t : nullptr)
      .write(shaded)
      .dispatch(shaders.get_pipeline(kernels.shading), plan.full_groups[0], plan.full_groups[1], 1);

  return WaterFrame{{std::move(shaded), std::move(geometric_normals), std::move(shading_normals)},
                    std::move(reflection),
                    std::move(hit_t)};
}

}  // namespace tavik_water_renderer
