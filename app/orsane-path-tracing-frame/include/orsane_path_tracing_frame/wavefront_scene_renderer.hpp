#pragma once
// `WavefrontSceneRenderer`: the wavefront path tracer behind the application's
// scene renderer seam ("Path Tracing - Inline"). Each frame it fills the
// tracer's constants from the camera, the render size, the frame counter and
// the path-tracer settings, writes the camera rays, traces the paths against
// the world's top-level acceleration structure with the scene's geometry and
// material bindings, the sky, the blue noise and the light structure, and
// folds the frame into the accumulation, which restarts when the frame's
// reset state asks for it (a moved camera, a history reset). It returns the
// accumulated colour at render resolution; exposure and post-processing are
// the frame composer's.
//
// The paths are recorded into the frame's radiance cache (see
// `PathTracerRadianceCache`), and a neural cache trains on them after the
// trace. The tracer and its accumulation are made with the first frame, from
// that frame's graph store. Render thread only.

#include <cstdint>
#include <functional>
#include <optional>

#include "orsane_app/frame_composition.hpp"
#include "orsane_path_tracing_frame/path_tracer_radiance_cache.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace orsane_path_tracing_frame {

// The frame's part of the tracer's constants: the camera's world-to-clip,
// clip-to-world and camera-to-world matrices, the frame counter, the render
// size (also the accumulation's), the bounces, samples and flags of
// `settings`, and the frames accumulated so far.
tavik_wavefront_path_tracer::WavefrontPathTracerConstants wavefront_constants(
    const tavik_camera::CameraMatrices& camera, std::uint32_t width, std::uint32_t height, std::uint32_t frame_counter,
    const tavik_path_tracer::PathTracerSettings& settings, std::uint32_t accumulated_frames);

class WavefrontSceneRenderer final : public orsane_app::SceneRenderer {
 public:
  bool accumulates_samples() const override { return true; }
  // Stops the program when the world has no top-level acceleration structure,
  // draws with meshlet clusters, or the device cannot hold the accumulation.
  orsane_app::SceneRenderOutput render(tavik_render_graph::RenderGraph& graph,
                                       const orsane_app::SceneRenderContext& context) override;

  // The tracer's "Path Tracer" window; none before the first frame made the tracer.
  std::function<bool(tavik_interface::ExtendedContext& context, bool* open)> wavefront_settings_window() override;

  // The "Nrc Editor" of the neural radiance cache while the frames trace with it.
  bool radiance_cache_window(tavik_interface::ExtendedContext& context, bool* open,
                             tavik_render_graph::RenderGraph& graph, tavik_render_backend_api::Device& device,
                             const tavik_shader_database::ShaderPipelineSource& shaders) override {
    return cache_.editor_window(context, open, graph, device, shaders);
  }

  // Absent before the first frame.
  const tavik_wavefront_path_tracer::WavefrontAccumulation* accumulation() const {
    return accumulation_ ? &*accumulation_ : nullptr;
  }

  const PathTracerRadianceCache& radiance_cache() const { return cache_; }

 private:
  PathTracerRadianceCache cache_;
  std::optional<tavik_wavefront_path_tracer::WavefrontPathTracer> tracer_;
  std::optional<tavik_wavefront_path_tracer::WavefrontAccumulation> accumulation_;
};

// Registers the wavefront renderer for "Path Tracing - Inline".
void register_wavefront_renderer(orsane_app::SceneRenderers& renderers);

}  // namespace orsane_path_tracing_frame
