// The world's read accessors, the render-graph import of its buffers, the
// geometry-instance registration of nodes and the rules of the attach step.
#include <tavik_foundation/panic.hpp>

#include <algorithm>

#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_update_helpers.hpp"

namespace tavik_scene_runtime::world {

namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace rg = tavik_render_graph;

// Merges the slots reported by animation, skeleton attachment and physics into one set, so a node
// named by two of them is held once. Only slot indices are kept, and skeleton attachments lose the
// rest of their handle here. Descendants of these nodes are not added; moves() finds them by
// walking upwards.
std::set<std::uint32_t> World::moving_node_slots() const {
  std::set<std::uint32_t> moving;
  for (const std::uint32_t slot : neighbours_.animation_composer->animated_node_slots(components_)) moving.insert(slot);
  for (const NodeHandle node : hierarchy_->skeleton_attached_nodes()) moving.insert(node.index);
  for (const std::uint32_t slot : neighbours_.physics_composer->dynamic_node_slots(components_)) moving.insert(slot);
  return moving;
}

// A node moves when it or one of its ancestors is animated or simulated.
bool World::moves(NodeHandle node, const std::set<std::uint32_t>& moving) const {
  // The node's own slot is tested first, which spares the ancestor walk for nodes that move
  // themselves. If slot 3 is in the set and node 9 is a child of node 3, node 9 fails this test
  // but passes the one over its ancestors.
  if (moving.contains(node.index)) return true;
  const auto ancestors = hierarchy_->ancestors(node);
  return std::any_of(ancestors.begin(), ancestors.end(),
                     [&](NodeHandle ancestor) { return moving.contains(ancestor.index); });
}

// Widens the scene box by a mesh's local box placed with the node matrix m. Elements 0 to 2 of
// scene_bounds_ hold the minimum and 3 to 5 the maximum. The box only ever grows here, so a mesh
// that moves away leaves its old extent behind until the bounds are reset elsewhere.
void World::grow_scene_bounds(const hierarchy::Mat4& m, const StreamedMesh& mesh) {
  const auto& box = mesh.bounding_box;
  for (unsigned corner = 0; corner < 8; ++corner) {
    // The three low bits of corner pick max or min for x, y and z, so 0 to 7 visits each
    // combination once. Corner 5, binary 101, takes max x, min y and max z.
    const float x = (corner & 1) ? box.max[0] : box.min[0];
    const float y = (corner & 2) ? box.max[1] : box.min[1];
    const float z = (corner & 4) ? box.max[2] : box.min[2];
    for (unsigned axis = 0; axis < 3; ++axis) {
      // The matrix is column-major with its translation in elements 12 to 14. Elements 3, 7, 11
      // and 15 are not read, so m has to be affine. With a pure translation of 10 along x, a
      // corner at x = 2 lands at 12.
      const float v = m[axis] * x + m[4 + axis] * y + m[8 + axis] * z + m[12 + axis];
      // Each transformed corner is tested against both ends, because a rotation or a negative
      // scale can turn the local minimum into the world maximum.
      scene_bounds_[axis] = std::min(scene_bounds_[axis], v);
      scene_bounds_[3 + axis] = std::max(scene_bounds_[3 + axis], v);
    }
  }
}

std::vector<MeshPartInstance> World::part_instances(const SharedMesh& mesh, std::uint32_t node_index,
                                                    std::uint32_t first_part) const {
  // A mesh without streamed data passes SIZE_MAX as the part limit, so no finest-level count
  // restricts its registrations.
  const StreamedMesh* streamed = mesh_composer_->streamed_mesh(mesh.key());
  return part_registrations(first_part, neighbours_.material_database->emissive_parts(mesh), node_index,
                            streamed != nullptr ? finest_level_parts(*streamed) : SIZE_MAX);
}

namespace {
// Resolves a mesh in two steps, from its key to the composer's runtime data and from the database
// key found there to the entry. The mesh must already be registered, since either lookup failing
// asserts. The database key goes out through the reference parameter, as callers store it beside
// the instance handle.
const MeshDatabaseEntry& database_entry(const MeshComposer& composer, const MeshDatabase& database,
                                        const SharedMesh& mesh, std::uint32_t& key) {
  const MeshRuntimeData* data = composer.mesh_data(mesh.key());
  TAVIK_ASSERT(data != nullptr, "a registered mesh has runtime data");
  const MeshDatabaseEntry* entry = database.get(data->database_key);
  TAVIK_ASSERT(entry != nullptr, "a registered mesh has a database entry");
  key = data->database_key;
  return *entry;
}
}  // namespace

void World::register_mesh_instances(std::span<const NodeHandle> nodes, const SharedMesh& mesh) {
  std::uint32_t key = 0;
  const MeshDatabaseEntry& entry = database_entry(*mesh_composer_, *mesh_database_, mesh, key);
  // The parts are the same for all nodes of the batch and only their flags are taken from this
  // list, so node index 0 is a mere placeholder. The real indices are passed separately in
  // node_indices.
  const auto parts = part_instances(mesh, 0, entry.first_part);
  std::vector<GeometryInstanceFlags> flags;
  flags.reserve(parts.size());
  for (const auto& part : parts) flags.push_back(part.flags);
  std::vector<std::uint32_t> node_indices;
  node_indices.reserve(nodes.size());
  for (const NodeHandle node : nodes) node_indices.push_back(node.index);
  // One shared copy of the mesh serves the whole batch.
  auto share = std::make_shared<SharedMesh>(mesh);
  auto handles =
      geometry_instances_.insert_mesh_instances(node_indices, flags, entry.first_part, key, share, *mesh_database_);
  // Handles are matched to nodes by position, so handles[i] must belong to nodes[i]. Each is moved
  // into the record of its node together with the database key, which update_mesh_instance later
  // compares.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    hierarchy_->set_geometry_instance_record(nodes[i].index,
                                             std::make_unique<MeshInstanceRecordHolder>(std::move(handles[i]), key));
  }
}

void World::update_mesh_instance(NodeHandle node, const SharedMesh& mesh) {
  std::uint32_t key = 0;
  const MeshDatabaseEntry& entry = database_entry(*mesh_composer_, *mesh_database_, mesh, key);
  // The cast gives null both for a node without a record and for a record of another kind; either
  // way a new instance is inserted.
  const auto* current =
      dynamic_cast<const MeshInstanceRecordHolder*>(hierarchy_->node(node.index).geometry_instance_record.get());
  // Re-flagging in place keeps the instance's part indices, so an instance of
  // another mesh is replaced by a new one instead.
  std::optional<MeshInstanceKey> existing;
  if (current != nullptr && current->mesh == key) existing = current->handle.key();
  auto handle =
      geometry_instances_.insert_or_update_mesh_instance(existing, part_instances(mesh, node.index, entry.first_part),
                                                         key, std::make_shared<SharedMesh>(mesh), *mesh_database_);
  // An empty result leaves the node's present record, and the handle inside it, as they were.
  if (handle) {
    hierarchy_->set_geometry_instance_record(node.index,
                                             std::make_unique<MeshInstanceRecordHolder>(std::move(*handle), key));
  }
}

// Returns the mesh's local box as min x, y, z then max x, y, z, without the node's transform. A
// node with no mesh, or whose mesh has no streamed data, gives nullopt.
std::optional<std::array<float, 6>> World::node_mesh_bounds(NodeHandle node) const {
  // This check has to come first, because the lookup below goes by index alone and cannot tell a
  // stale handle from a live one.
  if (!hierarchy_->is_live(node)) tavik_panic("BadVersion: node_mesh_bounds of a stale node");
  const auto& mesh = hierarchy_->node(node.index).mesh;
  if (!mesh) return std::nullopt;
  const StreamedMesh* streamed = mesh_composer_->streamed_mesh(mesh->key());
  if (streamed == nullptr) return std::nullopt;
  const auto& box = streamed->bounding_box;
  return std::array<float, 6>{box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]};
}

std::shared_ptr<api::TopLevelAccelerationStructure> World::tlas(const TlasRequest& request) const {
  if (!neighbours_.blas_composer) return nullptr;
  // The setting alone picks the path and there is no fallback: with the cluster path on and no
  // meshlet world the result is null, even if ray_traced_world exists. The request matters only to
  // the other path.
  if (kClusterPath.get()) {
    return neighbours_.meshlet_raytraced_world ? neighbours_.meshlet_raytraced_world->tlas() : nullptr;
  }
  return neighbours_.ray_traced_world ? neighbours_.ray_traced_world->tlas(request) : nullptr;
}

std::optional<tavik_virtualized_geometry::SingleCullInputs> World::meshlet_frame_inputs(
    rg::RenderGraph& graph, rg::RenderGraphBuffer node_transforms, rg::RenderGraphBuffer mesh_buffer) const {
  if (!kClusterPath.get() || !neighbours_.meshlet_raster_world) return std::nullopt;
  return neighbours_.meshlet_raster_world->frame_inputs(graph, std::move(node_transforms), std::move(mesh_buffer));
}

namespace {
std::optional<mb::VirtualTextureSet> import_virtual_textures(const tavik_virtual_texture::VirtualTextureSystem* system,
                                                             rg::RenderGraph& graph) {
  const auto bindings = system ? system->gpu_bindings() : std::nullopt;
  // Bindings that hold zero textures are treated like a missing system, and nothing is imported
  // into the graph.
  if (!bindings || bindings->texture_count == 0) return std::nullopt;
  return mb::VirtualTextureSet::from_imported(tavik_virtual_texture::import_bindings(*bindings, graph));
}
}  // namespace

std::optional<mb::WorldRenderGraphBindings> World::render_graph_mesh_bindings(rg::RenderGraph& graph,
                                                                              bool indirect_rasterization) const {
  // Until transform buffers exist there is nothing to bind and the caller gets nullopt. Once they
  // do, the data asserted next must have been published with them.
  if (!transform_buffers_) return std::nullopt;
  TAVIK_ASSERT(material_bindings_ && material_bindings_->data != nullptr && valid_node_indices_buffer_ != nullptr &&
                   parent_indices_buffer_ != nullptr,
               "an update publishes the material data, valid node indices and parent indices");
  // Turns a null buffer into an empty optional, so import_buffer is reached only with a real one.
  // Buffers imported directly below are the mandatory ones.
  auto import_optional = [&](const std::shared_ptr<api::Buffer>& buffer) -> std::optional<rg::RenderGraphBuffer> {
    if (!buffer) return std::nullopt;
    return graph.import_buffer(buffer);
  };
  auto import_optional_texture =
      [&](const std::shared_ptr<api::Texture>& texture) -> std::optional<rg::RenderGraphTexture> {
    if (!texture) return std::nullopt;
    return graph.import_texture(texture);
  };
  neighbours_.procedural_meshes->import_for_inspection(graph);
  const RasterWorld& raster = *neighbours_.raster_world;
  mb::SceneBindings scene{
      material_bindings_->setting,
      import_optional(material_bindings_->buffers[0]),
      graph.import_buffer(material_bindings_->data),
      {import_optional_texture(material_bindings_->preintegrated_fg), import_optional(material_bindings_->buffers[1])},
      import_virtual_textures(virtual_texture_system_.get(), graph)};
  mb::SceneBufferBindings transforms{graph.import_buffer(transform_buffers_->world),
                                     graph.import_buffer(transform_buffers_->inverse_transpose),
                                     import_optional(transform_buffers_->previous)};
  std::optional<mb::MeshSlots> mesh;
  if (mesh_binding_record_) {
    const auto& slots = *mesh_binding_record_;
    // Slots 1 to 4 are imported unconditionally below, so they must be set; slots 0 and 5 to 7 may
    // be null and become empty optionals.
    for (std::size_t required = 1; required <= 4; ++required) TAVIK_ASSERT(slots[required] != nullptr);
    mesh = mb::MeshSlots{import_optional(slots[0]),     graph.import_buffer(slots[1]), graph.import_buffer(slots[2]),
                         graph.import_buffer(slots[3]), graph.import_buffer(slots[4]), import_optional(slots[5]),
                         import_optional(slots[6]),     import_optional(slots[7])};
  }
  // The indirect path draws from the monolith, with the tables the raster
  // world builds for the culling: without tables there is nothing to bind,
  // and asking for it with tables but no monolith is a configuration error.
  std::optional<mb::IndirectBindings> indirect;
  const auto& monolith = mesh_database_->monolith();
  const std::optional<CullingTableBuffers> tables = raster.culling_tables();
  // Missing tables never panic, with or without a monolith; they leave indirect empty. A direct
  // request skips both branches, whatever the buffers.
  if (indirect_rasterization && tables && !monolith) {
    tavik_panic("mesh-world-monolith-index-buffer must be enabled to use indirect rasterization");
  }
  // For three instances with 2, 1 and 3 records, the counts add up to 6, so the per-draw data
  // needs room for 6 entries, not 3. Both totals are handed on, instance_count before
  // record_count.
  if (indirect_rasterization && monolith && tables) {
    // The culling's first prefix sum runs over the instances' record counts;
    // every record that survives takes one entry of the per-draw data, so the
    // instance count the culling sizes that by is the number of records.
    indirect = mb::IndirectBindings{graph.import_buffer(monolith->buffer()),
                                    graph.import_buffer(tables->draw_slots),
                                    graph.import_buffer(tables->draw_parts),
                                    graph.import_buffer(tables->instance_nodes),
                                    graph.import_buffer(tables->instance_record_counts),
                                    tables->draw_slot_count,
                                    tables->instance_count,
                                    tables->record_count};
  }
  // The raster world's two per-draw buffers are bound whenever they exist, independently of
  // indirect_rasterization; only the last member depends on that flag.
  return mb::WorldRenderGraphBindings{std::move(scene),
                                      std::move(transforms),
                                      graph.import_buffer(valid_node_indices_buffer_),
                                      graph.import_buffer(parent_indices_buffer_),
                                      mb::RenderGraphMeshBindings{std::move(mesh)},
                                      import_optional(raster.per_draw_instance_data()),
                                      import_optional(raster.draw_instance_to_node()),
                                      std::move(indirect)};
}

}  // namespace tavik_scene_runtime::world
