/*
 * Turns the first level of detail of a streamed mesh into draw blocks, one per part, and caches
 * the list per mesh. compose_blocks builds the list; Composer keeps it in lists_ and files its
 * handle under the mesh in by_mesh_. update clears released entries from both, the mesh entries
 * first.
 */
#include "tavik_scene_runtime/draw_block_composer.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>

namespace tavik_scene_runtime::draw_block_composer {

std::vector<DrawBlock> compose_blocks(const std::shared_ptr<const StreamedMesh>& mesh, std::uint32_t first_part_slot) {
  if (mesh == nullptr) tavik_panic("when compose_draw_blocks is called mesh data should be streamed in!");
  // A missing index buffer gives an empty list, not a panic; the composer takes that as not ready
  // yet.
  if (mesh->buffers.index == nullptr) return {};
  if (mesh->num_mesh_parts_per_lod.empty() || mesh->lod_part_offsets.empty()) {
    tavik_foundation::panic_index_out_of_bounds(0, 0);
  }
  std::optional<std::array<float, 2>> blend_heights;
  if (mesh->mesh_type == tavik_model_streamer::mesh::MeshType::Particle) blend_heights = mesh->particle_blend_heights;
  // This pointer shares ownership of the whole mesh while pointing at its buffers, so a block
  // keeps the mesh alive.
  const std::shared_ptr<const MeshBuffers> buffers(mesh, &mesh->buffers);
  // With first_part_slot 10 and an offset of 2, the parts take slots 12, 13, 14 and so on.
  const std::uint32_t first = first_part_slot + mesh->lod_part_offsets[0];
  std::vector<DrawBlock> blocks;
  blocks.reserve(mesh->num_mesh_parts_per_lod[0]);
  for (std::uint32_t i = 0; i < mesh->num_mesh_parts_per_lod[0]; ++i) {
    const auto& part = mesh->mesh_part(i, 0);
    blocks.push_back({buffers, static_cast<std::uint32_t>(3 * part.triangle_count), part.index_byte_offset,
                      part.first_vertex, first + i, blend_heights});
  }
  return blocks;
}

std::optional<DrawBlocksHandle> Composer::compose_draw_blocks(const SharedMesh& mesh,
                                                              const std::shared_ptr<const StreamedMesh>& streamed,
                                                              std::uint32_t first_part_slot) {
  // A hit needs no streamed mesh and ignores first_part_slot: the slots are those of the call that
  // built the list.
  if (const DrawBlocksHandle* handle = by_mesh_.get(mesh.key())) return *handle;
  std::vector<DrawBlock> blocks = compose_blocks(streamed, first_part_slot);
  // An empty list cached here would stand for the mesh after its buffers arrive.
  if (blocks.empty()) return std::nullopt;
  DrawBlocksHandle handle = lists_.insert(std::move(blocks));
  (void)by_mesh_.insert(mesh, handle);
  return handle;
}

const std::vector<DrawBlock>& Composer::draw_blocks(tavik_collections::SlotKey list) const { return lists_.at(list); }

void Composer::update() {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::draw_block_composer::update");
  // Dropping the mesh's handles may release lists, which the second drain takes.
  {
    // The braces end the life of these entries here; held to the end of the function, they would
    // still own their handles during the second drain.
    const auto released = by_mesh_.drain_released();
  }
  (void)lists_.drain_released();
}

}  // namespace tavik_scene_runtime::draw_block_composer
