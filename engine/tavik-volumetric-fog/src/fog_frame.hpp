#pragma once
// One frame of the fog as recorded, with the per-frame blur list resources
// that the output leaves out; `VolumetricFog::render` returns its output, the
// tests read the counter, the listed froxels and the indirect arguments back.

#include "tavik_volumetric_fog/volumetric_fog.hpp"

namespace tavik_volumetric_fog {

struct FogFrame {
  VolumetricFogOutput output;
  tavik_render_graph::RenderGraphBuffer blur_counter;
  tavik_render_graph::RenderGraphBuffer blur_ids;
  tavik_render_graph::RenderGraphBuffer blur_dispatch_args;
};

FogFrame record_fog_frame(const VolumetricFog& fog, tavik_render_graph::RenderGraph& graph,
                          const tavik_shader_database::ShaderPipelineSource& shaders,
                          const tavik_render_backend_api::Device& device, const VolumetricFogInputs& inputs);

}  // namespace tavik_volumetric_fog
