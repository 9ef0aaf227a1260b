#pragma once
// The scene's buffers as imported into one frame's render graph, grouped the
// way passes bind them. The world fills one record per frame and graph
// (`World::render_graph_mesh_bindings`); every pass of that frame binds from
// it. Graph handles only: the record dies with the frame's graph. An absent
// optional resource always takes an empty slot, so every later slot keeps its
// position and all scene shaders share one binding layout.

#include <tavik_foundation/panic.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/resources.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavik_scene_runtime_api::mesh_bindings {

namespace rg = tavik_render_graph;

template <class Builder, class R>
Builder read_or_empty(Builder builder, const std::optional<R>& resource) {
  return std::move(builder).read_optional(resource ? &*resource : nullptr);
}

// The virtual-texturing set as one frame's graph holds it.
struct VirtualTextureSet {
  static constexpr std::size_t kCacheTextures = 27;
  // The sizes block, three buffers and the cache textures.
  static constexpr std::size_t kSlots = 4 + kCacheTextures;

  std::array<std::uint32_t, 4> sizes{};
  std::uint32_t mode = 0;  // 1: the pass writes feedback
  rg::RenderGraphBuffer descriptors;
  rg::RenderGraphBuffer page_table;
  rg::RenderGraphBuffer feedback;
  std::vector<rg::RenderGraphTexture> textures;  // kCacheTextures, in binding order

  // From the virtual-texture system's bindings as imported into the frame's graph.
  template <class Imported>
  static VirtualTextureSet from_imported(Imported imported) {
    return {{imported.feedback_shift, imported.frame, imported.shader_mode, imported.texture_count},
            imported.shader_mode,
            std::move(imported.descriptors),
            std::move(imported.page_table),
            std::move(imported.feedback),
            std::move(imported.textures)};
  }

  // A pass that samples the textures for the frame itself writes the feedback
  // whatever the mode (`write_feedback`).
  template <class Builder>
  Builder bind_to_pass(Builder builder, bool write_feedback = false) const {
    builder = std::move(builder).constants(sizes).read(descriptors).read(page_table);
    builder = mode == 1 || write_feedback ? std::move(builder).write(feedback) : std::move(builder).read(feedback);
    TAVIK_ASSERT(textures.size() == kCacheTextures);
    for (const auto& texture : textures) builder = std::move(builder).read(texture);
    return builder;
  }
};

struct OptionalTextureBufferPair {
  std::optional<rg::RenderGraphTexture> texture;
  std::optional<rg::RenderGraphBuffer> buffer;

  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    return read_or_empty(read_or_empty(std::move(builder), texture), buffer);
  }
};

// What every scene pass binds first: the material setting, the material
// buffers and the virtual-texturing set.
struct SceneBindings {
  // Shaders built without virtual texturing keep these slots empty.
  static constexpr std::size_t kAbsentVirtualTextureSlots = 34;

  std::uint32_t material_setting = 0;
  std::optional<rg::RenderGraphBuffer> conductor_coefficients;
  rg::RenderGraphBuffer material_data;
  // The preintegrated FG texture and the conductors' f0.
  OptionalTextureBufferPair extra_material;
  std::optional<VirtualTextureSet> virtual_texturing;

  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    builder = read_or_empty(std::move(builder).constants(material_setting), conductor_coefficients);
    builder = extra_material.bind_to_pass(std::move(builder).read(material_data));
    if (virtual_texturing) return virtual_texturing->bind_to_pass(std::move(builder));
    return std::move(builder).bind_empty_n(kAbsentVirtualTextureSlots);
  }
};

// World transforms, their inverse transposes and the previous world transforms.
struct SceneBufferBindings {
  rg::RenderGraphBuffer world;
  rg::RenderGraphBuffer inverse_transpose;
  std::optional<rg::RenderGraphBuffer> previous;

  // Three slots; the current transforms stand in for absent previous ones.
  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    return std::move(builder).read(world).read(inverse_transpose).read(previous ? *previous : world);
  }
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

  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    builder = std::move(read_or_empty(std::move(builder), mesh_parts))
                  .read(node_mesh_part_offsets)
                  .read(node_selected_lod)
                  .read(mesh_data)
                  .read(previous_mesh_data);
    builder = read_or_empty(read_or_empty(std::move(builder), node_aabbs), particle_system_properties);
    return read_or_empty(std::move(builder), mesh_aabbs);
  }
};

struct RenderGraphMeshBindings {
  static constexpr std::string_view kBindingTypeName =
      "tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings";

  std::optional<MeshSlots> mesh;  // absent on the cluster path

  // The eight geometry slots (all empty when the world has no classic mesh slots).
  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    if (mesh) return mesh->bind_to_pass(std::move(builder));
    return std::move(builder).bind_empty_n(8);
  }
};

// The cluster (meshlet) geometry of a frame, read in order.
struct ClusterBindings {
  std::array<rg::RenderGraphBuffer, 7> buffers;

  template <class Builder>
  Builder bind_to_pass(Builder builder) const {
    for (const auto& buffer : buffers) builder = std::move(builder).read(buffer);
    return builder;
  }
};

struct GraphBufferRef {
  const rg::RenderGraphBuffer* buffer = nullptr;

  rg::PassBuilder bind_to_pass(rg::PassBuilder builder) const { return std::move(builder).read(*buffer); }
};

// The geometry of ray-tracing and lighting passes: the cluster bindings when
// the frame has them, else the mesh bindings.
struct MeshBindingsSource {
  std::variant<const RenderGraphMeshBindings*, const ClusterBindings*> source;

  static MeshBindingsSource choose(const ClusterBindings* clusters, const RenderGraphMeshBindings* mesh) {
    if (clusters != nullptr) return {clusters};
    if (mesh != nullptr) return {mesh};
    tavik_panic("no geometry source: neither cluster bindings nor mesh bindings exist this frame");
  }

  rg::PassBuilder bind_to_pass(rg::PassBuilder builder) const {
    return std::visit([&](const auto* record) { return record->bind_to_pass(std::move(builder)); }, source);
  }
};

// What indirect rasterization reads of the scene: the monolith's indices, the
// mesh and instance buffers, then the counts the culling sizes its buckets by
// (`instance_count` 0: nothing to draw).
struct IndirectBindings {
  rg::RenderGraphBuffer monolith_index_buffer;
  rg::RenderGraphBuffer monolith_index_buffer_mesh_parts;
  rg::RenderGraphBuffer mesh_types;
  rg::RenderGraphBuffer nodes_with_mesh;
  rg::RenderGraphBuffer node_mesh_part_counts;
  std::uint64_t draw_count = 0;  // the draw slots a culling bucket holds
  std::uint64_t mesh_part_count = 0;
  std::uint32_t instance_count = 0;
};
using IndirectRasterizationBindings = IndirectBindings;

// One frame's scene resources as the world imports them.
struct WorldRenderGraphBindings {
  SceneBindings scene;
  SceneBufferBindings scene_buffers;
  rg::RenderGraphBuffer valid_node_indices;
  rg::RenderGraphBuffer parent_indices;
  RenderGraphMeshBindings mesh_bindings;
  std::optional<rg::RenderGraphBuffer> extra_buffer_a;  // the per-draw-instance data
  std::optional<rg::RenderGraphBuffer> extra_buffer_b;  // the draw instance to node indices
  // Only when indirect rasterization was asked for and the monolith exists.
  std::optional<IndirectRasterizationBindings> indirect;
};

}  // namespace tavik_scene_runtime_api::mesh_bindings
