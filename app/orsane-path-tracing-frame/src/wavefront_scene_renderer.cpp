#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"

#include <cstring>

#include <tavik_foundation/panic.hpp>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_render_backend_api_types/shader_features.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace orsane_path_tracing_frame {

namespace rg = tavik_render_graph;
namespace wf = tavik_wavefront_path_tracer;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

namespace {

void copy_matrix(std::array<float, 48>& out, std::size_t slot, const glm::mat4& matrix) {
  std::memcpy(out.data() + slot * 16, &matrix[0][0], 16 * sizeof(float));
}

}  // namespace

wf::WavefrontPathTracerConstants wavefront_constants(const tavik_camera::CameraMatrices& camera, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t frame_counter,
                                                     const tavik_path_tracer::PathTracerSettings& settings,
                                                     std::uint32_t accumulated_frames) {
  wf::WavefrontPathTracerConstants constants;
  copy_matrix(constants.camera_matrices, 0, camera.world_to_clip);
  copy_matrix(constants.camera_matrices, 1, camera.clip_to_world);
  copy_matrix(constants.camera_matrices, 2, camera.view_to_world);
  constants.frame_counter = frame_counter;
  constants.accumulation_width = constants.render_width = width;
  constants.accumulation_height = constants.render_height = height;
  constants.bounces = settings.bounces;
  constants.samples_per_pixel = settings.spp;
  constants.settings_flags = settings.flags;
  constants.accumulated_frames = accumulated_frames;
  return constants;
}

orsane_app::SceneRenderOutput WavefrontSceneRenderer::render(rg::RenderGraph& graph,
                                                             const orsane_app::SceneRenderContext& context) {
  // The frame composer gives both while the scene is shown.
  if (context.sky == nullptr) tavik_panic("the path-tracing frame needs the frame's sky");
  if (context.blue_noise == nullptr) tavik_panic("the path-tracing frame needs the frame's blue noise");
  if (!tracer_) {
    auto made = wf::WavefrontPathTracer::create(context.device, graph.store());
    if (!made) tavik_panic("assertion failed: the wavefront path tracer could not be made: " + made.error());
    tracer_.emplace(*made);
    accumulation_ = wf::WavefrontAccumulation::create(graph.store());
  }

  const tavik_path_tracer::PathTracerSettings settings = tavik_path_tracer::PathTracerSettings::from_toggles();
  const wf::WavefrontPathTracerConstants constants =
      wavefront_constants(context.camera.current, context.render_width, context.render_height, context.frame_index,
                          settings, accumulation_->accumulated_frames);
  const wf::PrimaryRayQueue queue = wf::create_primary_queue(graph, context.render_width, context.render_height);
  wf::WavefrontPathTracer::write_camera_rays(graph, context.shaders, constants, queue);

  const auto top_level = context.world.tlas({});
  if (!top_level) tavik_panic("the path-tracing frame needs the world's top-level acceleration structure");
  const mesh_bindings::WorldRenderGraphBindings& bindings = context.scene_bindings;
  if (!bindings.mesh_bindings.mesh) tavik_panic("Orsane does not support tavik's meshlet cluster rendering");
  const rg::MutRenderGraphHandle tlas = graph.import_top_level(top_level);

  wf::LightSamplingBindings light_sampling{.tag = 0, .bind_to_pass = {}};
  if (const tavik_light_sampling::CdfHierarchy* cdf = context.light_sampling; cdf != nullptr) {
    light_sampling.bind_to_pass = [cdf](rg::PassBuilder pass) { return cdf->bind_to_pass(std::move(pass)); };
  }
  const wf::WavefrontPathTracingBindings tracing{
      .geometry = {.tag = wf::WorldGeometryBindings::kClassic,
                   .bind_to_pass =
                       [&bindings](rg::PassBuilder pass) {
                         return bindings.mesh_bindings.bind_to_pass(std::move(pass));
                       }},
      .light_sampling = std::move(light_sampling),
      .primary_queue = &queue,
      .tlas = &tlas,
      // The world has no mesh buffer record: its slots stay empty.
      .mesh_bindings = {},
      .scene_bindings =
          [&bindings](rg::PassBuilder pass) { return std::move(pass).read(bindings.scene.material_data); },
      .sky = context.sky,
      .constants = &constants,
      .blue_noise = context.blue_noise};
  // The kernels exist in their ray-query form only.
  const auto features = static_cast<std::uint32_t>(tavik_render_backend_api_types::ShaderFeatureFlags::RayQuery);
  const rg::RenderGraphBuffer traced = tracer_->trace_paths(graph, context.shaders, tracing, true, features);

  // A reset requested in the previous frame (a moved camera, a changed sun)
  // or this frame's history reset restarts the accumulation.
  const bool reset =
      context.history_reset || (context.accumulation != nullptr && context.accumulation->reset_requested());
  return wf::WavefrontPathTracer::resolve(*accumulation_, graph, context.shaders, constants, traced, reset);
}

void register_wavefront_renderer(orsane_app::SceneRenderers& renderers) {
  orsane_app::register_scene_renderer(renderers,
                                      static_cast<std::uint8_t>(orsane_benchmark_run::BenchmarkKind::PathTracingInline),
                                      std::make_shared<WavefrontSceneRenderer>());
}

}  // namespace orsane_path_tracing_frame
