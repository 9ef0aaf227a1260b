#pragma once
// The draw blocks of a streamed mesh: one record per mesh part of its first
// level of detail with everything a raster draw of the part needs. A mesh is
// composed once and shared by every node that shows it through one tracked
// handle; the list goes at the first update after the mesh and every handle
// are released. Render thread only.

#include <tavik_collections/tracking_map.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::draw_block_composer {

using world::MeshComposer;
using world::MeshDatabaseEntry;
using world::MeshKey;
using world::MeshRuntimeData;
using world::NodeHandle;
using world::SharedMesh;
using world::StreamedMesh;

using MeshBuffers = tavik_model_streamer::mesh::MeshBuffers;
using DrawBlocksHandle = tavik_collections::TrackedKey;

struct DrawBlock {
  std::shared_ptr<const MeshBuffers> mesh_buffers;  // keeps the streamed mesh's buffers alive
  std::uint32_t index_count = 0;                    // 3 x the part's primitives
  std::uint32_t index_offset = 0;                   // bytes into the mesh's index data
  std::uint32_t first_vertex = 0;
  std::uint32_t mesh_part_index = 0;  // global: the mesh's first database slot + the part's place in its list
  std::optional<std::array<float, 2>> blend_heights;  // particle meshes only
};

// The blocks of the mesh's first level; empty without GPU buffers.
std::vector<DrawBlock> compose_blocks(const std::shared_ptr<const StreamedMesh>& mesh, std::uint32_t first_part_slot);

class Composer final : public world::DrawBlockComposer {
 public:
  std::optional<DrawBlocksHandle> compose_draw_blocks(const SharedMesh& mesh,
                                                      const std::shared_ptr<const StreamedMesh>& streamed,
                                                      std::uint32_t first_part_slot) override;
  const std::vector<DrawBlock>& draw_blocks(tavik_collections::SlotKey list) const override;
  void update() override;

  std::size_t list_count() const { return lists_.len(); }

 private:
  tavik_collections::TrackingSlotMap<std::vector<DrawBlock>> lists_;
  tavik_collections::TrackingSecondaryMap<MeshKey, DrawBlocksHandle> by_mesh_;
};

}  // namespace tavik_scene_runtime::draw_block_composer
