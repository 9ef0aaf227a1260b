#pragma once
// The bytes of a vector of plain values, as the GPU fixtures upload them, and
// the perspective the level-of-detail and cull fixtures look through, and
// the square cluster the frame fixtures draw.
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"

namespace tavik_virtualized_geometry::testing {

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A CPU-readable copy of `buffer`, filled by a copy pass.
inline tavik_render_graph::RenderGraphBuffer readable_copy(tavik_render_graph::RenderGraph& graph,
                                                           const tavik_render_graph::RenderGraphBuffer& buffer,
                                                           const char* name) {
  namespace api = tavik_render_backend_api;
  auto target =
      graph.create_buffer(name, buffer.size_in_bytes(), {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
  tavik_render_graph::PassBuilder(graph, std::string("copy ") + name).copy_buffer_to_buffer(buffer, target);
  return target;
}

// The 32-bit words of read-back buffer `at`.
inline std::vector<std::uint32_t> readback_words(const tavik_render_graph::ReadbackContents& contents, std::size_t at) {
  const auto bytes = contents.buffers.at(at)->mapped_contents();
  std::vector<std::uint32_t> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// A node's object-to-world matrix as the world's transform buffer holds it
// (column-major, 16 floats), from its three rows.
inline void append_node_transform(std::vector<float>& nodes, const std::array<float, 12>& rows) {
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 3; ++row) nodes.push_back(rows[row * 4 + column]);
    nodes.push_back(column == 3 ? 1.0F : 0.0F);
  }
}

inline constexpr float kNear = 0.1F;
inline constexpr float kFar = 1000.0F;

// A 90-degree perspective looking down -z from `eye` (depth 0 at the near
// plane, 1 at the far plane), column-major.
inline std::array<float, 16> view_projection(const std::array<float, 3>& eye) {
  const float a = kFar / (kNear - kFar), b = kNear * kFar / (kNear - kFar);
  // Rows: (1,0,0,-ex), (0,1,0,-ey), (0,0,a,b - a ez), (0,0,-1,ez).
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, a, -1, -eye[0], -eye[1], b - a * eye[2], eye[2]};
}

inline constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One packed cluster: two counter-clockwise triangles over [-0.5, 0.5]^2 at depth 0.5.
inline PackedClusters square_cluster() {
  const std::vector<std::array<float, 3>> positions{
      {-0.5F, -0.5F, 0.5F}, {0.5F, -0.5F, 0.5F}, {0.5F, 0.5F, 0.5F}, {-0.5F, 0.5F, 0.5F}};
  const std::vector<std::uint32_t> indices{0, 1, 2, 3};
  const std::vector<std::uint8_t> corners{0, 1, 2, 0, 2, 3};
  const std::array<ClusterSource, 1> cluster{{{0, 4, 0, 2, {0, 0, 0.5F, 0.75F}, 0, 0, 0, kNoFinerGroup}}};
  return *pack_clusters({positions, indices, corners, cluster, {}, {}});
}

}  // namespace tavik_virtualized_geometry::testing
