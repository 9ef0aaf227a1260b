/*
 * Hands out mesh handles at once and fills in their runtime data later, when the mesh database has
 * what they need. The create methods file a database request, insert an entry and put its handle
 * on the pending list. `update` then gives back the keys of released entries, advances the
 * database, and moves finished entries off the list into its result. An entry holds one database
 * key of its own, plus an animated buffer key if it is an animated mesh.
 */
#include "tavik_scene_runtime/mesh_composer.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <span>

namespace tavik_scene_runtime::world {

namespace api = tavik_render_backend_api;

namespace {
// A missing buffer becomes `kNoBuffer`, so the other slots keep their positions.
std::uint32_t bindless_index(const std::shared_ptr<api::Buffer>& buffer) {
  return buffer ? buffer->render_handle().raw() : kNoBuffer;
}
}  // namespace

// `mesh_data_pointers` reads these by position (0 index, 1 positions, 2 normals, 3 tangents, 4
// texture coordinates), so the order must change in both places together.
StreamedMeshSlots streamed_mesh_slots(const StreamedMesh& mesh) {
  const auto& b = mesh.buffers;
  return {bindless_index(b.index), bindless_index(b.positions), bindless_index(b.normals), bindless_index(b.tangents),
          bindless_index(b.texture_coordinates_0)};
}

// Packs the raw bits of both heights, the first in the low half: 1.0 and 0.5 give
// 0x3F0000003F800000. The cast to 64 bits must precede the shift, as shifting a 32-bit value by 32
// is undefined.
std::uint64_t particle_system_properties(const StreamedMesh& mesh) {
  return std::bit_cast<std::uint32_t>(mesh.particle_blend_heights[0]) |
         static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(mesh.particle_blend_heights[1])) << 32;
}

SharedMesh MeshComposer::create_mesh(MeshDescription description) {
  TAVIK_ASSERT(description.streamed != nullptr, "a mesh is composed from a loaded streamed mesh");
  // Has to run before the description is moved into the entry, which would leave
  // `description.streamed` null.
  const std::uint32_t database_key = database_->request(description.streamed);
  SharedMesh mesh = entries_.insert(Entry{std::move(description), database_key, std::nullopt, std::nullopt});
  // The list holds its own handle until the mesh is composed, which `update` relies on when it
  // asserts that the entry still exists.
  pending_.push_back(mesh);
  return mesh;
}

SharedMesh MeshComposer::create_animated_copy(const SharedMesh& base, std::string name) {
  const Entry* source = entries_.get(base.key());
  TAVIK_ASSERT(source != nullptr && source->data.has_value(), "an animated copy is made of a composed mesh");
  // Shares the base's streamed data but files a new database request, so the copy's key is
  // released independently of the base's. What is needed from `source` is taken here, before
  // `insert` changes the container it points into.
  MeshDescription description{std::move(name), source->description.streamed};
  const std::uint32_t database_key = database_->request(description.streamed);
  const std::uint32_t animated = database_->request_animated_mesh_buffers(database_key, description.name);
  SharedMesh mesh = entries_.insert(Entry{std::move(description), database_key, std::nullopt, animated});
  pending_.push_back(mesh);
  return mesh;
}

SharedMesh MeshComposer::create_streamed_mesh(std::string name, const tavik_asset_streamer::AssetKey& asset,
                                              MeshStore& store) {
  const std::uint32_t database_key = database_->request_mesh(asset, store);
  // The streamed pointer stays null until `update` fetches it from the database.
  SharedMesh mesh =
      entries_.insert(Entry{MeshDescription{std::move(name), nullptr}, database_key, std::nullopt, std::nullopt});
  pending_.push_back(mesh);
  return mesh;
}

SharedMesh MeshComposer::create_streamed_animated_mesh(std::string name, const tavik_asset_streamer::AssetKey& asset,
                                                       MeshStore& store) {
  const std::uint32_t database_key = database_->request_mesh(asset, store);
  // The copy waits in the database until the mesh has streamed in.
  const std::uint32_t animated =
      database_->request_animated_mesh_buffers(database_key, fmt::format("Animated Mesh Data: {}", name));
  SharedMesh mesh =
      entries_.insert(Entry{MeshDescription{std::move(name), nullptr}, database_key, std::nullopt, animated});
  pending_.push_back(mesh);
  return mesh;
}

// Null for an unknown key and for a mesh still pending, so callers can't tell the two apart here.
const MeshRuntimeData* MeshComposer::mesh_data(MeshKey key) const {
  const Entry* entry = entries_.get(key);
  return entry && entry->data ? &*entry->data : nullptr;
}

// Unlike `mesh_data`, this answers while the mesh is still pending.
std::optional<std::uint32_t> MeshComposer::database_key(MeshKey key) const {
  const Entry* entry = entries_.get(key);
  return entry ? std::optional<std::uint32_t>(entry->database_key) : std::nullopt;
}

std::optional<std::uint32_t> MeshComposer::animated_buffers(MeshKey key) const {
  const Entry* entry = entries_.get(key);
  return entry ? entry->animated_buffers : std::nullopt;
}

// Hides the streamed data until the mesh is composed, even for entries from `create_mesh`, which
// hold it from the start.
const StreamedMesh* MeshComposer::streamed_mesh(MeshKey key) const {
  const Entry* entry = entries_.get(key);
  return entry && entry->data ? entry->description.streamed.get() : nullptr;
}

std::shared_ptr<const StreamedMesh> MeshComposer::shared_streamed_mesh(MeshKey key) const {
  const Entry* entry = entries_.get(key);
  return entry && entry->data ? entry->description.streamed : nullptr;
}

std::vector<SharedMesh> MeshComposer::update(api::Device& device, api::CommandBuffer& command_buffer,
                                             std::uint64_t frame_index) {
  // Releases are passed on before the database updates, so that they take effect in this same
  // call.
  for (const Entry& released : entries_.drain_released()) {
    if (released.animated_buffers) database_->release_animated_mesh_buffers(*released.animated_buffers);
    database_->release(released.database_key);
  }
  database_->update(device, command_buffer, frame_index);
  std::vector<SharedMesh> composed;
  std::erase_if(pending_, [&](const SharedMesh& mesh) {
    Entry* entry = entries_.get_mut(mesh.key());
    TAVIK_ASSERT(entry != nullptr, "a pending mesh stays in the composer");
    if (database_->get(entry->database_key) == nullptr) return false;
    // An animated mesh needs both its database entry and its buffer copies; until then it stays on
    // the list for the next update.
    if (entry->animated_buffers && database_->mesh_buffers(*entry->animated_buffers) == nullptr) return false;
    if (!entry->description.streamed)
      entry->description.streamed = database_->shared_streamed_mesh(entry->database_key);
    entry->data = MeshRuntimeData{entry->database_key, entry->animated_buffers};
    composed.push_back(mesh);
    return true;
  });
  return composed;
}

}  // namespace tavik_scene_runtime::world
