#pragma once
// A top-level acceleration structure over a few triangles, for the GPU tests
// of ray-traced passes: one bottom level of all triangles, one instance with
// the identity transform, built on the device and waited for; and the CPU ray
// cast over the same triangles that such tests compare with.

#include <algorithm>
#include <array>
#include <cmath>
#include <glm/glm.hpp>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/geometry.hpp"

namespace tavik_render_graph::gpu_testing {

using Triangle = std::array<glm::vec3, 3>;

struct TriangleScene {
  std::vector<std::shared_ptr<tavik_render_backend_api::Buffer>> buffers;  // what the structures were built from
  std::shared_ptr<tavik_render_backend_api::BottomLevelAccelerationStructure> blas;
  std::shared_ptr<tavik_render_backend_api::TopLevelAccelerationStructure> tlas;
};

struct CpuHit {
  float t = -1.0f;      // negative: no hit
  float margin = 1.0f;  // the smallest barycentric of the nearest hit, or of the nearest near-miss
};

// Möller–Trumbore over every triangle; the nearest hit. A small margin says
// the ray passes within a hair of an edge, where the GPU may round either way.
inline CpuHit cpu_nearest_hit(std::span<const Triangle> triangles, glm::vec3 origin, glm::vec3 direction) {
  CpuHit best{1e30f, 1.0f};
  for (const Triangle& tri : triangles) {
    const glm::vec3 e1 = tri[1] - tri[0];
    const glm::vec3 e2 = tri[2] - tri[0];
    const glm::vec3 p = glm::cross(direction, e2);
    const float det = glm::dot(e1, p);
    if (std::abs(det) < 1e-9f) continue;
    const glm::vec3 s = origin - tri[0];
    const float u = glm::dot(s, p) / det;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(direction, q) / det;
    const float t = glm::dot(e2, q) / det;
    if (t <= 0.0f) continue;
    const float margin = std::min({u, v, 1.0f - u - v});
    best.margin = std::min(best.margin, std::abs(margin));
    if (margin >= 0.0f && t < best.t) best.t = t;
  }
  if (best.t == 1e30f) best.t = -1.0f;
  return best;
}

// Objects are named "<label> vertices", "<label> blas" and so on.
inline TriangleScene build_triangle_scene(tavik_render_backend_api::Device& device, std::span<const Triangle> triangles,
                                          std::string_view label) {
  namespace api = tavik_render_backend_api;
  TriangleScene scene;
  const auto name = [&](const char* what) { return std::string(label) + " " + what; };
  const auto upload = [&](const char* what, std::span<const std::byte> bytes) {
    scene.buffers.push_back(
        device.create_buffer_with_data(name(what), {.location = api::MemoryLocation::CpuToGpu}, bytes));
    return scene.buffers.back();
  };
  const auto gpu_buffer = [&](const char* what, std::uint64_t size, api::BufferUsage usage) {
    return device.create_buffer(name(what), size, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
  };
  std::vector<glm::vec3> vertices;
  for (const Triangle& t : triangles) vertices.insert(vertices.end(), t.begin(), t.end());
  std::vector<std::uint32_t> indices(vertices.size());
  for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
  api::TriangleGeometryCreateDesc desc;
  desc.vertex_count = vertices.size();
  desc.index_format = api::IndexFormat::Uint32;
  desc.index_count = indices.size();
  const auto vertex_buffer = upload("vertices", std::as_bytes(std::span(vertices)));
  const auto index_buffer = upload("indices", std::as_bytes(std::span(indices)));
  const std::array geometries{
      device.create_triangle_geometry(name("scene"), vertex_buffer, index_buffer, nullptr, desc, nullptr)};
  const auto blas_info = device.create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
  scene.blas = device.create_bottom_level_acceleration_structure(
      name("blas"), gpu_buffer("blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                               api::BufferUsage::AccelerationStructure));
  const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const std::array records{api::TlasInstance::make(identity, 0, 0xFF, 0, 0, scene.blas->gpu_address(false))};
  const auto instances = upload("instances", std::as_bytes(std::span(records)));
  const auto tlas_info = device.create_top_level_build_info(api::BuildFlags::None, instances, 1, false);
  scene.tlas = device.create_top_level_acceleration_structure(
      name("tlas"), gpu_buffer("tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                               api::BufferUsage::AccelerationStructure));
  const auto scratch = gpu_buffer(
      "scratch",
      std::max(blas_info->build_sizes().scratch_size_in_bytes, tlas_info->build_sizes().scratch_size_in_bytes),
      api::BufferUsage::ScratchBuild);
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto encoder = command_buffer->begin_acceleration_structure();
  const std::array requests{api::BottomLevelBuildRequest{scene.blas, blas_info}};
  encoder->build_bottom_levels(requests, scratch);
  encoder->build_top_level({scene.tlas, tlas_info}, scratch);
  command_buffer->end_acceleration_structure(std::move(encoder));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list), {})->wait();
  return scene;
}

}  // namespace tavik_render_graph::gpu_testing
