#pragma once
// A tiny ray-traced scene for GPU tests and benchmarks: a list of triangles
// built into one bottom-level structure under one identity instance (or split
// between several instances, one structure each), and the
// CPU ray cast the tests compare the GPU's rays with.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace tavik_render_graph::gpu_testing {

using Triangle = std::array<glm::vec3, 3>;

struct RayHit {
  float t = -1.0f;         // the nearest hit's distance, -1 for a miss
  glm::vec3 normal{0.0f};  // the nearest hit's face normal, facing the ray's origin
  float margin = 1.0f;     // the smallest |barycentric| of any triangle the ray's line meets ahead
};

// Möller–Trumbore over every triangle; the nearest hit. A small margin says
// the ray passes within a hair of an edge, where the GPU may round either way.
inline RayHit cast_ray(std::span<const Triangle> triangles, glm::vec3 origin, glm::vec3 direction) {
  RayHit best;
  best.t = 1e30f;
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
    if (margin >= 0.0f && t < best.t) {
      best.t = t;
      const glm::vec3 n = glm::normalize(glm::cross(e1, e2));
      best.normal = glm::dot(n, direction) < 0.0f ? n : -n;
    }
  }
  if (best.t == 1e30f) best.t = -1.0f;
  return best;
}

// The structures and every buffer they were built from, which must outlive them.
struct TriangleTlas {
  std::vector<std::shared_ptr<tavik_render_backend_api::Buffer>> buffers;
  std::shared_ptr<tavik_render_backend_api::BottomLevelAccelerationStructure> blas;  // the first instance's
  std::vector<std::shared_ptr<tavik_render_backend_api::BottomLevelAccelerationStructure>> more_blases;
  std::shared_ptr<tavik_render_backend_api::TopLevelAccelerationStructure> tlas;
};

// One identity instance of a structure: its triangles, the custom index it
// carries (a world's instances carry their node), and `geometry_sizes`, which
// splits the triangles, in order, into geometries of that many triangles each
// (one geometry holding all of them when empty); `geometry_flags` gives
// geometry i its flags (none past the list: opaque); `mask` is the instance's
// mask, which a ray's cull mask must share a bit with to meet it.
struct TriangleInstance {
  std::span<const Triangle> triangles;
  std::uint32_t custom_index = 0;
  std::span<const std::uint32_t> geometry_sizes = {};
  std::span<const tavik_render_backend_api::GeometryFlags> geometry_flags = {};
  std::uint8_t mask = 0xFF;
};

// Builds the structures, one bottom level an instance, on the graphics queue
// and waits for them.
inline TriangleTlas build_triangle_tlas(tavik_render_backend_api::Device& device,
                                        std::span<const TriangleInstance> instances, std::string_view label) {
  namespace api = tavik_render_backend_api;
  const std::string name(label);
  TriangleTlas built;
  const auto upload = [&](const std::string& what, std::span<const std::byte> bytes) {
    built.buffers.push_back(
        device.create_buffer_with_data(name + " " + what, {.location = api::MemoryLocation::CpuToGpu}, bytes));
    return built.buffers.back();
  };
  const auto gpu_buffer = [&](const std::string& what, std::uint64_t size, api::BufferUsage usage) {
    built.buffers.push_back(
        device.create_buffer(name + " " + what, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage}));
    return built.buffers.back();
  };
  std::vector<api::BottomLevelBuildRequest> requests;
  std::vector<api::TlasInstance> records;
  std::uint64_t blas_scratch = 0;
  const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (const TriangleInstance& instance : instances) {
    std::vector<glm::vec3> vertices;
    for (const Triangle& t : instance.triangles) vertices.insert(vertices.end(), t.begin(), t.end());
    std::vector<std::uint32_t> indices(vertices.size());
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::vector<std::uint32_t> sizes(instance.geometry_sizes.begin(), instance.geometry_sizes.end());
    if (sizes.empty()) sizes.push_back(static_cast<std::uint32_t>(instance.triangles.size()));
    const auto vertex_buffer = upload("vertices", std::as_bytes(std::span(vertices)));
    std::vector<std::shared_ptr<api::Geometry>> geometries;
    std::size_t first = 0;
    for (const std::uint32_t size : sizes) {
      const std::span<const std::uint32_t> slice = std::span(indices).subspan(first * 3, std::size_t{size} * 3);
      api::TriangleGeometryCreateDesc desc;
      desc.vertex_count = vertices.size();
      desc.index_format = api::IndexFormat::Uint32;
      desc.index_count = slice.size();
      if (geometries.size() < instance.geometry_flags.size())
        desc.geometry_flags = instance.geometry_flags[geometries.size()];
      geometries.push_back(device.create_triangle_geometry(
          name + " scene", vertex_buffer, upload("indices", std::as_bytes(slice)), nullptr, desc, nullptr));
      first += size;
    }
    const auto blas_info = device.create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
    auto blas = device.create_bottom_level_acceleration_structure(
        name + " blas", gpu_buffer("blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                                   api::BufferUsage::AccelerationStructure));
    records.push_back(
        api::TlasInstance::make(identity, instance.custom_index, instance.mask, 0, 0, blas->gpu_address(false)));
    requests.push_back({blas, blas_info});
    // The builds share the scratch buffer, each its own aligned range.
    blas_scratch += blas_info->build_sizes().scratch_size_in_bytes + 256;
    if (built.blas) {
      built.more_blases.push_back(std::move(blas));
    } else {
      built.blas = std::move(blas);
    }
  }
  const auto tlas_info =
      device.create_top_level_build_info(api::BuildFlags::None, upload("instances", std::as_bytes(std::span(records))),
                                         static_cast<std::uint32_t>(records.size()), false);
  built.tlas = device.create_top_level_acceleration_structure(
      name + " tlas", gpu_buffer("tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                                 api::BufferUsage::AccelerationStructure));
  const auto scratch = gpu_buffer("scratch", std::max(blas_scratch, tlas_info->build_sizes().scratch_size_in_bytes),
                                  api::BufferUsage::ScratchBuild);
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto encoder = command_buffer->begin_acceleration_structure();
  encoder->build_bottom_levels(requests, scratch);
  encoder->build_top_level({built.tlas, tlas_info}, scratch);
  command_buffer->end_acceleration_structure(std::move(encoder));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list), {})->wait();
  return built;
}

// One instance of all of `triangles` (build_triangle_tlas above).
inline TriangleTlas build_triangle_tlas(tavik_render_backend_api::Device& device, std::span<const Triangle> triangles,
                                        std::string_view label, std::uint32_t custom_index = 0,
                                        std::span<const std::uint32_t> geometry_sizes = {},
                                        std::span<const tavik_render_backend_api::GeometryFlags> geometry_flags = {}) {
  const std::array instances{TriangleInstance{triangles, custom_index, geometry_sizes, geometry_flags}};
  return build_triangle_tlas(device, instances, label);
}

}  // namespace tavik_render_graph::gpu_testing
