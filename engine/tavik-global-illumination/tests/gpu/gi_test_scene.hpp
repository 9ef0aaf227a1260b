// What the GI GPU tests hand their kernels of a triangle scene: the world's
// mesh records over its triangles, the encoding of material emission and the
// sky's cubemap.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <span>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_global_illumination::gpu_testing {

// The world's eight mesh slots over `triangles`, as one node (custom index 0)
// of parts of `part_triangles` triangles each, in order: their part records,
// the node's part offset and its "MeshData pointers" record, which names the
// index, position and packed normal buffers (every corner carries its face's
// normal) and, where `tex_coords` holds one per corner, the texture
// coordinates. The mesh buffers are uploaded into `kept`, which must outlive
// the frames.
inline std::function<tavik_render_graph::PassBuilder(tavik_render_graph::PassBuilder)> bind_mesh_records(
    tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
    std::span<const std::array<glm::vec3, 3>> triangles, std::span<const std::size_t> part_triangles,
    std::span<const glm::vec2> tex_coords, std::vector<std::shared_ptr<tavik_render_backend_api::Buffer>>& kept) {
  namespace api = tavik_render_backend_api;
  std::vector<std::uint32_t> indices, normals;
  std::vector<float> positions;
  for (const std::array<glm::vec3, 3>& t : triangles) {
    const glm::vec3 n = glm::normalize(glm::cross(t[1] - t[0], t[2] - t[0]));
    const auto snorm = [](float v) { return std::uint32_t(std::int32_t(std::lround(v * 511.0f))) & 0x3ffu; };
    for (const glm::vec3& p : t) {
      indices.push_back(std::uint32_t(indices.size()));
      positions.insert(positions.end(), {p.x, p.y, p.z});
      normals.push_back(snorm(n.x) | snorm(n.y) << 10 | snorm(n.z) << 20);
    }
  }
  const auto handle = [&](const char* name, const auto& data) {
    kept.push_back(device.create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                                  std::as_bytes(std::span(data))));
    return kept.back()->render_handle().raw();
  };
  // Records of material, first index and index count.
  std::vector<std::uint32_t> parts;
  std::uint32_t first = 0;
  for (const std::size_t count : part_triangles) {
    parts.insert(parts.end(), {std::uint32_t(parts.size() / 3), first, std::uint32_t(count * 3)});
    first += std::uint32_t(count * 3);
  }
  const std::vector<std::uint32_t> offsets{0};
  const std::vector<std::uint32_t> node{
      handle("gi test mesh indices", indices),
      handle("gi test mesh positions", positions),
      handle("gi test mesh normals", normals),
      0xFFFFFFFFu,
      tex_coords.empty() ? 0xFFFFFFFFu : handle("gi test mesh texture coordinates", tex_coords),
      0u};
  const auto words = [&graph](const char* name, const std::vector<std::uint32_t>& data) {
    return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                         std::span<const std::uint32_t>(data));
  };
  // The binder is copied; the graph's buffers are not.
  auto held = std::make_shared<std::vector<tavik_render_graph::RenderGraphBuffer>>();
  held->push_back(words("Mesh parts", parts));
  held->push_back(words("Node MeshPart Offsets", offsets));
  held->push_back(words("MeshData pointers", node));
  return [held](tavik_render_graph::PassBuilder b) {
    return std::move(b).read((*held)[0]).read((*held)[1]).bind_empty().read((*held)[2]).bind_empty_n(4);
  };
}

// Shared-exponent RGB of a grey value, as the material records keep emission.
inline std::uint32_t grey_rgb9e5(float value) {
  if (value <= 0.0f) return 0;
  int exponent = std::max(-16, int(std::floor(std::log2(value)))) + 16;
  float scale = std::exp2(float(exponent - 24));
  std::uint32_t m = std::uint32_t(std::lround(value / scale));
  if (m == 512) {
    ++exponent;
    m = 256;
  }
  return m | m << 9 | m << 18 | std::uint32_t(exponent) << 27;
}

// A sky cubemap `size` texels a side, RGBA8 unorm, each texel `texel` of its
// unit direction (the Vulkan faces: +x, -x, +y, -y, +z, -z).
inline std::shared_ptr<tavik_render_backend_api::Texture> make_sky_cubemap(
    tavik_render_backend_api::Device& device, std::uint32_t size,
    const std::function<std::array<std::uint8_t, 4>(glm::vec3)>& texel) {
  namespace api = tavik_render_backend_api;
  api::TextureCreateDesc cube;
  cube.texture_type = api::TextureType::TypeCube;
  cube.format = api::TextureFormat::R8g8b8a8Unorm;
  cube.usage = api::TextureUsage::SAMPLED;
  cube.width = size;
  cube.height = size;
  std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{0});
  // Each face's image starts at a 512-byte multiple, each row at its aligned pitch.
  const std::uint64_t face_stride = (cube.mip_level_size_in_bytes(0) + 511) / 512 * 512;
  const std::uint64_t row_pitch = cube.format.aligned_row_pitch(size);
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const float s = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f;
        const float t = (float(y) + 0.5f) / float(size) * 2.0f - 1.0f;
        const std::array<glm::vec3, 6> directions{glm::vec3(1, -t, -s), glm::vec3(-1, -t, s), glm::vec3(s, 1, t),
                                                  glm::vec3(s, -1, -t), glm::vec3(s, -t, 1),  glm::vec3(-s, -t, -1)};
        const std::array<std::uint8_t, 4> value = texel(glm::normalize(directions[face]));
        std::memcpy(&faces[face * face_stride + y * row_pitch + x * 4], value.data(), 4);
      }
    }
  }
  return device.create_texture_with_data("Sky cubemap", cube, faces);
}

}  // namespace tavik_global_illumination::gpu_testing
