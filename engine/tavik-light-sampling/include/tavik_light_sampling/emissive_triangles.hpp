#pragma once
// The world's emissive mesh instances as the triangle lights the CDF
// hierarchy is built over (`CdfHierarchy::build_over_triangle_lights`),
// gathered on the GPU from the frame's mesh bindings, world transforms and
// material records. Render thread only; the buffers live in the frame's graph.

#include <cstdint>

#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_light_sampling {

struct EmissiveTriangleLights {
  // `num_triangles` 32-byte lights in mesh-light order; slots the GPU finds
  // no triangle for (a mesh not streamed in yet) stay zero and weigh nothing.
  tavik_render_graph::RenderGraphBuffer lights;
  std::uint64_t num_triangles = 0;
  // Its running counts place each mesh light's triangles.
  MeshLightCdf mesh_light_cdf;
};

// `mesh_light_indices` holds `num_mesh_lights` > 0 `GeometryInstanceIndices`;
// `num_triangles` (their primitive total as the CPU knows it) sizes the
// lights, and the GPU writes no slot past it. With `kept` the lights and
// their mesh-light CDF are carried from frame to frame. The lights buffer
// holds `slots_behind` zeroed slots more, for lights another pass resolves
// behind the gathered ones.
EmissiveTriangleLights gather_emissive_triangle_lights(
    tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
    const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& world,
    const tavik_render_graph::RenderGraphBuffer& mesh_light_indices, std::uint32_t num_mesh_lights,
    std::uint64_t num_triangles, EmissiveMaterialLayout material, KeptLightBuffers* kept = nullptr,
    std::uint64_t slots_behind = 0);

}  // namespace tavik_light_sampling
