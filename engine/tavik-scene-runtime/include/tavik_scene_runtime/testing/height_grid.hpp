#pragma once
// A square grid of ground samples as a baked collision mesh, for tests and
// benchmarks that need fixed ground under bodies and cars: `samples` ×
// `samples` heights `spacing` metres apart, centred on the origin, two
// triangles per cell. Header-only; tests and benchmarks only.

#include <tavik_model_streamer/mesh.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace tavik_scene_runtime::testing {

struct HeightGrid {
  std::vector<tavik_model_streamer::Vec3> positions;
  std::vector<std::uint32_t> indices;
  std::size_t triangles() const { return indices.size() / 3; }
};

template <typename Height>
HeightGrid height_grid(std::uint32_t samples, float spacing, Height height) {
  HeightGrid grid;
  const float half = static_cast<float>(samples - 1) * spacing * 0.5f;
  for (std::uint32_t j = 0; j < samples; ++j) {
    for (std::uint32_t i = 0; i < samples; ++i) {
      const float x = static_cast<float>(i) * spacing - half, z = static_cast<float>(j) * spacing - half;
      grid.positions.push_back({x, height(x, z), z});
    }
  }
  for (std::uint32_t j = 0; j + 1 < samples; ++j) {
    for (std::uint32_t i = 0; i + 1 < samples; ++i) {
      const std::uint32_t a = j * samples + i, b = a + samples;
      grid.indices.insert(grid.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return grid;
}

// The grid as the model streamer hands a baked physics mesh over; null when it does not decode.
inline std::shared_ptr<const tavik_model_streamer::mesh::PhysicsTriangleMesh> physics_mesh(const HeightGrid& grid) {
  const auto bytes = tavik_model_streamer::mesh::encode_physics_mesh(grid.positions, grid.indices);
  auto shape =
      tavik_model_streamer::mesh::PhysicsTriangleMesh::decode(tavik_archive::ByteSpan(bytes.data(), bytes.size()));
  return shape ? *shape : nullptr;
}

}  // namespace tavik_scene_runtime::testing
