#include "orsane_program/testing/world_geometry.hpp"

#include <fmt/format.h>

#include <cstring>
#include <map>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/queue.hpp>

namespace orsane_program::testing {

namespace backend = tavik_render_backend_api;
namespace streamer = tavik_model_streamer::mesh;
using tavik_reference_frame::Mesh;

namespace {

float snorm10(std::uint32_t bits) {
  const auto value = static_cast<std::int32_t>(bits << 22) >> 22;  // sign-extend the low 10 bits
  return std::max(float(value) / 511.0f, -1.0f);
}

// Every non-empty buffer copied into host-visible memory in one submission, waited for.
std::vector<std::vector<std::byte>> read_back(backend::Device& device,
                                              std::span<const std::shared_ptr<backend::Buffer>> buffers) {
  std::vector<std::shared_ptr<backend::Buffer>> targets;
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  for (const auto& buffer : buffers) {
    if (buffer == nullptr || buffer->size_in_bytes() == 0) {
      targets.push_back(nullptr);
      continue;
    }
    targets.push_back(device.create_buffer("Test Renderer Mesh Read-back", buffer->size_in_bytes(),
                                           {.location = backend::MemoryLocation::GpuToCpu}));
    dma->copy_buffer_to_buffer(buffer, targets.back());
    dma->mark_buffer_for_readback(targets.back());
  }
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<backend::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list), {})->wait();
  std::vector<std::vector<std::byte>> contents;
  for (const auto& target : targets) {
    std::optional<std::span<const std::byte>> bytes;
    if (target != nullptr) bytes = target->readback_contents();
    contents.emplace_back(bytes ? std::vector<std::byte>(bytes->begin(), bytes->end()) : std::vector<std::byte>{});
  }
  return contents;
}

template <class T>
std::vector<T> as_values(const std::vector<std::byte>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

}  // namespace

std::vector<WorldMeshInstance> world_mesh_instances(const tavik_scene_runtime::world::World& world) {
  const auto& hierarchy = world.hierarchy();
  std::vector<WorldMeshInstance> instances;
  for (const std::uint32_t slot : hierarchy.nodes_with_mesh()) {
    const auto handle = hierarchy.handle_of(slot);
    const auto& mesh = hierarchy.node(slot).mesh;
    if (!handle || !mesh) continue;
    const streamer::StreamedMesh* streamed = world.mesh_composer().streamed_mesh(mesh->key());
    if (streamed == nullptr) continue;
    instances.push_back({slot, mesh->key(), streamed, hierarchy.world_transform(*handle)});
  }
  return instances;
}

std::expected<void, std::string> append_mesh_part(Mesh& out, const MeshArrays& arrays,
                                                  const streamer::LoddedMeshPart& part,
                                                  const tavik_scene_runtime::hierarchy::Mat4& world_from_local) {
  const std::uint64_t first_index = part.index_byte_offset / 4;
  const std::uint64_t index_count = part.triangle_count * 3;
  if (part.index_byte_offset % 4 != 0 || first_index > arrays.indices.size() ||
      index_count > arrays.indices.size() - first_index) {
    return std::unexpected(fmt::format("{} triangles from index {} reach past the {} indices", part.triangle_count,
                                       first_index, arrays.indices.size()));
  }
  const std::uint64_t vertex_count = std::min(arrays.positions.size(), arrays.normals.size());
  if (part.first_vertex > vertex_count || part.vertex_count > vertex_count - part.first_vertex) {
    return std::unexpected(fmt::format("{} vertices from vertex {} reach past the {} positions and {} normals",
                                       part.vertex_count, part.first_vertex, arrays.positions.size(),
                                       arrays.normals.size()));
  }
  const auto indices = arrays.indices.subspan(first_index, index_count);
  for (const std::uint32_t index : indices) {
    if (index >= part.vertex_count) {
      return std::unexpected(fmt::format("index {} names no vertex of the part's {}", index, part.vertex_count));
    }
  }
  if (out.positions.size() + part.vertex_count > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("the world's geometry has more vertices than 32-bit indices reach"));
  }

  const glm::mat4 transform = glm::make_mat4(world_from_local.data());
  const glm::mat3 normal_transform = glm::transpose(glm::inverse(glm::mat3(transform)));
  const auto base = static_cast<std::uint32_t>(out.positions.size());
  for (std::uint64_t v = part.first_vertex; v < part.first_vertex + part.vertex_count; ++v) {
    const auto& p = arrays.positions[v];
    const glm::vec4 world = transform * glm::vec4(p[0], p[1], p[2], 1.0f);
    out.positions.push_back({world.x, world.y, world.z});
    const std::uint32_t packed = arrays.normals[v];
    glm::vec3 n = normal_transform * glm::vec3(snorm10(packed), snorm10(packed >> 10), snorm10(packed >> 20));
    const float length = glm::length(n);
    n = length > 1e-6f ? n / length : glm::vec3(0.0f, 1.0f, 0.0f);
    out.normals.push_back({n.x, n.y, n.z});
  }
  for (const std::uint32_t index : indices) out.indices.push_back(base + index);
  return {};
}

bool fits_budget(const Mesh& gathered, const Mesh& node, std::uint64_t budget_bytes) {
  const auto bytes = [](std::size_t a, std::size_t b, std::size_t size) { return (std::uint64_t{a} + b) * size; };
  return bytes(gathered.positions.size(), node.positions.size(), sizeof(tavik_reference_frame::Vec3)) <= budget_bytes &&
         bytes(gathered.normals.size(), node.normals.size(), sizeof(tavik_reference_frame::Vec3)) <= budget_bytes &&
         bytes(gathered.indices.size(), node.indices.size(), sizeof(std::uint32_t)) <= budget_bytes;
}

GatheredGeometry gather_world_geometry(backend::Device& device, std::span<const WorldMeshInstance> instances,
                                       std::uint64_t budget_bytes) {
  // Each distinct mesh is read back once.
  std::map<const streamer::StreamedMesh*, std::size_t> first_buffer;
  std::vector<std::shared_ptr<backend::Buffer>> buffers;
  for (const WorldMeshInstance& instance : instances) {
    const auto& b = instance.mesh->buffers;
    if (first_buffer.try_emplace(instance.mesh, buffers.size()).second) {
      buffers.insert(buffers.end(), {b.index, b.positions, b.normals});
    }
  }
  const std::vector<std::vector<std::byte>> contents = read_back(device, buffers);

  GatheredGeometry gathered;
  for (const WorldMeshInstance& instance : instances) {
    const streamer::StreamedMesh& mesh = *instance.mesh;
    const std::size_t at = first_buffer.at(instance.mesh);
    const auto indices = as_values<std::uint32_t>(contents[at]);
    const auto positions = as_values<tavik_model_streamer::Vec3>(contents[at + 1]);
    const auto normals = as_values<std::uint32_t>(contents[at + 2]);
    const MeshArrays arrays{indices, positions, normals};
    const std::uint32_t parts = mesh.num_mesh_parts_per_lod.empty() ? 0 : mesh.num_mesh_parts_per_lod[0];
    if (parts == 0 || mesh.lod_part_offsets.empty()) {
      gathered.refused.push_back(fmt::format("mesh \"{}\": no parts at its first level of detail", mesh.name));
      continue;
    }
    // A node's mesh goes in whole or not at all.
    Mesh node_mesh;
    std::expected<void, std::string> appended;
    for (std::uint32_t part = 0; part < parts && appended; ++part) {
      const std::uint64_t record = std::uint64_t{mesh.lod_part_offsets[0]} + part;
      if (record >= mesh.lodded_mesh_parts.size()) {
        appended = std::unexpected(fmt::format("part {} has no record", part));
        break;
      }
      appended = append_mesh_part(node_mesh, arrays, mesh.lodded_mesh_parts[record], instance.world_from_local);
    }
    if (!appended) {
      gathered.refused.push_back(fmt::format("mesh \"{}\": {}", mesh.name, appended.error()));
      continue;
    }
    if (!fits_budget(gathered.mesh, node_mesh, budget_bytes)) {
      ++gathered.over_budget;
      continue;
    }
    const auto base = static_cast<std::uint32_t>(gathered.mesh.positions.size());
    if (std::uint64_t{base} + node_mesh.positions.size() > std::numeric_limits<std::uint32_t>::max()) {
      gathered.refused.push_back(fmt::format("mesh \"{}\": too many vertices in the world", mesh.name));
      continue;
    }
    gathered.mesh.positions.insert(gathered.mesh.positions.end(), node_mesh.positions.begin(),
                                   node_mesh.positions.end());
    gathered.mesh.normals.insert(gathered.mesh.normals.end(), node_mesh.normals.begin(), node_mesh.normals.end());
    for (const std::uint32_t index : node_mesh.indices) gathered.mesh.indices.push_back(base + index);
  }
  return gathered;
}

}  // namespace orsane_program::testing
