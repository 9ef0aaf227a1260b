#pragma once
// One frame of water as recorded, with the two tracing textures that the
// outputs leave out; `WaterRenderer::render` returns the outputs, the tests
// read the traced reflection and its hit distances back.

#include "tavik_water_renderer/water_renderer.hpp"

namespace tavik_water_renderer {

struct WaterFrame {
  WaterRenderOutputs outputs;
  tavik_render_graph::RenderGraphTexture reflection;
  std::optional<tavik_render_graph::RenderGraphTexture> hit_t;  // max quality only
};

// The device must trace inline or by pipeline; `WaterRenderer::render` checks.
WaterFrame record_water_frame(const tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
                              const tavik_shader_database::ShaderPipelineSource& shaders,
                              const WaterRenderInputs& inputs);

}  // namespace tavik_water_renderer
