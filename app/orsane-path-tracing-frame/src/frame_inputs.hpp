#pragma once
// What both path-tracing scene renderers take from a frame alike: the world's
// top-level acceleration structure imported into the graph, and the binding
// steps of the classic geometry, the light hierarchy and the scene's
// materials. Stops the program when the world has no top level or draws
// with meshlet clusters.

#include <memory>
#include <optional>

#include "orsane_app/frame_composition.hpp"
#include "tavik_nrc/scene_scale.hpp"
#include "tavik_path_tracer/tracing_bindings.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace orsane_path_tracing_frame {

struct FrameTracingInputs {
  // The frame's import of the top level, or none when the frame composer imported it already.
  std::unique_ptr<tavik_render_graph::MutRenderGraphHandle> imported_tlas;
  const tavik_render_graph::MutRenderGraphHandle* tlas = nullptr;
  tavik_path_tracer::WorldGeometryBindings geometry;
  tavik_path_tracer::LightSamplingBindings light_sampling;
  tavik_render_graph::BindingStep scene_bindings;
  // The world's virtual textures, written feedback and all; empty without any.
  tavik_render_graph::BindingStep virtual_textures{};
};

// Stops the program without the frame's sky or blue noise, which the frame
// composer gives while the scene is shown.
void require_sky_and_blue_noise(const orsane_app::SceneRenderContext& context);

// The steps refer to `context`'s scene bindings and light hierarchy, which
// outlive the frame's recording.
FrameTracingInputs frame_tracing_inputs(tavik_render_graph::RenderGraph& graph,
                                        const orsane_app::SceneRenderContext& context);

// The frame's accumulation reset: one requested in the previous frame (a
// moved camera, a changed sun) or this frame's history reset.
bool accumulation_reset(const orsane_app::SceneRenderContext& context);

// The world's bounds as the neural radiance cache takes them.
tavik_nrc::NrcSceneBounds scene_bounds(const orsane_app::SceneRenderContext& context);

}  // namespace orsane_path_tracing_frame
