/*
 * Keeps at most one standalone radiance cache alive, the hash grid or the neural one, and connects
 * it to the passes that use it. prepare follows the chosen backing cache and has to run before the
 * others, which do nothing or return an empty optional while their cache is absent. For the neural
 * cache, update_nrc drives the cache, which calls back into trace_nrc_paths for its paths, and the
 * diffuse GI and reflection hooks then query it. The hooks hold pointers or references into this
 * object, so they must not be used after a later prepare has dropped or remade the cache.
 */
#include "tavik_hybrid_renderer/standalone_caches.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_radiance_cache_standalone/toggles.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"

namespace tavik_hybrid_renderer {

namespace rg = tavik_render_graph;
namespace wf = tavik_wavefront_path_tracer;
namespace pt = tavik_path_tracer;
namespace rcs = tavik_radiance_cache_standalone;
namespace resolutions = tavik_gpu_shared::resolutions;

// Takes the larger side on each axis separately, so one cache serves both users even if neither is
// larger overall: traces of 960 x 1080 and 1920 x 540 give 1920 x 1080, larger than either.
tavik_nrc::Resolution standalone_nrc_resolution(std::uint32_t width, std::uint32_t height) {
  const resolutions::Resolution full{width, height};
  const resolutions::Resolution gi = resolutions::scale(tavik_global_illumination::kTraceResolution.get(), full);
  const resolutions::Resolution reflections =
      resolutions::scale(tavik_ray_traced_reflections::kTraceResolution.get(), full);
  return {std::max(gi[0], reflections[0]), std::max(gi[1], reflections[1])};
}

// Releases what the choice does not need, then builds what it lacks. An error is returned once:
// while the same choice stays selected later calls skip the build and return success, so success
// does not prove that a cache exists.
std::expected<void, std::string> StandaloneCaches::prepare(GlobalIlluminationBackingCache choice,
                                                           tavik_render_backend_api::Device& device,
                                                           rg::RenderGraph& graph, std::uint32_t width,
                                                           std::uint32_t height) {
  // A failure belongs to the choice that caused it, so picking another cache and coming back tries
  // again.
  if (failed_ && *failed_ != choice) failed_.reset();
  if (choice != GlobalIlluminationBackingCache::HashGrid) hash_grid_.reset();
  if (choice != GlobalIlluminationBackingCache::Nrc) {
    nrc_.reset();
    nrc_tracer_.reset();
    nrc_pipeline_tracer_.reset();
    // Cleared with the tracers, so selecting the neural cache again retries the pipeline tracer
    // and may warn anew.
    warned_no_pipeline_tracer_ = false;
  }
  const auto fail = [&](std::string error) -> std::expected<void, std::string> {
    failed_ = choice;
    return std::unexpected(std::move(error));
  };
  if (choice == GlobalIlluminationBackingCache::HashGrid && !hash_grid_ && !failed_) {
    const rcs::CacheExtent extent = rcs::cache_extent(width, height, rcs::kResolutionScale.get());
    // An extent with a zero side is reported as an error here, before any cache is created with
    // it.
    if (extent.width == 0 || extent.height == 0) {
      return fail(std::string(rcs::kTracerCreateFailure) + ": the cache extent " + std::to_string(extent.width) +
                  " x " + std::to_string(extent.height) + " is empty");
    }
    auto made = rcs::RadianceCacheStandalone::create(device, graph.store(), extent);
    if (!made) return fail(made.error());
    hash_grid_.emplace(std::move(*made));
  }
  if (choice == GlobalIlluminationBackingCache::Nrc && !failed_) {
    // The GI and reflection queries must fit the cache's inference extent:
    // a cache made for another render extent is made anew.
    const tavik_nrc::Resolution size = standalone_nrc_resolution(width, height);
    if (nrc_ && nrc_->inference_resolution() != size) nrc_.reset();
    // The tracer is made before the cache, so whenever nrc_ is set nrc_tracer_ is set too;
    // trace_nrc_paths dereferences both without a check. It does not depend on the size and
    // survives a cache remade for a new extent.
    if (!nrc_tracer_) {
      auto tracer = wf::WavefrontPathTracer::create(device, graph.store());
      if (!tracer) return fail(std::string(tavik_nrc::kStandaloneNrcCreateFailure) + ": " + tracer.error());
      nrc_tracer_.emplace(*tracer);
    }
    if (!nrc_) {
      auto made = tavik_nrc::StandaloneNrc::create(device, graph, size);
      if (!made) return fail(made.error());
      nrc_.emplace(std::move(*made));
    }
  }
  return {};
}

// The cache decides when and how paths are traced; it asks through the trace callback, which
// refers to the caller's frame and so must not be kept beyond that frame's lifetime.
void StandaloneCaches::update_nrc(const StandaloneCacheFrame& frame) {
  if (!nrc_) return;
  nrc_->update(*frame.graph, *frame.device,
               {.pipelines = frame.shaders,
                .scene_bounds = frame.scene_bounds,
                .has_tlas = frame.world.tlas != nullptr,
                .has_mesh_bindings = static_cast<bool>(frame.world.mesh_bindings),
                .trace = [&](const tavik_nrc::StandaloneNrcTrace& request) { trace_nrc_paths(frame, request); }});
}

// Makes the pipeline tracer on first use and returns null if it cannot be had, which sends the
// caller to the wavefront tracer.
const pt::PathTracer* StandaloneCaches::nrc_pipeline_tracer(const StandaloneCacheFrame& frame) {
  if (nrc_pipeline_tracer_) return &*nrc_pipeline_tracer_;
  if (warned_no_pipeline_tracer_) return nullptr;
  std::expected<pt::PathTracer, std::string> made =
      frame.device->capabilities().supports_pipeline_ray_tracing
          ? pt::PathTracer::create(*frame.device, frame.graph->store())
          : std::unexpected(std::string("the device has no ray-tracing pipelines"));
  if (!made) {
    // Remembering the failure keeps later calls from retrying the creation and logging the same
    // warning each time.
    warned_no_pipeline_tracer_ = true;
    TAVIK_WARN("tavik_hybrid_renderer", "The standalone neural radiance cache traces with the wavefront tracer: {}",
               made.error());
    return nullptr;
  }
  return &nrc_pipeline_tracer_.emplace(*made);
}

// Traces with ray-tracing pipelines unless the request asks for the wavefront tracer or no
// pipeline tracer can be made. Both branches write to the buffers the request names, at its
// resolution and bounce count. Reached through update_nrc, which guarantees that nrc_ is set.
void StandaloneCaches::trace_nrc_paths(const StandaloneCacheFrame& frame,
                                       const tavik_nrc::StandaloneNrcTrace& request) {
  rg::RenderGraph& graph = *frame.graph;
  const pt::PathTracer* pipeline = request.wavefront ? nullptr : nrc_pipeline_tracer(frame);
  if (pipeline != nullptr) {
    const tavik_camera::CameraMatrices& camera = frame.camera->current;
    pt::PathTracerParams params;
    params.geometry = frame.world.geometry;
    params.light_sampling = frame.world.light_sampling;
    params.tlas = frame.world.tlas;
    params.mesh_bindings = frame.world.mesh_bindings;
    params.scene_bindings = frame.world.scene_bindings;
    params.sky = frame.world.sky;
    params.blue_noise = frame.world.blue_noise;
    // The two matrices lie back to back as 16 floats each: clip to world in elements 0 to 15,
    // world to clip in 16 to 31. Both are the versions without jitter.
    std::memcpy(params.constants.camera_matrices.data(), &camera.clip_to_world_no_jitter[0][0], 16 * sizeof(float));
    std::memcpy(params.constants.camera_matrices.data() + 16, &camera.world_to_clip_no_jitter[0][0],
                16 * sizeof(float));
    params.constants.frame_counter = frame.frame_index;
    params.constants.width = request.resolution.width;
    params.constants.height = request.resolution.height;
    // The lower bound of 1 avoids a division by zero: a width of 0 gives an inverse of 1, a width
    // of 640 gives 1 / 640.
    params.constants.inverse_width = 1.0F / static_cast<float>(std::max(request.resolution.width, 1U));
    params.constants.inverse_height = 1.0F / static_cast<float>(std::max(request.resolution.height, 1U));
    params.constants.bounces = request.bounces;
    params.constants.samples_per_pixel = 1;
    params.constants.settings_flags = pt::PathTracerSettings::from_toggles().flags;
    // The cache's flag makes the tracer's image a fresh one each frame: only the cache's buffers are wanted.
    params.nrc = {.cache = &nrc_->cache(), .frame_buffers = request.buffers, .values = {.nrc_flag = true}};
    (void)pipeline->trace(graph, *frame.shaders, params, false, 0, true);
    return;
  }
  const rcs::CacheExtent extent{request.resolution.width, request.resolution.height};
  wf::WavefrontPathTracerConstants constants = rcs::trace_settings(
      frame.camera->current, frame.frame_index, extent, static_cast<std::uint32_t>(frame.world.light_sampling.tag));
  // The shared trace settings come first, then the request's own bounce count replaces theirs.
  constants.bounces = request.bounces;
  const wf::PrimaryRayQueue queue = wf::create_primary_queue(graph, extent.width, extent.height);
  // The camera rays must be recorded before trace_paths, which takes its primary rays from this
  // queue.
  wf::WavefrontPathTracer::write_camera_rays(graph, *frame.shaders, constants, queue);
  // A copy, so the frame's shared world bindings stay unchanged. It points at the local queue and
  // constants and must not outlive this call.
  wf::WavefrontPathTracingBindings bindings = frame.world;
  bindings.primary_queue = &queue;
  bindings.constants = &constants;
  bindings.nrc = request.buffers;
  (void)nrc_tracer_->trace_paths(graph, *frame.shaders, bindings, false, 0);
}

// Gives nothing without a hash grid or a top level to trace against. A frame with no accumulation
// state of its own uses the member no_reset_ instead.
std::optional<tavik_radiance_cache::HashGridCache> StandaloneCaches::render_hash_grid(
    const StandaloneCacheFrame& frame) {
  if (!hash_grid_ || frame.world.tlas == nullptr) return std::nullopt;
  rcs::RadianceCacheStandaloneOutput output =
      hash_grid_->render({.graph = frame.graph,
                          .shaders = frame.shaders,
                          .camera = &frame.camera->current,
                          .frame_counter = frame.frame_index,
                          .accumulation = frame.accumulation != nullptr ? frame.accumulation : &no_reset_,
                          .world = frame.world},
                         static_cast<std::uint32_t>(frame.world.light_sampling.tag));
  return std::move(output.cache);
}

// The result must be kept by the caller: bind_diffuse_gi stores references to it, not copies.
std::optional<NrcDiffuseGi> StandaloneCaches::prepare_diffuse_gi(rg::RenderGraph& graph) const {
  if (!nrc_) return std::nullopt;
  return NrcDiffuseGi{nrc_->prepare_inference_buffers(graph, tavik_nrc::kDiffuseGiLabel)};
}

// Both callbacks refer to gi, and the injection also to this object, so gi and the cache must live
// until the callbacks have run. Without a cache the inputs are left as they were.
void StandaloneCaches::bind_diffuse_gi(const NrcDiffuseGi& gi,
                                       tavik_global_illumination::DiffuseIrradianceInputs& inputs) {
  if (!nrc_) return;
  inputs.nrc = [&gi](rg::PassBuilder pass) {
    return tavik_nrc::NeuralRadianceCache::bind_resources(std::move(pass), gi.buffers);
  };
  inputs.nrc_injection = [this, &gi](const tavik_global_illumination::NrcRayInjection& rays) {
    std::optional<tavik_nrc::Resolution> debug;
    // The toggle is read when the injection runs, not when it is bound; while it is off no debug
    // size is passed.
    if (tavik_nrc_config::kStandaloneNrcDebug.get()) debug = tavik_nrc::Resolution{rays.width, rays.height};
    nrc_->inject_radiance_for_diffuse_gi(
        *rays.graph, *rays.pipelines,
        {.buffers = &gi.buffers, .output = rays.rays, .query_count = rays.ray_count, .debug_size = debug});
  };
}

// The two callbacks share one buffer slot: prepare_queries fills it and inject empties it.
std::optional<tavik_ray_traced_reflections::ReflectionNrc> StandaloneCaches::reflections_nrc() {
  if (!nrc_) return std::nullopt;
  // The buffers live from the reflections' preparation to their injection.
  auto buffers = std::make_shared<std::optional<tavik_nrc::NrcBindings>>();
  // Points into nrc_ itself, so the callbacks are valid only until prepare resets or remakes the
  // cache.
  tavik_nrc::StandaloneNrc* cache = &*nrc_;
  return tavik_ray_traced_reflections::ReflectionNrc{
      .prepare_queries = [cache, buffers](rg::RenderGraph& graph) -> rg::BindingStep {
        buffers->emplace(cache->prepare_inference_buffers(graph, tavik_nrc::kReflectionsLabel));
        // This step dereferences the slot unchecked, so it has to run after the preparation and
        // before the injection clears it.
        return [buffers](rg::PassBuilder pass) {
          return tavik_nrc::NeuralRadianceCache::bind_resources(std::move(pass), **buffers);
        };
      },
      .inject =
          [cache, buffers](const tavik_ray_traced_reflections::ReflectionNrcInjection& injection) {
            // An injection without a preceding preparation does nothing.
            if (!*buffers) return;
            cache->inject_radiance_for_reflections(*injection.graph, *injection.pipelines, **buffers, *injection.target,
                                                   *injection.hits, injection.width, injection.height);
            // Emptying the slot makes a second injection a no-op until queries are prepared again.
            buffers->reset();
          }};
}

}  // namespace tavik_hybrid_renderer
