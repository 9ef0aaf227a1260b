#pragma once
// The scene inputs of a culling recording test: small placeholder buffers of
// one recording graph and indirect bindings of D = 100 draw slots, M = 10,000
// mesh parts and I = 300 instances, which a test may change before culling.
#include <tavik_render_graph/render_graph.hpp>

#include <functional>
#include <optional>

#include "tavik_rasterization/raster_pass_inputs.hpp"

namespace tavik_rasterization::testing {

struct CullingInputs {
  explicit CullingInputs(tavik_render_graph::RenderGraph& graph) : graph_(graph) {}

  tavik_render_graph::RenderGraphBuffer buffer(const char* name) { return graph_.create_buffer(name, 16, {}); }

  tavik_render_graph::RenderGraph& graph_;
  mesh_bindings::SceneBindings scene{0, std::nullopt, buffer("materials"), {}, std::nullopt};
  mesh_bindings::SceneBufferBindings scene_buffers{buffer("world"), buffer("inverse transpose"), std::nullopt};
  mesh_bindings::RenderGraphMeshBindings mesh;
  mesh_bindings::IndirectRasterizationBindings indirect{
      buffer("indices"), buffer("parts"), buffer("types"), buffer("nodes"), buffer("part counts"), 100, 10'000, 300};
  std::optional<tavik_render_graph::RenderGraphBuffer> none;
  RasterPassInputs inputs{nullptr, &scene, &scene_buffers, &none, &none, std::cref(mesh), std::cref(indirect)};
};

}  // namespace tavik_rasterization::testing
