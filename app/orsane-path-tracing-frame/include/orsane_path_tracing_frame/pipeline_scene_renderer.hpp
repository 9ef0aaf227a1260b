#pragma once
// `PipelineSceneRenderer`: the pipeline path tracer behind the application's
// scene renderer seam ("Path Tracing - Pipeline"). Each frame it fills the
// tracer's constants from the camera, the render size, the frame counter and
// the path-tracer settings, and traces the frame in one ray-tracing dispatch
// against the world's top-level acceleration structure with the scene's
// geometry and material bindings, the sky, the blue noise and the light
// structure. The tracer's texture accumulates across frames and restarts when
// the frame's reset state asks for it (a moved camera, a history reset). It
// returns the accumulated colour at render resolution; exposure and
// post-processing are the frame composer's.
//
// The frames trace with the radiance cache of toggle `d70d22b776f78269` (see
// `PathTracerRadianceCache`): the hash-grid cache, or the neural cache with
// deferred inference (a query per sample, answered after the trace), which
// trains on the frame's paths after the trace.
//
// The tracer is made with the first frame, from that frame's graph store.
// Render thread only.

#include <cstdint>
#include <optional>

#include "orsane_app/frame_composition.hpp"
#include "orsane_path_tracing_frame/path_tracer_radiance_cache.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"

namespace orsane_path_tracing_frame {

// The frame's part of the tracer's constants: the camera's clip-to-world and
// world-to-clip matrices without jitter, the frame counter, the render size
// and its reciprocals, and the bounces, samples and flags of `settings`.
tavik_path_tracer::PathTracerConstants pipeline_constants(const tavik_camera::CameraMatrices& camera,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t frame_counter,
                                                          const tavik_path_tracer::PathTracerSettings& settings);

class PipelineSceneRenderer final : public orsane_app::SceneRenderer {
 public:
  bool accumulates_samples() const override { return true; }
  // Stops the program when the world has no top-level acceleration structure,
  // draws with meshlet clusters, or the device cannot hold the accumulation.
  orsane_app::SceneRenderOutput render(tavik_render_graph::RenderGraph& graph,
                                       const orsane_app::SceneRenderContext& context) override;

  // The "Nrc Editor" of the neural radiance cache while the frames trace with it.
  bool radiance_cache_window(tavik_interface::ExtendedContext& context, bool* open,
                             tavik_render_graph::RenderGraph& graph, tavik_render_backend_api::Device& device,
                             const tavik_shader_database::ShaderPipelineSource& shaders) override {
    return cache_.editor_window(context, open, graph, device, shaders);
  }

  // Absent before the first frame.
  const tavik_path_tracer::PathTracer* tracer() const { return tracer_ ? &*tracer_ : nullptr; }

  const PathTracerRadianceCache& radiance_cache() const { return cache_; }

 private:
  PathTracerRadianceCache cache_;
  std::optional<tavik_path_tracer::PathTracer> tracer_;
};

// Registers the pipeline renderer for "Path Tracing - Pipeline".
void register_pipeline_renderer(orsane_app::SceneRenderers& renderers);

}  // namespace orsane_path_tracing_frame
