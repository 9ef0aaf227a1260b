#pragma once
// Traced picking and selection tests against a world's layout: a top-level
// instance carries its node in the custom index, and the node's first mesh
// part is in the nodes' part offsets, the second of the eight geometry slots.
// `NodeTriangleWorld` is one triangle in the z = 0 plane on node 2 of a world
// whose nodes 0 and 1 show nothing, seen through the two-triangle scene's
// camera (clip (x, y) → plane (x, y), eye at (0, 0, 2)).

#include <tavik_render_graph/render_graph.hpp>
#include <tavik_render_graph/testing/triangle_scene.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavik_mesh_picker/mesh_picker.hpp"

namespace tavik_mesh_picker::testing {

// Geometry layout 0 with `node_part_offsets` (one word per node) in its second
// slot, or that slot empty; the other buffers hold one zero word or are empty.
inline GeometryBindings world_geometry(rg::RenderGraph& graph,
                                       const std::optional<std::vector<std::uint32_t>>& node_part_offsets) {
  namespace backend = tavik_render_backend_api;
  const auto words = [&](const char* name, const std::vector<std::uint32_t>& data) {
    return graph.create_buffer_from_data(rg::DebugName::borrowed(name), backend::MemoryLocation::CpuToGpu,
                                         backend::BufferUsage::Storage, std::span<const std::uint32_t>(data));
  };
  // Move-only buffers, shared so that the step stays copyable.
  struct Buffers {
    rg::RenderGraphBuffer filler;
    std::optional<rg::RenderGraphBuffer> offsets;
  };
  const auto buffers = std::make_shared<Buffers>(words("unused geometry", {0}), std::nullopt);
  if (node_part_offsets) buffers->offsets = words("node part offsets", *node_part_offsets);
  return GeometryBindings{0, [buffers](rg::PassBuilder pass) {
                            pass = std::move(pass).read(buffers->filler);
                            pass = buffers->offsets ? std::move(pass).read(*buffers->offsets)
                                                    : std::move(pass).bind_empty_n(1);
                            return std::move(pass).read(buffers->filler).read(buffers->filler).bind_empty_n(4);
                          }};
}

struct NodeTriangleWorld {
  static constexpr std::uint32_t kNode = 2;
  static constexpr std::uint32_t kPart = 6;
  // Pixel centres of an even grid never lie on its edges.
  static constexpr std::array<glm::vec3, 3> kTriangle{glm::vec3(-0.5f, -0.5f, 0.0f), glm::vec3(0.5f, -0.5f, 0.0f),
                                                      glm::vec3(0.0f, 0.5f, 0.0f)};
  // The world's offsets: nodes 0 and 1 have no part, node 2's first is `kPart`.
  static std::vector<std::uint32_t> node_part_offsets() { return {~0u, ~0u, kPart}; }

  explicit NodeTriangleWorld(tavik_render_backend_api::Device& device)
      : built(rg::gpu_testing::build_triangle_tlas(device, std::span(&kTriangle, 1), "node triangle world", kNode)) {}

  // Whether the camera ray through the clip point (x, y) hits the triangle.
  static bool covers(float x, float y) {
    const std::array<rg::gpu_testing::Triangle, 1> triangles{kTriangle};
    const glm::vec3 eye(0.0f, 0.0f, 2.0f);
    return rg::gpu_testing::cast_ray(triangles, eye, glm::normalize(glm::vec3(x, y, 0.0f) - eye)).t > 0.0f;
  }

  rg::gpu_testing::TriangleTlas built;
};

}  // namespace tavik_mesh_picker::testing
