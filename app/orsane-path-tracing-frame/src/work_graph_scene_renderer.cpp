/*
 * Renders a scene frame with the work-graph path tracer, and explains in words why a device cannot
 * run it. The refusal depends on one device capability. Rendering creates the tracer on first use,
 * prepares the hash-grid cache, then passes scene inputs, cache bindings and constants to one
 * trace call, whose output is returned directly. The tracer and the cache state persist between
 * frames.
 */
#include "orsane_path_tracing_frame/work_graph_scene_renderer.hpp"

#include <cstring>

#include <tavik_foundation/panic.hpp>

#include "frame_inputs.hpp"
#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_core/benchmark_config_error.hpp"
#include "orsane_core/run_settings.hpp"
#include "tavik_radiance_cache/toggles.hpp"

namespace orsane_path_tracing_frame {

namespace rg = tavik_render_graph;
namespace wg = tavik_workgraph_path_tracer;

// Matrix order is world-to-clip in floats 0 to 15, then view-to-world in floats 16 to 31. The
// cache switch is stored as a 0 or 1 word because the shader constants hold no bool.
wg::WorkGraphPathTracerConstants work_graph_constants(const tavik_camera::CameraMatrices& camera, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t frame_counter,
                                                      const tavik_path_tracer::PathTracerSettings& settings,
                                                      bool cache_flag, float cache_fraction) {
  wg::WorkGraphPathTracerConstants constants;
  std::memcpy(constants.camera_matrices.data(), &camera.world_to_clip[0][0], 16 * sizeof(float));
  std::memcpy(constants.camera_matrices.data() + 16, &camera.view_to_world[0][0], 16 * sizeof(float));
  constants.frame_counter = frame_counter;
  constants.width = width;
  constants.height = height;
  // A zero extent yields 0 rather than a division by zero; a height of 50 yields 0.02.
  constants.inverse_width = width == 0 ? 0.0f : 1.0f / static_cast<float>(width);
  constants.inverse_height = height == 0 ? 0.0f : 1.0f / static_cast<float>(height);
  constants.samples_per_pixel = settings.spp;
  constants.bounces = settings.bounces;
  constants.cache_flag = cache_flag ? 1u : 0u;
  constants.cache_fraction = cache_fraction;
  return constants;
}

// Gives a message whatever the capabilities are, so it is for callers that already know the device
// is unsuitable. The general build check speaks first, as its reason is the more specific; if it
// finds nothing to object to, the text is an unsupported-capability error carrying the benchmark's
// name.
std::string work_graph_refusal(const tavik_render_backend_api::DeviceCapabilities& capabilities) {
  constexpr auto kKind = orsane_core::BenchmarkKind::PathTracingWorkGraph;
  if (auto refusal = orsane_core::build_refusal(kKind, capabilities)) return refusal->to_string();
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kKind);
  return orsane_core::BenchmarkConfigError(
             orsane_core::config_error::UnsupportedCapability{std::string(definition.name)})
      .to_string();
}

// An empty result means the benchmark may run. Only work-graph support decides this; the other
// capabilities merely shape the message.
std::optional<std::string> WorkGraphSceneRenderer::refusal(const tavik_render_backend_api::Device& device) const {
  if (device.capabilities().supports_work_graphs) return std::nullopt;
  return work_graph_refusal(device.capabilities());
}

orsane_app::SceneRenderOutput WorkGraphSceneRenderer::render(rg::RenderGraph& graph,
                                                             const orsane_app::SceneRenderContext& context) {
  require_sky_and_blue_noise(context);
  // Render does not consult refusal itself, so that check belongs before the first frame: a tracer
  // that cannot be created ends in a panic, not in an error the caller could handle.
  if (!tracer_) {
    auto made = wg::WorkGraphPathTracer::create(context.device, graph.store());
    if (!made) tavik_panic("assertion failed: the work-graph path tracer could not be made: " + made.error());
    tracer_.emplace(std::move(*made));
  }

  // The cache's upkeep comes first: the path passes read what it prepares.
  const std::optional<tavik_radiance_cache::HashGridCache> hash_grid =
      prepare_hash_grid(cache_, graph, context.shaders, context.camera.current, context.frame_index,
                        context.render_width, context.render_height);

  FrameTracingInputs inputs = frame_tracing_inputs(graph, context);
  wg::WorkGraphPathTracingBindings bindings;
  bindings.geometry = std::move(inputs.geometry);
  bindings.tlas = inputs.tlas;
  // The world has no mesh buffer record: its slots stay empty.
  bindings.scene_bindings = std::move(inputs.scene_bindings);
  // Only the binding callback of the light sampling inputs is taken here, where the other two
  // renderers move the whole record.
  bindings.light_sampling = std::move(inputs.light_sampling.bind_to_pass);
  bindings.sky = context.sky;
  bindings.blue_noise = context.blue_noise;
  // Without a prepared grid the binding keeps its default. The callback refers to the local grid,
  // so it must be used before render returns.
  if (hash_grid) {
    bindings.hash_grid = wg::WorkGraphHashGridBindings{
        .bind_to_pass = [&grid = *hash_grid](rg::PassBuilder pass) { return grid.bind_to_pass(std::move(pass)); },
        .bounce_count = hash_grid->bounce_count};
  }
  // The constants are built after prepare_hash_grid has been handed the cache state, so the
  // fraction is the one that holds once the upkeep is recorded.
  bindings.constants = work_graph_constants(context.camera.current, context.render_width, context.render_height,
                                            context.frame_index, tavik_path_tracer::PathTracerSettings::from_toggles(),
                                            tavik_radiance_cache::kTracerFlag.get(), cache_.fraction);
  return tracer_->trace_paths(graph, context.shaders, bindings, accumulation_reset(context));
}

// The renderer is registered whether or not the device has work graphs; support is judged later,
// through refusal, when a device is at hand.
void register_work_graph_renderer(orsane_app::SceneRenderers& renderers) {
  orsane_app::register_scene_renderer(
      renderers, static_cast<std::uint8_t>(orsane_benchmark_run::BenchmarkKind::PathTracingWorkGraph),
      std::make_shared<WorkGraphSceneRenderer>());
}

}  // namespace orsane_path_tracing_frame
