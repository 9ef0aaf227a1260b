/*
 * Renders a scene frame with the pipeline path tracer. The first render builds the tracer, which
 * then persists in the renderer beside the radiance cache state. Each frame reads the settings,
 * lets the cache choose its mode, and gathers scene inputs, constants and cache bindings into one
 * parameter record for a single trace call. When neural cache buffers exist for the frame, a
 * training step is recorded after the trace.
 */
#include "orsane_path_tracing_frame/pipeline_scene_renderer.hpp"

#include <cstring>

#include <tavik_foundation/panic.hpp>

#include "frame_inputs.hpp"
#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace orsane_path_tracing_frame {

namespace rg = tavik_render_graph;
namespace pt = tavik_path_tracer;

// Packs the unjittered matrices, clip-to-world first and world-to-clip second, so the order here
// must match what the shaders read. The cache fields are not set here; render fills them in
// afterwards.
pt::PathTracerConstants pipeline_constants(const tavik_camera::CameraMatrices& camera, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t frame_counter,
                                           const pt::PathTracerSettings& settings) {
  pt::PathTracerConstants constants;
  // glm keeps a matrix as 16 contiguous floats, column by column, so a copy from element [0][0]
  // takes all of it. This one fills floats 0 to 15 and the next 16 to 31.
  std::memcpy(constants.camera_matrices.data(), &camera.clip_to_world_no_jitter[0][0], 16 * sizeof(float));
  std::memcpy(constants.camera_matrices.data() + 16, &camera.world_to_clip_no_jitter[0][0], 16 * sizeof(float));
  constants.frame_counter = frame_counter;
  constants.width = width;
  constants.height = height;
  // A zero extent gives 0 instead of an infinity; a width of 64 gives 0.015625.
  constants.inverse_width = width == 0 ? 0.0f : 1.0f / static_cast<float>(width);
  constants.inverse_height = height == 0 ? 0.0f : 1.0f / static_cast<float>(height);
  constants.bounces = settings.bounces;
  constants.samples_per_pixel = settings.spp;
  constants.settings_flags = settings.flags;
  return constants;
}

orsane_app::SceneRenderOutput PipelineSceneRenderer::render(rg::RenderGraph& graph,
                                                            const orsane_app::SceneRenderContext& context) {
  require_sky_and_blue_noise(context);
  if (!tracer_) {
    auto made = pt::PathTracer::create(context.device, graph.store());
    if (!made) tavik_panic("assertion failed: the pipeline path tracer could not be made: " + made.error());
    tracer_.emplace(*made);
  }

  const pt::PathTracerSettings settings = pt::PathTracerSettings::from_toggles();
  // The request repeats the sample and bounce counts of the settings read just above, so the cache
  // and the tracer work from the same numbers within a frame.
  const NrcRequest request{.width = context.render_width,
                           .height = context.render_height,
                           .deferred = true,
                           .spp = settings.spp,
                           .bounces = settings.bounces};
  cache_.choose(tavik_wavefront_path_tracer::kNrcEnabled.get(), request, graph, context.device);
  const PathTracerCacheBindings cache =
      cache_.frame_bindings(graph, context.device, context.shaders, context.camera.current, context.frame_index,
                            scene_bounds(context), request);

  FrameTracingInputs inputs = frame_tracing_inputs(graph, context);
  pt::PathTracerParams params;
  params.geometry = std::move(inputs.geometry);
  params.light_sampling = std::move(inputs.light_sampling);
  params.tlas = inputs.tlas;
  // The world has no mesh buffer record: its slots stay empty.
  params.scene_bindings = std::move(inputs.scene_bindings);
  params.virtual_textures = std::move(inputs.virtual_textures);
  params.material_model = context.material_model;
  params.sky = context.sky;
  params.blue_noise = context.blue_noise;
  params.constants = pipeline_constants(context.camera.current, context.render_width, context.render_height,
                                        context.frame_index, settings);
  params.constants.cache_value = cache.cache_value;
  params.constants.cache_flag = cache.cache_flag ? 1 : 0;
  if (cache.hash_grid) {
    // The callback holds a pointer into the local cache record, so it may only run before render
    // returns.
    params.hash_grid = [grid = &*cache.hash_grid](rg::PassBuilder pass) { return grid->bind_to_pass(std::move(pass)); };
  }
  if (cache.nrc_frame_buffers) {
    params.nrc = {
        .cache = cache_.neural(),
        .frame_buffers = &*cache.nrc_frame_buffers,
        .values = {
            .nrc_flag = cache.nrc_flag, .depth_request = pt::kDepthBufferRequest.get(), .nrc_scalar = cache.nrc_value}};
  }
  // The tracing pipeline has one form, which needs no feature bits.
  orsane_app::SceneRenderOutput output =
      tracer_->trace(graph, context.shaders, params, true, 0, accumulation_reset(context));
  // The buffers handed to the trace are the ones trained on, so this must stay behind the trace
  // call in the graph.
  if (cache.nrc_frame_buffers) cache_.train(graph, context.shaders, *cache.nrc_frame_buffers);
  return output;
}

// One renderer instance is shared for this benchmark kind, which is what lets its tracer and cache
// carry over from frame to frame.
void register_pipeline_renderer(orsane_app::SceneRenderers& renderers) {
  orsane_app::register_scene_renderer(
      renderers, static_cast<std::uint8_t>(orsane_benchmark_run::BenchmarkKind::PathTracingPipeline),
      std::make_shared<PipelineSceneRenderer>());
}

}  // namespace orsane_path_tracing_frame
