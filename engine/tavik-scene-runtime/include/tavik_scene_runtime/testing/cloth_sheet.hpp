#pragma once
// A hanging cloth sheet as the streaming system delivers a cloth-flagged mesh:
// `side` x `side` vertices 0.1 m apart in the xy plane, its top edge at
// y = 1, with texture coordinates, packed normals and tangents, one part of
// one level of detail, GPU vertex buffers and the CPU copy. Tests and
// benchmarks only.

#include <tavik_model_streamer/mesh.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tavik_scene_runtime/cloth_pass.hpp"

namespace tavik_scene_runtime::testing {

inline std::shared_ptr<const tavik_model_streamer::mesh::StreamedMesh> cloth_sheet(
    tavik_render_backend_api::Device& device, std::uint32_t side, const std::string& name) {
  namespace mesh = tavik_model_streamer::mesh;
  auto made = std::make_shared<mesh::StreamedMesh>();
  made->name = name;
  made->mesh_type = mesh::MeshType::Cloth;
  mesh::CpuMeshData cpu;
  const float last = static_cast<float>(side - 1);
  for (std::uint32_t row = 0; row < side; ++row) {
    for (std::uint32_t column = 0; column < side; ++column) {
      cpu.positions.push_back({0.1F * static_cast<float>(column), 1.0F - 0.1F * static_cast<float>(row), 0.0F});
      cpu.texture_coordinates_0.push_back({static_cast<float>(column) / last, static_cast<float>(row) / last});
      cpu.normals.push_back(cloth::pack_unit_vector({0.0F, 0.0F, 1.0F}));
      cpu.tangents.push_back(cloth::pack_tangent({1.0F, 0.0F, 0.0F}, true));
    }
  }
  for (std::uint32_t row = 0; row + 1 < side; ++row) {
    for (std::uint32_t column = 0; column + 1 < side; ++column) {
      const std::uint32_t a = row * side + column;
      cpu.indices.insert(cpu.indices.end(), {a, a + side, a + 1, a + 1, a + side, a + side + 1});
    }
  }
  mesh::LoddedMeshPart part;
  part.vertex_count = cpu.positions.size();
  part.triangle_count = cpu.indices.size() / 3;
  made->lodded_mesh_parts = {part};
  made->lod_part_offsets = {0};
  made->num_mesh_parts_per_lod = {1};
  made->lod_activation_screen_sizes = {0.0F};
  made->mesh_part_buffer = {{}};
  made->buffers.index = device.create_buffer_with_data(name + " indices", {}, std::as_bytes(std::span(cpu.indices)));
  made->buffers.positions =
      device.create_buffer_with_data(name + " positions", {}, std::as_bytes(std::span(cpu.positions)));
  made->buffers.normals = device.create_buffer_with_data(name + " normals", {}, std::as_bytes(std::span(cpu.normals)));
  made->buffers.tangents =
      device.create_buffer_with_data(name + " tangents", {}, std::as_bytes(std::span(cpu.tangents)));
  made->cpu_data = std::move(cpu);
  return made;
}

}  // namespace tavik_scene_runtime::testing
