#pragma once
// The manipulator's GPU side: the frame's visible handles are drawn over the
// colour target (no depth test) and, while the pointer is over the viewport,
// the pickable handles are rasterised into an integer "actions" texture whose
// texel under the cursor is copied into a 4-byte buffer and read back. Read-
// backs are polled once per frame and never waited for, so the hovered handle
// lags the pointer by the GPU's latency. Render thread only.

#include <deque>
#include <optional>

#include "tavik_manipulators/manipulator.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_manipulators {

// Draws the frame's geometry; a completed pick becomes the hovered handle
// unless a drag is in progress. The geometry is emptied.
std::optional<ManipulatorHandle> render(Manipulator& manipulator, tavik_render_graph::RenderGraph& graph,
                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                        const tavik_render_graph::RenderGraphTexture& colour_target);

namespace renderer {

// The pipeline permutation of an accepted colour-target format; the program
// stops with "{format} is unsupported" for any other.
std::uint32_t format_permutation(tavik_render_backend_api::TextureFormat format);

// Adds the passes and polls the pending read-backs from the front; the result
// is the newest completed pick (none when no read-back completed or its word
// is not a handle). Nothing is added or polled when the geometry is empty.
std::optional<ManipulatorHandle> draw(ManipulatorGeometry& geometry, std::deque<PickReadback>& pending,
                                      tavik_render_graph::RenderGraph& graph,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      const tavik_render_graph::RenderGraphTexture& colour_target,
                                      const ManipulatorFrame& frame, const glm::mat4& gizmo_matrix, float size);

}  // namespace renderer
}  // namespace tavik_manipulators
