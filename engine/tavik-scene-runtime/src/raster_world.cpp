/*
 * Keeps raster draws in entries shared by nodes with the same draw-block key, and turns them into
 * per-bucket draw lists and GPU tables. update_node packs each part's stage, category and node
 * into a sort key and marks the entry dirty. The lists change only when update runs update_layout,
 * which rebuilds dirty entries and lays out again everything from the first changed entry on.
 * Bucket draws, culling tables and the compute dispatch all rest on that layout, so stage_draws
 * shows a registration only after the next update.
 */
#include "tavik_scene_runtime/raster_world.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::raster_world {

namespace api = tavik_render_backend_api;
using tavik_model_streamer::mesh::MeshType;

// The first match wins, so mesh type Water or Decal beats the material flags, while the water flag
// beats Particle and Cloth. Only the last branch, plain opaque parts, can give category 0, and
// mirroring turns just that 0 into 1. A mirrored two-sided part stays 2.
StageChoice choose_stage(MeshType type, std::uint32_t flags, bool mirrored) {
  using enum RasterStage;
  StageChoice choice{Opaque, 2};
  if (type == MeshType::Water) {
    choice.stage = Water;
  } else if (type == MeshType::Decal) {
    choice.stage = Decals;
  } else if (flags & material_flag::kWater) {
    choice.stage = Water;
  } else if (type == MeshType::Particle) {
    choice.stage = Particles;
  } else if (type == MeshType::Cloth) {
    choice.stage = Opaque;
  } else if (flags & material_flag::kAlphaBlended) {
    choice.stage = AlphaBlended;
  } else if (flags & material_flag::kAlphaTested) {
    choice.stage = AlphaTested;
  } else {
    choice.category = (flags & material_flag::kTwoSided) ? 2 : 0;
  }
  if (mirrored && choice.category == 0) choice.category = 1;
  return choice;
}

// Packs stage from bit 61, category from 58, part from 34 and node from 10, so ascending keys
// group by stage, then category, part and node, the order rebuild needs. Part and node have 24
// bits each before they would run into the next field; bits above kKeyIndexMask are dropped.
std::uint64_t sort_key(StageChoice choice, std::uint32_t part, std::uint32_t node) {
  return std::uint64_t{static_cast<std::uint32_t>(choice.stage)} << 61 | std::uint64_t{choice.category} << 58 |
         std::uint64_t{part & kKeyIndexMask} << 34 | std::uint64_t{node & kKeyIndexMask} << 10;
}

DecodedKey decode_key(std::uint64_t key) {
  const auto stage = static_cast<std::uint32_t>(key >> 61);
  const auto category = static_cast<std::uint32_t>(key >> 58 & 7);
  return {std::min(stage, 6u), category > 2 ? 3u : category, static_cast<std::uint32_t>(key >> 34 & kKeyIndexMask),
          static_cast<std::uint32_t>(key >> 10 & kKeyIndexMask)};
}

std::vector<api::IndirectDrawIndexedArgsExt> indirect_commands(std::span<const RasterDraw> draws) {
  std::vector<api::IndirectDrawIndexedArgsExt> commands;
  commands.reserve(draws.size());
  for (const RasterDraw& draw : draws) {
    // Index offsets are in bytes and an index takes four, so offset 96 becomes first index 24.
    // Push constant 1 is the first instance and constant 2 the first vertex, as rebuild fills
    // them.
    commands.push_back({draw.push_constants[0], draw.index_count, draw.instance_count, draw.index_offset / 4,
                        static_cast<std::int32_t>(draw.push_constants[2]), draw.push_constants[1]});
  }
  return commands;
}

// Gives draw slots for LOD 1 and up, but only if a part can be found at another LOD by adding a
// multiple of the part count. That takes equal part counts, tightly packed LODs and matching
// materials; otherwise the result is empty. With first_part 10, 2 parts and 3 LODs, LOD 1 fills
// slots 12 and 13, and LOD 2 fills 14 and 15.
LodDrawSlots lod_draw_slots(const StreamedMesh& mesh, std::uint32_t first_part) {
  const std::size_t lods = mesh.num_mesh_parts_per_lod.size();
  if (lods < 2 || mesh.lod_part_offsets.size() != lods) return {};
  const std::uint32_t parts = mesh.num_mesh_parts_per_lod[0];
  // The stride goes into the top three bits of a 32-bit record in culling_tables, so kMaxLodStride
  // must not exceed 7.
  if (parts == 0 || parts > kMaxLodStride || mesh.mesh_part_buffer.size() < lods * parts) return {};
  for (std::size_t lod = 0; lod < lods; ++lod) {
    if (mesh.num_mesh_parts_per_lod[lod] != parts || mesh.lod_part_offsets[lod] != lod * parts) return {};
    // Word 0 of a part's record is its material.
    for (std::uint32_t i = 0; lod > 0 && i < parts; ++i) {
      if (mesh.mesh_part_buffer[lod * parts + i].words[0] != mesh.mesh_part_buffer[i].words[0]) return {};
    }
  }
  LodDrawSlots slots{{}, parts};
  for (std::uint32_t lod = 1; lod < lods; ++lod) {
    for (std::uint32_t i = 0; i < parts; ++i) {
      const auto& part = mesh.mesh_part(i, lod);
      slots.coarser_slots.push_back({part.index_byte_offset, static_cast<std::uint32_t>(part.triangle_count * 3),
                                     part.first_vertex, first_part + lod * parts + i});
    }
  }
  return slots;
}

// Fills draw_slots by part number and gathers one record per drawn part of each node. The ordered
// map is then flattened: nodes 4 and 9 with two and one records give instance_nodes {4, 9},
// instance_record_counts {2, 1} and three words in draw_parts. A node's records start at the sum
// of the counts before it, so the three lists must keep the same order.
CullingTables culling_tables(std::span<const RasterEntry> entries) {
  CullingTables tables;
  std::map<std::uint32_t, std::vector<std::uint32_t>> records;  // by node
  for (const RasterEntry& entry : entries) {
    if (!entry.monolith_index_offset) continue;
    for (const RasterGroup& group : entry.groups) {
      if (group.stage >= kStageCount || group.category >= kCategoryCount) continue;
      const auto bucket = static_cast<std::uint32_t>(bucket_index(group.stage, group.category));
      for (const RasterDraw& draw : group.draws) {
        const std::uint32_t part = draw.push_constants[0];
        if (part > kKeyIndexMask) tavik_foundation::panic_index_out_of_bounds(part, kKeyIndexMask + 1);
        // Part numbers may leave gaps; the slots between stay zero and so have an index count of
        // 0.
        if (tables.draw_slots.size() <= part) tables.draw_slots.resize(part + 1, {0, 0, 0, 0});
        const std::uint64_t first_index = (*entry.monolith_index_offset + draw.index_offset) / 4;
        tables.draw_slots[part] = {static_cast<std::uint32_t>(first_index), draw.index_count, draw.push_constants[2],
                                   part};
        // Before layout word 1 is the draw's first place in the entry's node slots.
        const std::uint32_t first = draw.push_constants[1];
        for (std::uint32_t i = 0; i < draw.instance_count; ++i) {
          const std::size_t at = std::size_t{first} + i;
          if (at >= entry.node_slots.size()) tavik_foundation::panic_index_out_of_bounds(at, entry.node_slots.size());
          // One word holds the LOD stride from bit 29, the bucket in bits 24 to 28 and the part
          // below. Stride 2, bucket 3 and part 12 give 0x4300000C. The bucket index must stay
          // under 32 or it spills into the stride.
          records[entry.node_slots[at][0]].push_back(entry.lod_stride << 29 | bucket << 24 | part);
        }
      }
    }
    // The coarser LODs' slots, where the culling finds a record's part at
    // the node's designated LOD.
    for (const auto& [index_byte_offset, index_count, first_vertex, part] : entry.coarser_slots) {
      if (part > kKeyIndexMask) tavik_foundation::panic_index_out_of_bounds(part, kKeyIndexMask + 1);
      if (tables.draw_slots.size() <= part) tables.draw_slots.resize(part + 1, {0, 0, 0, 0});
      const std::uint64_t first_index = (*entry.monolith_index_offset + index_byte_offset) / 4;
      tables.draw_slots[part] = {static_cast<std::uint32_t>(first_index), index_count, first_vertex, part};
    }
  }
  for (auto& [node, list] : records) {
    tables.instance_nodes.push_back(node);
    tables.instance_record_counts.push_back(static_cast<std::uint32_t>(list.size()));
    tables.draw_parts.insert(tables.draw_parts.end(), list.begin(), list.end());
  }
  return tables;
}

// Takes the node's keys out of its entry and marks the entry dirty. Erasing the registration comes
// last because it owns the keys and slot being read. An unknown node is ignored.
void RasterWorld::unregister_node(std::uint32_t node) {
  const auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  RasterEntry& entry = entries_.entries_mut()[entries_.index_of_slot(it->second.entry_slot)];
  for (const std::uint64_t key : it->second.keys) entry.keys.erase(key);
  dirty_.insert(it->second.entry_slot);
  nodes_.erase(it);
}

// Replaces any earlier registration, so a node has at most one. Nodes whose handles share a key
// share one entry, which lets rebuild merge them into instanced draws. The index offset, coarser
// slots and LOD stride belong to the entry, so the latest registration sets them for all its
// nodes.
void RasterWorld::register_node(std::uint32_t node, draw_block_composer::DrawBlocksHandle handle,
                                std::vector<std::uint64_t> keys, std::optional<std::uint64_t> monolith_index_offset,
                                std::vector<std::array<std::uint32_t, 4>> coarser_slots, std::uint32_t lod_stride) {
  unregister_node(node);
  std::uint32_t slot = 0;
  if (const std::uint32_t* existing = entry_slots_.get(handle.key())) {
    slot = *existing;
  } else {
    slot = entries_.push(RasterEntry{handle.key(), {}, {}, std::nullopt, {}});
    (void)entry_slots_.insert(handle, slot);
  }
  dirty_.insert(slot);
  RasterEntry& entry = entries_.entries_mut()[entries_.index_of_slot(slot)];
  entry.keys.insert(keys.begin(), keys.end());
  entry.monolith_index_offset = monolith_index_offset;
  entry.coarser_slots = std::move(coarser_slots);
  entry.lod_stride = lod_stride;
  nodes_.insert_or_assign(node, NodeRegistration{std::move(keys), std::move(handle), slot});
}

// Unregisters first, so a null mesh, or one of the early returns below, leaves the node undrawn
// rather than drawn with its old mesh. When all the data is there, it makes one key per part of
// LOD 0.
void RasterWorld::update_node(NodeHandle node, const world::RasterNodeSource& source, const SharedMesh* mesh) {
  unregister_node(node.index);
  if (mesh == nullptr) return;
  // A material change may name a mesh that is not composed or streamed in
  // yet: its nodes are registered when the mesh arrives.
  const MeshRuntimeData* data = source.meshes.mesh_data(mesh->key());
  const MeshDatabaseEntry* record = data != nullptr ? source.database.get(data->database_key) : nullptr;
  const std::shared_ptr<const StreamedMesh> streamed = source.meshes.shared_streamed_mesh(mesh->key());
  if (record == nullptr || streamed == nullptr) return;
  // Without GPU buffers there is nothing to draw yet; the node is registered
  // when it is updated again with them.
  std::optional<draw_block_composer::DrawBlocksHandle> handle =
      source.draw_blocks.compose_draw_blocks(*mesh, streamed, record->first_part);
  if (!handle) return;
  if (streamed->num_mesh_parts_per_lod.empty()) tavik_foundation::panic_index_out_of_bounds(0, 0);
  const std::uint32_t parts = streamed->num_mesh_parts_per_lod[0];
  const std::vector<std::uint32_t> flags = source.materials.material_flags(*mesh);
  const bool mirrored = source.hierarchy.mirrored(node.index);
  std::vector<std::uint64_t> keys;
  keys.reserve(parts);
  for (std::uint32_t i = 0; i < parts; ++i) {
    const std::uint32_t part_flags = i < flags.size() ? flags[i] : 0;
    // The key carries the part's position within the mesh, which rebuild uses to look up its draw
    // block, not the part number used by the draw slots.
    keys.push_back(sort_key(choose_stage(streamed->mesh_type, part_flags, mirrored), i, node.index));
  }
  LodDrawSlots lods = lod_draw_slots(*streamed, record->first_part);
  register_node(node.index, std::move(*handle), std::move(keys), record->index_offset, std::move(lods.coarser_slots),
                lods.stride);
}

namespace {
std::uint64_t first_level_primitives(const StreamedMesh& mesh) {
  if (mesh.num_mesh_parts_per_lod.empty() || mesh.lod_part_offsets.empty()) return 0;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < mesh.num_mesh_parts_per_lod[0]; ++i) total += mesh.mesh_part(i, 0).triangle_count;
  return total;
}
// Version in the high half and index in the low, so a reused index with a new version has its own
// count.
std::uint64_t mesh_id(const SharedMesh& mesh) {
  return static_cast<std::uint64_t>(mesh.key().version) << 32 | mesh.key().index;
}
}  // namespace

void RasterWorld::add_mesh_triangles(const SharedMesh& mesh, const MeshComposer& meshes, std::uint64_t instance_count) {
  const StreamedMesh* streamed = meshes.streamed_mesh(mesh.key());
  if (streamed == nullptr) return;
  const std::uint64_t primitives = first_level_primitives(*streamed);
  mesh_primitive_counts_[mesh_id(mesh)] = primitives;
  instanced_primitive_count_ += instance_count * primitives;
}

// Takes off one instance's triangles per call, using the figure add_mesh_triangles recorded, so
// the mesh need not be streamed any more. The subtraction stops at zero instead of wrapping
// around.
void RasterWorld::remove_mesh_triangles(const SharedMesh& mesh) {
  const auto it = mesh_primitive_counts_.find(mesh_id(mesh));
  if (it == mesh_primitive_counts_.end()) return;
  instanced_primitive_count_ -= std::min(instanced_primitive_count_, it->second);
}

// Turns the keys into groups, draws and node slots in one pass, relying on entry.keys iterating in
// ascending order. For part 0 on nodes 4 and 7 and part 1 on node 4, all in one group, node_slots
// becomes {4, 7, 4}, with one draw starting at 0 for 2 instances and one at 2 for 1. These starts
// are relative to the entry; update_layout adds the base.
void RasterWorld::rebuild(RasterEntry& entry, const world::DrawBlockComposer& draw_blocks) {
  const auto& blocks = draw_blocks.draw_blocks(entry.list);
  entry.groups.clear();
  entry.node_slots.clear();
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_pair;
  std::optional<std::uint32_t> last_part;
  for (const std::uint64_t key : entry.keys) {
    const DecodedKey d = decode_key(key);
    const bool new_group = !last_pair || *last_pair != std::pair{d.stage, d.category};
    if (new_group) entry.groups.push_back({d.category, d.stage, {}, std::nullopt});
    if (new_group || last_part != d.part) {
      if (d.part >= blocks.size()) tavik_foundation::panic_index_out_of_bounds(d.part, blocks.size());
      const draw_block_composer::DrawBlock& block = blocks[d.part];
      const auto heights = block.blend_heights.value_or(std::array<float, 2>{0, 0});
      entry.groups.back().draws.push_back(
          {{block.mesh_part_index, static_cast<std::uint32_t>(entry.node_slots.size()), block.first_vertex,
            std::bit_cast<std::uint32_t>(heights[0]), std::bit_cast<std::uint32_t>(heights[1])},
           block.mesh_buffers,
           block.index_count,
           block.index_offset,
           0});
    }
    last_pair = {d.stage, d.category};
    last_part = d.part;
    entry.node_slots.push_back({d.node, 0});
    ++entry.groups.back().draws.back().instance_count;
  }
}

// Brings the flat lists up to date and returns whether anything was laid out again. Entries lie in
// the lists in order, so only the first changed one and those after it are cut off and appended
// anew. With first instances 0, 3 and 5, a change to the second entry cuts the list at 3 and
// leaves the first entry alone.
bool RasterWorld::update_layout(const world::DrawBlockComposer& draw_blocks) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // One past the length means no change. The plain length would not do: removing the last entry
  // yields an index equal to the new length, and that must still cut its draws.
  std::size_t first_changed = entries_.len() + 1;
  std::uint32_t min_first_instance = kNone;
  std::array<std::uint32_t, kBucketCount> min_offsets;
  min_offsets.fill(kNone);
  auto fold = [&](const RasterEntry& entry) {
    if (entry.first_draw_instance) min_first_instance = std::min(min_first_instance, *entry.first_draw_instance);
    for (const RasterGroup& group : entry.groups) {
      if (!group.bucket_offset) continue;
      std::uint32_t& offset = min_offsets[bucket_index(group.stage, group.category)];
      offset = std::min(offset, *group.bucket_offset);
    }
  };

  const std::vector<std::uint32_t> released = entry_slots_.drain_released();
  for (const std::uint32_t slot : released) {
    first_changed = std::min<std::size_t>(first_changed, entries_.index_of_slot(slot));
    dirty_.erase(slot);
  }
  // Removed entries are no longer in the list, so their old offsets are folded in here to have
  // their places cut.
  for (const RasterEntry& removed : entries_.remove(released)) fold(removed);
  for (const std::uint32_t slot : dirty_) {
    first_changed = std::min<std::size_t>(first_changed, entries_.index_of_slot(slot));
  }
  last_relayout_count_ = 0;
  if (first_changed > entries_.len()) return false;

  // The old offsets must be read before rebuild, which drops them along with the groups.
  for (const RasterEntry& entry : entries_.entries_from(first_changed)) fold(entry);
  if (min_first_instance != kNone)
    draw_instance_to_node_.resize(std::min<std::size_t>(draw_instance_to_node_.size(), min_first_instance));
  for (std::size_t b = 0; b < kBucketCount; ++b) {
    if (min_offsets[b] != kNone) buckets_[b].resize(std::min<std::size_t>(buckets_[b].size(), min_offsets[b]));
  }
  for (const std::uint32_t slot : dirty_) rebuild(entries_.entries_mut()[entries_.index_of_slot(slot)], draw_blocks);
  dirty_.clear();

  const std::span<RasterEntry> all = entries_.entries_mut();
  for (std::size_t i = first_changed; i < all.size(); ++i) {
    RasterEntry& entry = all[i];
    const auto base = static_cast<std::uint32_t>(draw_instance_to_node_.size());
    for (RasterGroup& group : entry.groups) {
      std::vector<RasterDraw>& bucket = buckets_[bucket_index(group.stage, group.category)];
      group.bucket_offset = static_cast<std::uint32_t>(bucket.size());
      // Only this copy gets the base; the entry's own draw stays relative, so an entry that moves
      // later is not offset twice. Relative place 2 with base 5 becomes 7.
      for (RasterDraw draw : group.draws) {
        draw.push_constants[1] += base;
        bucket.push_back(std::move(draw));
      }
    }
    entry.first_draw_instance = base;
    for (const auto& node_slot : entry.node_slots) draw_instance_to_node_.push_back(node_slot[0]);
    ++last_relayout_count_;
  }
  return true;
}

// Lays out changes, then records the dispatch that fills the per-instance buffer. The dispatch
// runs whenever there are instances, not just after a relayout, because transforms can change
// while the layout stands still.
void RasterWorld::update(const world::WorldGpuContext& gpu, api::ComputeCommandEncoder& compute,
                         const world::DrawBlockComposer& draw_blocks, const world::TransformBuffers& transforms,
                         const std::shared_ptr<api::Buffer>& mesh_data) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::raster_world::RasterWorld::update");
  api::Device& device = *gpu.device;
  constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly,
                                           .usage = api::BufferUsage::Storage};
  // The culling's tables exist from the first update on, empty while nothing
  // is laid out: a frame drawn before the first mesh arrives culls no instance
  // and clears its targets, rather than finding no tables to bind.
  const bool relaid = update_layout(draw_blocks);
  if (relaid || !culling_buffers_) {
    // An empty list still gets a (one-word) buffer, so the binding is valid.
    const std::uint32_t none = 0;
    const auto bytes = draw_instance_to_node_.empty() ? std::as_bytes(std::span(&none, 1))
                                                      : std::as_bytes(std::span(draw_instance_to_node_));
    draw_instance_to_node_buffer_ =
        device.create_buffer_with_data("draw instance to node index buffer", kStorage, bytes);
    const CullingTables tables = raster_world::culling_tables(entries_.entries());
    const auto upload = [&](const char* name, auto words) {
      const std::span<const std::byte> data = std::as_bytes(std::span(words));
      return device.create_buffer_with_data(name, kStorage, data.empty() ? std::as_bytes(std::span(&none, 1)) : data);
    };
    culling_buffers_ = world::CullingTableBuffers{
        upload("Raster World Draw Slots", std::span(tables.draw_slots)),
        upload("Raster World Draw Parts", std::span(tables.draw_parts)),
        upload("Raster World Instance Nodes", std::span(tables.instance_nodes)),
        upload("Raster World Instance Record Counts", std::span(tables.instance_record_counts)),
        tables.draw_slots.size(),
        static_cast<std::uint32_t>(tables.instance_nodes.size()),
        static_cast<std::uint32_t>(tables.draw_parts.size())};
  }
  const std::uint64_t count = draw_instance_to_node_.size();
  // The buffer only grows; when the count falls, the larger one is kept. With no instances, none
  // is created.
  if (!per_draw_instance_buffer_ || per_draw_instance_capacity_ < count) {
    if (count == 0) return;
    per_draw_instance_buffer_ =
        device.create_buffer("Per Draw Instance Data Buffer", count * kPerDrawInstanceBytes, kStorage);
    per_draw_instance_capacity_ = count;
  }
  if (count == 0) return;
  const auto count32 = static_cast<std::uint32_t>(count);
  if (!per_draw_constants_ || per_draw_constants_count_ != count32) {
    per_draw_constants_ = device.create_buffer_with_data(
        "constants", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::ConstantBuffer},
        std::as_bytes(std::span(&count32, 1)));
    per_draw_constants_count_ = count32;
  }
  TAVIK_ASSERT(gpu.shaders != nullptr, "the raster world's kernel comes from the shader source");
  auto pipeline = gpu.shaders->get_pipeline("build-per-draw-instance-data");
  auto set = api::DescriptorSet::create_named_or_reuse(
      api::DescriptorSetBuilder(pipeline)
          .bind_buffer(0, per_draw_constants_)
          .bind_buffer(1, draw_instance_to_node_buffer_)
          .bind_buffer(2, transforms.previous ? transforms.previous : transforms.world)
          .bind_buffer(3, transforms.world)
          .bind_buffer(4, transforms.inverse_transpose)
          .bind_buffer(5, mesh_data)
          .bind_rw_buffer(6, per_draw_instance_buffer_),
      device, per_draw_sets_);
  // Keeps the two latest sets: a new one moves to the front and pushes out the older, so two sets
  // used in turn both stay available for reuse.
  if (set != per_draw_sets_[0] && set != per_draw_sets_[1]) per_draw_sets_ = {set, per_draw_sets_[0]};
  // Rounds up so a partly filled last group still runs: with a group size of 64, 65 instances
  // would take 2 groups.
  compute.dispatch(pipeline, set, (count32 + kGroupSize - 1) / kGroupSize, 1, 1, {});
}

// Category serves both as part of the bucket index and as the raster permutation, so draws and
// pipelines at one index belong together. A variant changes the pipelines' features and leaves the
// draws the same.
StageDraws RasterWorld::stage_draws(RasterStage stage, const tavik_shader_database::ShaderPipelineSource& shaders,
                                    std::string_view pipeline_name, std::optional<std::uint32_t> variant) const {
  StageDraws result;
  for (std::uint32_t category = 0; category < kCategoryCount; ++category) {
    result.draws[category] = buckets_[bucket_index(static_cast<std::uint32_t>(stage), category)];
    result.pipelines[category] =
        variant
            ? shaders.get_pipeline_with_raster_permutation_and_features(
                  pipeline_name, static_cast<tavik_render_backend_api_types::ShaderFeatureFlags>(*variant), category)
            : shaders.get_pipeline_with_raster_permutation(pipeline_name, category);
  }
  return result;
}

}  // namespace tavik_scene_runtime::raster_world
