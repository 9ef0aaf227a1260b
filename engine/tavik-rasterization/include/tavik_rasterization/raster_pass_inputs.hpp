#pragma once
// What every raster and culling pass of a frame takes of the scene: the
// device and references to the world's bindings of that frame's graph. Built
// once per frame on the render thread; the references are borrowed and must
// not outlive the frame's `WorldRenderGraphBindings`.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_graph/resources.hpp>
#include <tavik_scene_runtime_api/mesh_bindings.hpp>

#include <functional>
#include <optional>

namespace tavik_rasterization {

namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

// The frame's references to the world's bindings, borrowed for one frame.
struct RasterPassInputs {
  const tavik_render_backend_api::Device* device = nullptr;  // its ray-query support picks the particle variant
  const mesh_bindings::SceneBindings* scene = nullptr;
  const mesh_bindings::SceneBufferBindings* scene_buffers = nullptr;
  const std::optional<tavik_render_graph::RenderGraphBuffer>* extra_buffer_a = nullptr;
  const std::optional<tavik_render_graph::RenderGraphBuffer>* extra_buffer_b = nullptr;
  std::optional<std::reference_wrapper<const mesh_bindings::RenderGraphMeshBindings>> mesh_bindings;
  std::optional<std::reference_wrapper<const mesh_bindings::IndirectRasterizationBindings>> indirect;

  static RasterPassInputs from_world(const tavik_render_backend_api::Device& device,
                                     const mesh_bindings::WorldRenderGraphBindings& bindings);
};

}  // namespace tavik_rasterization
