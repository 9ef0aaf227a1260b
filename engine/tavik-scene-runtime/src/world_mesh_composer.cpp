/*
 * Turns loaded meshes into flat tables on the GPU and hands out keys to them. MeshComposer queues
 * each new mesh without runtime data; its update() inserts the queued ones into MeshDatabase and
 * then uploads once for the whole batch, and until then the composer's lookups return null.
 * Insertion only appends to CPU vectors, so a database key is an index into them, and an upload
 * builds the buffers anew from the full vectors.
 */
#include "tavik_scene_runtime/world_mesh_composer.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_scene_runtime_api/lod_table.hpp>

#include <bit>
#include <cstring>
#include <span>

namespace tavik_scene_runtime::world {

namespace api = tavik_render_backend_api;

namespace {
constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};

std::uint32_t bindless_index(const std::shared_ptr<api::Buffer>& buffer) {
  return buffer ? buffer->render_handle().raw() : kNoBuffer;
}
}  // namespace

StreamedMeshSlots streamed_mesh_slots(const StreamedMesh& mesh) {
  const auto& b = mesh.buffers;
  return {bindless_index(b.index), bindless_index(b.positions), bindless_index(b.normals), bindless_index(b.tangents),
          bindless_index(b.texture_coordinates_0)};
}

// Packs the bits of two floats, the first in the low half: heights 1.0 and 2.0 give
// 0x400000003F800000. The widening cast comes before the shift, since shifting a 32-bit value by
// 32 is undefined.
std::uint64_t particle_system_properties(const StreamedMesh& mesh) {
  return std::bit_cast<std::uint32_t>(mesh.particle_blend_heights[0]) |
         static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(mesh.particle_blend_heights[1])) << 32;
}

MeshDatabase::MeshDatabase(std::shared_ptr<api::Device> device) : device_(std::move(device)) {}

std::uint32_t MeshDatabase::insert(std::shared_ptr<const StreamedMesh> mesh) {
  TAVIK_ASSERT(mesh != nullptr, "a mesh enters the database once it is loaded");
  // Entries, meshes and boxes each grow by one per call, so one key indexes all three. The same
  // mesh inserted twice gets two keys.
  const auto key = static_cast<std::uint32_t>(entries_.size());
  MeshDatabaseEntry entry;
  // Both offsets are read before the mesh's own records are appended: after a first mesh with 5
  // parts, the second starts at part 5.
  entry.first_part = static_cast<std::uint32_t>(mesh_parts_.size());
  entry.lod_info_offset = static_cast<std::uint32_t>(lod_infos_.size());
  entry.value = key;
  for (const auto& part : mesh->mesh_part_buffer) mesh_parts_.push_back(part.words);
  const auto table = tavik_scene_runtime_api::build_lod_table(
      mesh->lod_activation_screen_sizes, mesh->num_mesh_parts_per_lod,
      static_cast<std::uint32_t>(mesh->num_mesh_parts_per_lod.size()), key, entry.first_part);
  lod_infos_.insert(lod_infos_.end(), table.begin(), table.end());
  const auto& box = mesh->bounding_box;
  mesh_aabbs_.push_back({box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]});
  entries_.push_back(entry);
  // Moved last, because the lines above still read through the pointer.
  meshes_.push_back(std::move(mesh));
  dirty_ = true;
  return key;
}

const MeshDatabaseEntry* MeshDatabase::get(std::uint32_t key) const {
  return key < entries_.size() ? &entries_[key] : nullptr;
}

const StreamedMesh* MeshDatabase::streamed_mesh(std::uint32_t key) const {
  return key < meshes_.size() ? meshes_[key].get() : nullptr;
}

const std::vector<std::uint64_t>* MeshDatabase::part_primitive_counts(std::uint64_t key) const {
  const StreamedMesh* mesh = key < meshes_.size() ? meshes_[key].get() : nullptr;
  return mesh ? &mesh->mesh_part_primitive_count : nullptr;
}

void MeshDatabase::upload() {
  if (!dirty_) return;
  dirty_ = false;
  // Parts and level records can be empty even after an insert; the box list gains an entry with
  // each one.
  if (!mesh_parts_.empty()) {
    mesh_parts_buffer_ =
        device_->create_buffer_with_data("Mesh Parts", kStorage, std::as_bytes(std::span(mesh_parts_)));
  }
  if (!lod_infos_.empty()) {
    lod_infos_buffer_ =
        device_->create_buffer_with_data("Mesh LOD infos", kStorage, std::as_bytes(std::span(lod_infos_)));
  }
  mesh_aabb_buffer_ =
      device_->create_buffer_with_data("Mesh AABB Buffer", kStorage, std::as_bytes(std::span(mesh_aabbs_)));
}

SharedMesh MeshComposer::create_mesh(MeshDescription description) {
  TAVIK_ASSERT(description.streamed != nullptr, "a mesh is composed from a loaded streamed mesh");
  SharedMesh mesh = entries_.insert(Entry{std::move(description), std::nullopt});
  pending_.push_back(mesh);
  return mesh;
}

const MeshRuntimeData* MeshComposer::mesh_data(MeshKey key) const {
  const Entry* entry = entries_.get(key);
  return entry && entry->data ? &*entry->data : nullptr;
}

const StreamedMesh* MeshComposer::streamed_mesh(MeshKey key) const {
  const Entry* entry = entries_.get(key);
  // Held back until the runtime data exists, so both lookups start to answer at the same moment.
  return entry && entry->data ? entry->description.streamed.get() : nullptr;
}

std::vector<SharedMesh> MeshComposer::update() {
  std::vector<SharedMesh> composed = std::move(pending_);
  // A moved-from vector has unspecified contents, so it is emptied explicitly before new meshes
  // queue up.
  pending_.clear();
  for (const SharedMesh& mesh : composed) {
    Entry* entry = entries_.get_mut(mesh.key());
    TAVIK_ASSERT(entry != nullptr, "a pending mesh stays in the composer");
    entry->data = MeshRuntimeData{database_->insert(entry->description.streamed)};
  }
  entries_.drain_released();
  database_->upload();
  return composed;
}

}  // namespace tavik_scene_runtime::world
