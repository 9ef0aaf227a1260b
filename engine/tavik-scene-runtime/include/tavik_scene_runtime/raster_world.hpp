#pragma once
// The world's mesh-carrying nodes as instanced draw lists for rasterization:
// one draw instance per (node, mesh part of the first level of detail), one
// instanced indexed draw per (mesh part, raster stage, raster category) of a
// mesh however many nodes show it, in 18 lists (6 stages x 3 categories).
// Beside the lists it keeps the node of every draw instance and fills the
// 188-byte per-draw-instance records from the node transforms every update.
//
// The layout is incremental: entries (one per draw-block list in use) keep
// their place in a queue, and an update lays out again only from the first
// changed entry on. Render thread only.

#include <tavik_collections/slot_queue.hpp>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_render_backend_api/command_packets.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "tavik_scene_runtime/draw_block_composer.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::raster_world {

using world::MeshComposer;
using world::MeshDatabaseEntry;
using world::MeshKey;
using world::MeshRuntimeData;
using world::NodeHandle;
using world::SharedMesh;
using world::StreamedMesh;

enum class RasterStage : std::uint32_t {
  Opaque = 0,
  AlphaTested = 1,
  AlphaBlended = 2,
  Particles = 3,
  Decals = 4,
  Water = 5
};

inline constexpr std::size_t kStageCount = 6;
inline constexpr std::size_t kCategoryCount = 3;
inline constexpr std::size_t kBucketCount = kStageCount * kCategoryCount;
inline constexpr std::uint64_t kPerDrawInstanceBytes = 188;
inline constexpr std::uint32_t kGroupSize = 64;
// Node indices and part numbers each take 24 bits of a sort key.
inline constexpr std::uint32_t kKeyIndexMask = (1u << 24) - 1;

namespace material_flag {
inline constexpr std::uint32_t kAlphaTested = 1;
inline constexpr std::uint32_t kTwoSided = 2;
inline constexpr std::uint32_t kAlphaBlended = 4;
inline constexpr std::uint32_t kWater = 32;
}  // namespace material_flag

struct StageChoice {
  RasterStage stage = RasterStage::Opaque;
  std::uint32_t category = 0;  // 0 as authored, 1 mirrored, 2 ignores mirroring
};

StageChoice choose_stage(tavik_model_streamer::mesh::MeshType type, std::uint32_t material_flags, bool mirrored);

// Ascending key order is draw order: stage, category, part, node.
std::uint64_t sort_key(StageChoice choice, std::uint32_t part, std::uint32_t node);
struct DecodedKey {
  std::uint32_t stage = 0;     // 6 and 7 read as 6
  std::uint32_t category = 0;  // above 2 reads as 3
  std::uint32_t part = 0;
  std::uint32_t node = 0;
};
DecodedKey decode_key(std::uint64_t key);
constexpr std::size_t bucket_index(std::uint32_t stage, std::uint32_t category) { return stage * 3 + category; }

struct RasterDraw {
  // 0 global mesh-part index, 1 first draw instance, 2 first vertex, 3 and 4
  // the particle blend heights' bits.
  std::array<std::uint32_t, 5> push_constants{};
  std::shared_ptr<const draw_block_composer::MeshBuffers> mesh_buffers;
  std::uint32_t index_count = 0;
  std::uint32_t index_offset = 0;  // bytes
  std::uint32_t instance_count = 0;
};

// The back end's indexed indirect-count draw commands of a list, in order:
// the draw id is the global mesh-part index.
std::vector<tavik_render_backend_api::IndirectDrawIndexedArgsExt> indirect_commands(std::span<const RasterDraw> draws);

struct RasterGroup {
  std::uint32_t category = 0;
  std::uint32_t stage = 0;
  std::vector<RasterDraw> draws;
  std::optional<std::uint32_t> bucket_offset;  // where the group's first draw sits in its bucket
};

struct RasterEntry {
  tavik_collections::SlotKey list;  // the entry's draw-block list
  std::vector<RasterGroup> groups;
  std::vector<std::array<std::uint32_t, 2>> node_slots;  // (node, 0) per draw instance
  std::optional<std::uint32_t> first_draw_instance;
  std::set<std::uint64_t> keys;
  // Byte offset of the mesh's indices in the monolith; without one the
  // entry's nodes have no indirect draws.
  std::optional<std::uint64_t> monolith_index_offset{};
  // The draw slots of the mesh's coarser LODs (first index byte offset
  // relative to the mesh's indices, index count, first vertex, global mesh
  // part) and the parts per LOD the culling steps by (`lod_draw_slots`).
  std::vector<std::array<std::uint32_t, 4>> coarser_slots{};
  std::uint32_t lod_stride = 0;
};

// The indirect draws of a mesh follow each node's designated LOD when every
// LOD has the first LOD's number of parts (at most `kMaxLodStride`) with the
// same materials, so that a part keeps its stage and category whatever LOD
// draws it. `coarser_slots` then holds the draw slots of LODs 1 and up, LOD by
// LOD, and `stride` the parts per LOD; otherwise both are empty and 0 and the
// mesh's nodes draw its first LOD.
inline constexpr std::uint32_t kMaxLodStride = 7;  // three bits of a culling record
struct LodDrawSlots {
  std::vector<std::array<std::uint32_t, 4>> coarser_slots;
  std::uint32_t stride = 0;
};
LodDrawSlots lod_draw_slots(const StreamedMesh& mesh, std::uint32_t first_part);

// The GPU culling's tables of a laid-out queue (see `world::CullingTableBuffers`):
// draw slot d is global mesh part d, instances are the nodes in ascending
// order with their records in sort-key order. A record is the draw slot of
// its part in the first LOD (bits 0-23), its bucket (bits 24-28) and its
// entry's `lod_stride` (bits 29-31).
struct CullingTables {
  std::vector<std::array<std::uint32_t, 4>> draw_slots;
  std::vector<std::uint32_t> draw_parts;
  std::vector<std::uint32_t> instance_nodes;
  std::vector<std::uint32_t> instance_record_counts;
};
CullingTables culling_tables(std::span<const RasterEntry> entries);

// What the visibility buffer draws of one stage: per category, the list and its pipeline.
struct StageDraws {
  std::array<std::vector<RasterDraw>, kCategoryCount> draws;
  std::array<std::shared_ptr<tavik_render_backend_api::Pipeline>, kCategoryCount> pipelines;
};

class RasterWorld final : public world::RasterWorld {
 public:
  void update_node(NodeHandle node, const world::RasterNodeSource& source, const SharedMesh* mesh) override;
  void add_mesh_triangles(const SharedMesh& mesh, const MeshComposer& meshes, std::uint64_t instance_count) override;
  void remove_mesh_triangles(const SharedMesh& mesh) override;
  void update(const world::WorldGpuContext& gpu, tavik_render_backend_api::ComputeCommandEncoder& compute,
              const world::DrawBlockComposer& draw_blocks, const world::TransformBuffers& transforms,
              const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data) override;
  std::shared_ptr<tavik_render_backend_api::Buffer> per_draw_instance_data() const override {
    return per_draw_instance_buffer_;
  }
  std::shared_ptr<tavik_render_backend_api::Buffer> draw_instance_to_node() const override {
    return draw_instance_to_node_buffer_;
  }
  std::uint32_t draw_instance_count() const override {
    return static_cast<std::uint32_t>(draw_instance_to_node_.size());
  }
  std::optional<world::CullingTableBuffers> culling_tables() const override { return culling_buffers_; }

  // The node's draw instances under a draw-block handle, one sort key per
  // mesh part, replacing its earlier ones; `update_node` builds the keys.
  // `monolith_index_offset`: where the mesh's indices sit in the monolith.
  void register_node(std::uint32_t node, draw_block_composer::DrawBlocksHandle handle, std::vector<std::uint64_t> keys,
                     std::optional<std::uint64_t> monolith_index_offset = std::nullopt,
                     std::vector<std::array<std::uint32_t, 4>> coarser_slots = {}, std::uint32_t lod_stride = 0);
  void unregister_node(std::uint32_t node);
  // Steps 1 to 7 of an update, the CPU side: true when the layout changed.
  bool update_layout(const world::DrawBlockComposer& draw_blocks);
  // The pipelines are asked as (name, category) or (name, variant, category).
  StageDraws stage_draws(RasterStage stage, const tavik_shader_database::ShaderPipelineSource& shaders,
                         std::string_view pipeline_name, std::optional<std::uint32_t> variant) const;

  std::span<const RasterDraw> bucket(std::size_t index) const { return buckets_.at(index); }
  std::span<const std::uint32_t> draw_instance_nodes() const { return draw_instance_to_node_; }
  std::span<const RasterEntry> entries() const { return entries_.entries(); }
  std::uint64_t instanced_primitive_count() const { return instanced_primitive_count_; }
  std::uint64_t per_draw_instance_capacity() const { return per_draw_instance_capacity_; }
  // Entries laid out again by the last update (from the first changed one on).
  std::size_t last_relayout_count() const { return last_relayout_count_; }

 private:
  struct NodeRegistration {
    std::vector<std::uint64_t> keys;
    draw_block_composer::DrawBlocksHandle draw_blocks;
    std::uint32_t entry_slot = 0;
  };

  void rebuild(RasterEntry& entry, const world::DrawBlockComposer& draw_blocks);

  tavik_collections::SlotQueue<RasterEntry> entries_;
  tavik_collections::TrackingSecondaryMap<tavik_collections::SlotKey, std::uint32_t> entry_slots_;
  std::unordered_map<std::uint32_t, NodeRegistration> nodes_;  // by node slot
  std::set<std::uint32_t> dirty_;                              // entry slots
  std::array<std::vector<RasterDraw>, kBucketCount> buckets_;
  std::vector<std::uint32_t> draw_instance_to_node_;
  std::uint64_t per_draw_instance_capacity_ = 0;
  std::shared_ptr<tavik_render_backend_api::Buffer> per_draw_instance_buffer_;
  // The per-draw pass's count and its last two sets: its set alternates with
  // the world transforms' two buffers, and one that matches is used again.
  std::uint32_t per_draw_constants_count_ = 0;
  std::shared_ptr<tavik_render_backend_api::Buffer> per_draw_constants_;
  std::array<std::shared_ptr<tavik_render_backend_api::DescriptorSet>, 2> per_draw_sets_;
  std::shared_ptr<tavik_render_backend_api::Buffer> draw_instance_to_node_buffer_;
  std::uint64_t instanced_primitive_count_ = 0;
  // Each counted mesh's primitive count, so a release subtracts what was added.
  std::map<std::uint64_t, std::uint64_t> mesh_primitive_counts_;
  std::size_t last_relayout_count_ = 0;
  std::optional<world::CullingTableBuffers> culling_buffers_;
};

}  // namespace tavik_scene_runtime::raster_world
