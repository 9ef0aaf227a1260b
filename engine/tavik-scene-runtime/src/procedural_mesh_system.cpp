#include "tavik_scene_runtime/procedural_mesh_system.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::procedural_mesh {

namespace api = tavik_render_backend_api;

ProceduralMeshes::ProceduralMeshes(std::shared_ptr<api::Device> device) : device_(std::move(device)) {}

void ProceduralMeshes::attach(world::MeshComposer& meshes, world::MeshDatabase& database) {
  meshes_ = &meshes;
  database_ = &database;
}

hierarchy::SharedMesh ProceduralMeshes::add_cloth_instance() {
  hierarchy::SharedMesh handle = instances_.insert(Instance{});
  Instance* instance = instances_.get_mut(handle.key());
  TAVIK_ASSERT(instance != nullptr, "a new procedural instance is stored");
  instance->key = handle.key();
  keys_.push_back(handle.key());
  pending_.push_back(handle);
  return handle;
}

void ProceduralMeshes::add_node(const hierarchy::SharedMesh& handle, hierarchy::NodeHandle node) {
  Instance* instance = instances_.get_mut(handle.key());
  if (instance == nullptr || std::ranges::find(instance->nodes, node) != instance->nodes.end()) return;
  instance->nodes.push_back(node);
  node_links_.push_back({handle, node});
}

void ProceduralMeshes::remove_node(const hierarchy::SharedMesh& handle, hierarchy::NodeHandle node) {
  Instance* instance = instances_.get_mut(handle.key());
  if (instance == nullptr) return;
  const auto at = std::ranges::find(instance->nodes, node);
  if (at == instance->nodes.end()) return;
  instance->nodes.erase(at);
  node_links_.push_back({std::nullopt, node});
}

void ProceduralMeshes::place_pending(world::Hierarchy& hierarchy) {
  // In arrival order; an instance whose mesh is not composed yet holds up those behind it.
  std::size_t placed = 0;
  for (; placed < pending_.size(); ++placed) {
    const hierarchy::SharedMesh& handle = pending_[placed];
    Instance* instance = instances_.get_mut(handle.key());
    TAVIK_ASSERT(instance != nullptr, "a pending procedural instance is stored");
    // The instance deforms the mesh its node shows.
    if (instance->nodes.empty() || !hierarchy.is_live(instance->nodes.front())) break;
    const std::optional<hierarchy::SharedMesh>& base = hierarchy.node(instance->nodes.front().index).mesh;
    if (!base || meshes_->mesh_data(base->key()) == nullptr) break;
    const world::StreamedMesh* streamed = meshes_->streamed_mesh(base->key());
    instance->animated = meshes_->create_animated_copy(
        *base, fmt::format("{} cloth {}", streamed != nullptr ? streamed->name : "mesh", handle.key().index));
    cloth_.allocate_parameters({handle.key().index, handle.key().version}, *base, *meshes_, *device_);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(placed));
}

void ProceduralMeshes::update(api::CommandBuffer& command_buffer, const world::WorldGpuContext& gpu,
                              const world::TransformBuffers&, const std::shared_ptr<api::Buffer>&,
                              world::Hierarchy& hierarchy, tavik_entity::ComponentStore& components, float dt,
                              const world::WorldUpdateParams& params, const world::ClockContext&) {
  for (const Instance& ended : instances_.drain_released()) {
    std::erase(keys_, ended.key);
    cloth_.remove({ended.key.index, ended.key.version});
  }
  for (NodeLink& link : node_links_) {
    if (!hierarchy.is_live(link.node)) continue;
    if (auto done = hierarchy.update_node(link.node, hierarchy::node_change::ProceduralMesh{std::move(link.instance)});
        !done) {
      TAVIK_PANIC("{}", hierarchy::debug_text(done.error()));
    }
  }
  node_links_.clear();
  if (meshes_ == nullptr || database_ == nullptr || gpu.shaders == nullptr) return;
  place_pending(hierarchy);

  cloth_.gather_inputs(components, hierarchy);
  cloth_.wind = wind::kWindSettings.get();
  std::vector<cloth::ClothTarget> targets;
  for (const hierarchy::MeshKey key : keys_) {
    const Instance* instance = instances_.get(key);
    // An instance whose node left waits for its last handle to go.
    if (instance == nullptr || !instance->animated || instance->nodes.empty()) continue;
    cloth::ClothTarget target{{key.index, key.version}, std::nullopt, &*instance->animated};
    if (!instance->nodes.empty()) target.node = instance->nodes.front();
    targets.push_back(target);
  }
  if (targets.empty()) return;
  cloth_.update({.device = *gpu.device,
                 .shaders = *gpu.shaders,
                 .command_buffer = command_buffer,
                 .hierarchy = hierarchy,
                 .meshes = *meshes_,
                 .database = *database_,
                 .write_slot = 1U - static_cast<unsigned>(params.frame_index & 1U),
                 .dt = dt,
                 .paused = false},
                targets);
}

}  // namespace tavik_scene_runtime::procedural_mesh
