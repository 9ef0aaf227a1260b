#pragma once
// `WorkGraphSceneRenderer`: the work-graph path tracer behind the
// application's scene renderer seam ("Path Tracing - WorkGraph"). Each frame it
// fills the tracer's 180-byte constants from the camera, the render size, the
// frame counter and the path-tracer settings, and traces the frame's samples
// and bounces in work graphs against the world's top-level acceleration
// structure with the scene's geometry and material bindings, the sky, the
// blue noise, the light structure and the hash-grid radiance cache it keeps
// (sized by a fraction of the render extent, made anew when that changes,
// none while toggle `c604325b68207823` is off). The accumulation restarts when the
// frame's reset state asks for it. It returns the accumulated colour at
// render resolution; exposure and post-processing are the frame composer's.
//
// Only a device that reports work graphs can run it: on any other the run
// ends with the benchmark's refusal before the frame is drawn (the start-up
// check refuses the kind first, unless a developer's settings turn that
// check off). The tracer is made with the first frame, from that frame's
// graph store. Render thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "orsane_app/frame_composition.hpp"
#include "orsane_path_tracing_frame/path_tracer_radiance_cache.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_workgraph_path_tracer/workgraph_path_tracer.hpp"

namespace orsane_path_tracing_frame {

// The frame's tracer constants: the camera's world-to-clip and camera-to-world
// matrices, the frame counter, the render size and its reciprocals, the
// samples and bounces of `settings` (samples first), the hash-grid cache's
// flag and its capacity fraction.
tavik_workgraph_path_tracer::WorkGraphPathTracerConstants work_graph_constants(
    const tavik_camera::CameraMatrices& camera, std::uint32_t width, std::uint32_t height, std::uint32_t frame_counter,
    const tavik_path_tracer::PathTracerSettings& settings, bool cache_flag, float cache_fraction);

// The text a run of "Path Tracing - WorkGraph" ends with on a device without work graphs.
std::string work_graph_refusal();

class WorkGraphSceneRenderer final : public orsane_app::SceneRenderer {
 public:
  bool accumulates_samples() const override { return true; }
  // The refusal above when `device` reports no work graphs.
  std::optional<std::string> refusal(const tavik_render_backend_api::Device& device) const override;
  // Stops the program when the world has no top-level acceleration structure,
  // draws with meshlet clusters, or the tracer cannot be made on a device
  // that passed `refusal`.
  orsane_app::SceneRenderOutput render(tavik_render_graph::RenderGraph& graph,
                                       const orsane_app::SceneRenderContext& context) override;

  // Absent before the first frame.
  const tavik_workgraph_path_tracer::WorkGraphPathTracer* tracer() const { return tracer_ ? &*tracer_ : nullptr; }
  const RadianceCacheState& radiance_cache() const { return cache_; }

 private:
  std::optional<tavik_workgraph_path_tracer::WorkGraphPathTracer> tracer_;
  RadianceCacheState cache_;
};

// Registers the work-graph renderer for "Path Tracing - WorkGraph".
void register_work_graph_renderer(orsane_app::SceneRenderers& renderers);

}  // namespace orsane_path_tracing_frame
