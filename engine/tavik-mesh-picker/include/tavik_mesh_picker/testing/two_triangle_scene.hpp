#pragma once
// A scene for GPU tests of picking and selection by ray: one triangle in a
// bottom level, placed twice in the top level, left and right of the origin
// in the z = 0 plane, seen from (0, 0, 2). The camera's clip-to-world matrix
// maps the clip point (x, y, z) to (x, y, 0), so the ray through a pixel meets
// the plane at the pixel centre's clip coordinates and `covered_instance`
// answers on the CPU what the GPU should see. Instance i has custom index
// `kNodes[i]`, its node, as a world's instances do; `node_part_offsets` gives
// those nodes their first (and only) mesh parts, `kParts[i]`.
//
// Built once per device, waiting for the GPU.

#include <tavik_acceleration_structures/native.hpp>
#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/geometry.hpp>
#include <tavik_render_backend_api/queue.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavik_mesh_picker::testing {

namespace backend = tavik_render_backend_api;

class TwoTriangleScene {
 public:
  static constexpr std::array<float, 9> kTriangle{-0.3f, -0.3f, 0.0f, 0.3f, -0.3f, 0.0f, 0.0f, 0.3f, 0.0f};
  static constexpr std::array<float, 2> kOffsets{-0.5f, 0.5f};
  static constexpr std::array<std::uint32_t, 2> kNodes{10, 20};
  static constexpr std::array<std::uint32_t, 2> kParts{4, 9};
  // Column-major clip-to-world: (x, y, z, 1) → (x, y, 0, 1).
  static constexpr std::array<float, 16> kClipToWorld{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<float, 3> kEye{0.0f, 0.0f, 2.0f};

  explicit TwoTriangleScene(const std::shared_ptr<backend::Device>& shared_device) {
    backend::Device& device = *shared_device;
    namespace as = tavik_acceleration_structures;
    const std::array<std::uint32_t, 3> indices{0, 1, 2};
    positions_ = device.create_buffer_with_data(
        "Two Triangles Positions", {.location = backend::MemoryLocation::GpuOnly}, std::as_bytes(std::span(kTriangle)));
    indices_ = device.create_buffer_with_data("Two Triangles Indices", {.location = backend::MemoryLocation::GpuOnly},
                                              std::as_bytes(std::span(indices)));
    backend::TriangleGeometryCreateDesc desc;
    desc.vertex_count = 3;
    desc.index_format = backend::IndexFormat::Uint32;
    desc.index_count = 3;
    geometry_ = device.create_triangle_geometry("Two Triangles", positions_, indices_, nullptr, desc, nullptr);

    const auto builder = as::native::AccelerationStructureBuilderNativeDevice::create(device);
    const std::array geometries{geometry_};
    auto bottom_info = builder->bottom_level_build_info(device, backend::BuildFlags::None, geometries);
    bottom_level_ = builder->create_bottom_level(
        device, "Two Triangles BLAS",
        device.create_buffer("Two Triangles BLAS", bottom_info->build_sizes().acceleration_structure_size_in_bytes,
                             {.location = builder->acceleration_structure_memory_location(),
                              .usage = backend::BufferUsage::AccelerationStructure}));
    std::vector<backend::TlasInstance> instances;
    for (std::size_t i = 0; i < 2; ++i) {
      const std::array<float, 12> placed{1, 0, 0, kOffsets[i], 0, 1, 0, 0, 0, 0, 1, 0};
      instances.push_back(
          backend::TlasInstance::make(placed, kNodes[i], 0xFF, 0, 0, bottom_level_->gpu_address(false)));
    }
    instances_ = device.create_buffer_with_data(
        "Two Triangles Instances", {.location = backend::MemoryLocation::GpuOnly}, std::as_bytes(std::span(instances)));
    auto top_info = builder->top_level_build_info(device, backend::BuildFlags::None, instances_, 2);
    top_level_ = builder->create_top_level(
        device, "Two Triangles TLAS",
        device.create_buffer(
            "Two Triangles TLAS", top_info->build_sizes().acceleration_structure_size_in_bytes,
            {.location = backend::MemoryLocation::GpuOnly, .usage = backend::BufferUsage::AccelerationStructure}));
    auto queue = device.graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    const std::array requests{backend::BottomLevelBuildRequest{bottom_level_, bottom_info}};
    const as::BuildArguments arguments{shared_device, *command_buffer};
    builder->build_bottom_level(arguments, requests);
    builder->build_top_level(arguments, {top_level_, top_info});
    std::vector<std::unique_ptr<backend::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
  }

  const std::shared_ptr<backend::TopLevelAccelerationStructure>& top_level() const { return top_level_; }

  // One word per node up to the last of `kNodes`; the other nodes have no part.
  static std::vector<std::uint32_t> node_part_offsets() {
    std::vector<std::uint32_t> offsets(kNodes[1] + 1, ~0u);
    for (std::size_t i = 0; i < 2; ++i) offsets[kNodes[i]] = kParts[i];
    return offsets;
  }

  // The clip coordinates of the centre of `pixel` on a `width` × `height` grid (row 0 at the top).
  static std::array<float, 2> clip_of(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    return {(float(x) + 0.5f) / float(width) * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / float(height) * 2.0f};
  }
  // Which instance covers the plane point (x, y), if any.
  static std::optional<std::uint32_t> covered_instance(float x, float y) {
    for (std::uint32_t i = 0; i < 2; ++i) {
      const float px = x - kOffsets[i];
      // Inside the three edges of the triangle (-0.3, -0.3), (0.3, -0.3), (0, 0.3).
      const float half_width = 0.3f * (0.3f - y) / 0.6f;
      if (y >= -0.3f && y <= 0.3f && px >= -half_width && px <= half_width) return i;
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<backend::Buffer> positions_;
  std::shared_ptr<backend::Buffer> indices_;
  std::shared_ptr<backend::Buffer> instances_;
  std::shared_ptr<backend::Geometry> geometry_;
  std::shared_ptr<backend::BottomLevelAccelerationStructure> bottom_level_;
  std::shared_ptr<backend::TopLevelAccelerationStructure> top_level_;
};

}  // namespace tavik_mesh_picker::testing
