#pragma once
// The scene's buffers as imported into one frame's render graph, grouped the
// way passes bind them. The world fills one record per frame and graph
// (`World::render_graph_mesh_bindings`); every pass of that frame binds from
// it. Graph handles only: the record dies with the frame's graph.

#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/resources.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tavik_scene_runtime_api::mesh_bindings {

namespace rg = tavik_render_graph;

// World transforms, their inverse transposes and the previous world transforms.
struct TransformBindings {
  rg::RenderGraphBuffer world;
  rg::RenderGraphBuffer inverse_transpose;
  std::optional<rg::RenderGraphBuffer> previous;

  // Three slots; the current transforms stand in for absent previous ones.
  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    return std::move(builder).read(world).read(inverse_transpose).read(previous ? *previous : world);
  }
};

// The material system's setting, its three optional buffers and the material data.
struct MaterialBindings {
  std::uint32_t setting = 0;
  std::array<std::optional<rg::RenderGraphBuffer>, 3> buffers;
  rg::RenderGraphBuffer material_data;
};

// The classic path's eight geometry slots, in binding order.
struct MeshSlots {
  std::optional<rg::RenderGraphBuffer> mesh_parts;
  rg::RenderGraphBuffer node_mesh_part_offsets;
  rg::RenderGraphBuffer node_selected_lod;
  rg::RenderGraphBuffer mesh_data;
  rg::RenderGraphBuffer previous_mesh_data;
  std::optional<rg::RenderGraphBuffer> node_aabbs;
  std::optional<rg::RenderGraphBuffer> particle_system_properties;
  std::optional<rg::RenderGraphBuffer> mesh_aabbs;

  // Eight slots; an absent optional buffer is an empty slot.
  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    auto optional = [](Builder b, const std::optional<rg::RenderGraphBuffer>& buffer) {
      return std::move(b).read_optional(buffer ? &*buffer : nullptr);
    };
    builder = optional(std::move(builder), mesh_parts);
    builder = std::move(builder)
                  .read(node_mesh_part_offsets)
                  .read(node_selected_lod)
                  .read(mesh_data)
                  .read(previous_mesh_data);
    builder = optional(std::move(builder), node_aabbs);
    builder = optional(std::move(builder), particle_system_properties);
    return optional(std::move(builder), mesh_aabbs);
  }
};

// What indirect rasterization reads of the scene.
struct IndirectBindings {
  rg::RenderGraphBuffer monolith_index_buffer;
  rg::RenderGraphBuffer monolith_index_buffer_mesh_parts;
  rg::RenderGraphBuffer mesh_types;
  rg::RenderGraphBuffer nodes_with_mesh;
  rg::RenderGraphBuffer node_mesh_part_counts;
  std::uint64_t mesh_part_capacity = 0;
  std::uint64_t nodes_with_mesh_count = 0;
  std::uint32_t draw_instance_count = 0;
};

struct RenderGraphMeshBindings {
  static constexpr std::string_view kBindingTypeName =
      "tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings";

  MaterialBindings material_bindings;
  TransformBindings transforms;
  rg::RenderGraphBuffer valid_node_indices;
  rg::RenderGraphBuffer parent_indices;
  std::optional<MeshSlots> mesh;  // absent on the cluster path
  std::optional<rg::RenderGraphBuffer> per_draw_instance_data;
  std::optional<rg::RenderGraphBuffer> draw_instance_to_node;
  std::optional<IndirectBindings> indirect;

  // The eight geometry slots (all empty when the world has no classic mesh slots).
  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    if (mesh) return mesh->bind_to_pass(std::move(builder));
    return std::move(builder).bind_empty_n(8);
  }
};

}  // namespace tavik_scene_runtime_api::mesh_bindings
