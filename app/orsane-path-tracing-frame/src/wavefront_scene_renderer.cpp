/*
 * Renders a scene frame with the wavefront path tracer, whose kernels use ray queries, as a chain
 * of graph steps. Camera rays are written to a primary queue, the tracer follows them and returns
 * a buffer, and the resolve turns that buffer into the output texture with the help of the
 * accumulation state. The tracer, the accumulation and the radiance cache live in the renderer
 * across frames, while the queue, constants and bindings are made anew for each one.
 */
#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"

#include <cstring>

#include <tavik_foundation/panic.hpp>

#include "frame_inputs.hpp"
#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "tavik_render_backend_api_types/shader_features.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace orsane_path_tracing_frame {

namespace rg = tavik_render_graph;
namespace wf = tavik_wavefront_path_tracer;

namespace {

// Slot n starts at float n * 16, so slot 2 fills floats 32 to 47, the last of the array. The slot
// is not checked: it must be 0, 1 or 2.
void copy_matrix(std::array<float, 48>& out, std::size_t slot, const glm::mat4& matrix) {
  std::memcpy(out.data() + slot * 16, &matrix[0][0], 16 * sizeof(float));
}

}  // namespace

// Unlike the pipeline renderer's constants, these take the camera's matrices without the no_jitter
// suffix, and three of them: world-to-clip, clip-to-world and view-to-world, in that order. The
// hash-grid fields are left for render to set.
wf::WavefrontPathTracerConstants wavefront_constants(const tavik_camera::CameraMatrices& camera, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t frame_counter,
                                                     const tavik_path_tracer::PathTracerSettings& settings,
                                                     std::uint32_t accumulated_frames) {
  wf::WavefrontPathTracerConstants constants;
  copy_matrix(constants.camera_matrices, 0, camera.world_to_clip);
  copy_matrix(constants.camera_matrices, 1, camera.clip_to_world);
  copy_matrix(constants.camera_matrices, 2, camera.view_to_world);
  constants.frame_counter = frame_counter;
  // The accumulation has the same size as the rendered image, so no scaling takes place between
  // the two.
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
  require_sky_and_blue_noise(context);
  if (!tracer_) {
    auto made = wf::WavefrontPathTracer::create(context.device, graph.store());
    if (!made) tavik_panic("assertion failed: the wavefront path tracer could not be made: " + made.error());
    tracer_.emplace(*made);
    // Made together with the tracer, so a present tracer implies a present accumulation; the code
    // below dereferences it without a check on that ground.
    accumulation_ = wf::WavefrontAccumulation::create(graph.store());
  }

  // The cache is chosen before the settings are read: both read the bounce count.
  const NrcRequest request{.width = context.render_width,
                           .height = context.render_height,
                           .deferred = false,
                           .spp = 1,
                           .bounces = tavik_path_tracer::kBounces.get()};
  cache_.choose(wf::kNrcEnabled.get(), request, graph, context.device);
  const tavik_path_tracer::PathTracerSettings settings = tavik_path_tracer::PathTracerSettings::from_toggles();
  PathTracerCacheBindings cache = cache_.frame_bindings(graph, context.device, context.shaders, context.camera.current,
                                                        context.frame_index, scene_bounds(context), request);
  // The accumulated frame count is copied before the resolve is given the accumulation, so ray
  // writing, tracing and resolve all work with one value for this frame.
  wf::WavefrontPathTracerConstants constants =
      wavefront_constants(context.camera.current, context.render_width, context.render_height, context.frame_index,
                          settings, accumulation_->accumulated_frames);
  constants.hash_grid_value = cache.cache_value;
  constants.hash_grid_flag = cache.cache_flag ? 1 : 0;
  // The queue is sized by the render extent. Its rays have to be written before trace_paths, which
  // receives the same queue through the bindings.
  const wf::PrimaryRayQueue queue = wf::create_primary_queue(graph, context.render_width, context.render_height);
  wf::WavefrontPathTracer::write_camera_rays(graph, context.shaders, constants, queue);

  FrameTracingInputs inputs = frame_tracing_inputs(graph, context);
  // The world's neural materials, found by the material database's index of each material slot.
  std::optional<rg::RenderGraphBuffer> neural_lookup;
  // Both the materials and their index buffer are needed for a lookup; with either lacking, the
  // optional stays empty and the tracer gets a null pointer. It is declared outside this branch
  // because the bindings keep its address.
  if (!context.neural_materials.empty() && context.neural_material_indices)
    neural_lookup.emplace(graph.import_buffer(context.neural_material_indices));
  // Several members point at locals of this function (queue, constants, cache, neural lookup), so
  // these must stay alive and in place until trace_paths returns. The neural cache and its frame
  // buffers are passed as a pair: both are set or both are null.
  const wf::WavefrontPathTracingBindings tracing{.geometry = std::move(inputs.geometry),
                                                 .light_sampling = std::move(inputs.light_sampling),
                                                 .primary_queue = &queue,
                                                 .tlas = inputs.tlas,
                                                 // The world has no mesh buffer record: its slots stay empty.
                                                 .mesh_bindings = {},
                                                 .scene_bindings = std::move(inputs.scene_bindings),
                                                 .material_model = context.material_model,
                                                 .sky = context.sky,
                                                 .constants = &constants,
                                                 .blue_noise = context.blue_noise,
                                                 .hash_grid = cache.hash_grid ? &*cache.hash_grid : nullptr,
                                                 .nrc = cache.nrc_frame_buffers ? &*cache.nrc_frame_buffers : nullptr,
                                                 .nrc_cache = cache.nrc_frame_buffers ? cache_.neural() : nullptr,
                                                 .virtual_textures = std::move(inputs.virtual_textures),
                                                 .neural_materials = context.neural_materials,
                                                 .neural_lookup = neural_lookup ? &*neural_lookup : nullptr};
  // The kernels exist in their ray-query form only.
  const auto features = static_cast<std::uint32_t>(tavik_render_backend_api_types::ShaderFeatureFlags::RayQuery);
  const rg::RenderGraphBuffer traced = tracer_->trace_paths(graph, context.shaders, tracing, true, features);

  // The traced result is a buffer, not an image. This step makes the texture that is returned, and
  // the reset flag tells it whether the accumulated history still applies to the current view.
  rg::RenderGraphTexture output = wf::WavefrontPathTracer::resolve(*accumulation_, graph, context.shaders, constants,
                                                                   traced, accumulation_reset(context));
  // Runs only when the frame has neural cache buffers, and comes after the trace that was given
  // them.
  if (cache.nrc_frame_buffers) cache_.train(graph, context.shaders, *cache.nrc_frame_buffers);
  return output;
}

std::function<bool(tavik_interface::ExtendedContext& context, bool* open)>
WavefrontSceneRenderer::wavefront_settings_window() {
  // Before the first render there is no tracer to draw settings for, so the result is an empty
  // function. Callers must test it, since calling an empty std::function throws.
  if (!tracer_) return {};
  // The callback captures this renderer by pointer and must not outlive it.
  return [this](tavik_interface::ExtendedContext& context, bool* open) { return tracer_->draw_ui(context, open); };
}

// The kind's numeric value is the key under which the renderer is found. The single shared
// instance keeps the accumulated frames between calls.
void register_wavefront_renderer(orsane_app::SceneRenderers& renderers) {
  orsane_app::register_scene_renderer(renderers,
                                      static_cast<std::uint8_t>(orsane_benchmark_run::BenchmarkKind::PathTracingInline),
                                      std::make_shared<WavefrontSceneRenderer>());
}

}  // namespace orsane_path_tracing_frame
