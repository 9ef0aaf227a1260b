/*
 * Keeps mesh parts, LOD tables and bounding boxes of streamed meshes in shared tables, and
 * optionally their indices in one large index buffer. Request and release calls return at once and
 * queue their work. A requested mesh waits in `pending_` until its data is loaded, passes through
 * `ready_`, and gets its record in `update`. That method handles releases first, then load events,
 * additions and animated copies, and finally updates the tables. Released ranges go through a
 * retirement queue keyed by frame index before they are freed.
 */
#include "tavik_scene_runtime/mesh_database.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>
#include <tavik_scene_runtime_api/lod_table.hpp>

#include <algorithm>
#include <limits>
#include <span>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_scene_runtime::world {

namespace api = tavik_render_backend_api;

// Read in the constructor, so a change affects databases created afterwards.
TAVIK_FEATURE_TOGGLE(kMonolithIndexBuffer, "477b26163764bddd", false);
// Empty means no cap. The value is read on each update: with a limit of 2 and 5 ready meshes, 2
// are added and 3 stay queued.
TAVIK_FEATURE_TOGGLE(kMeshesPerUpdateLimit, "0d5f35540b4e4475", std::optional<tavik_feature_toggles::Usize>{});

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// An inverted box, with minimum above maximum: it contains no point, and its union with a real box
// is that real box.
constexpr std::array<float, 6> kEmptyBox{kInf, kInf, kInf, -kInf, -kInf, -kInf};
constexpr api::BufferCreateDesc kMonolithDesc{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::IndexBuffer};

// Stops on a value that needs more than 32 bits rather than cutting it down to a wrong offset.
std::uint32_t to_u32(std::uint64_t value) {
  TAVIK_ASSERT(value <= std::numeric_limits<std::uint32_t>::max(), "GPU tables address elements with 32 bits");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// First fit from the lowest offset. With [0, 4) and [10, 20) free, a request for 6 returns 10 and
// leaves [16, 20). Returns nothing if no single block is large enough, even when the total free
// space would be.
std::optional<std::uint64_t> FreeBlocks::take(std::uint64_t size) {
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->end - it->start < size) continue;
    const std::uint64_t offset = it->start;
    if (it->end - it->start == size) {
      // An exact fit removes the block, so no empty ones build up.
      blocks_.erase(it);
    } else {
      it->start += size;
    }
    return offset;
  }
  return std::nullopt;
}

// Keeps the blocks sorted, disjoint and merged with their neighbours. With [0, 4) and [8, 12)
// free, releasing 4 bytes at offset 4 leaves the single block [0, 12).
void FreeBlocks::release(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t end = offset + size;
  // The first block that ends after the range starts is the only one that could overlap it.
  auto next = std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                               [](const ByteBlock& block, std::uint64_t start) { return block.end <= start; });
  // Checked before the list is touched. Carrying on would let `take` hand out the same bytes
  // twice.
  if (next != blocks_.end() && next->start < end) tavik_panic("Attempting to free an already free block.");
  const bool joins_previous = next != blocks_.begin() && std::prev(next)->end == offset;
  const bool joins_next = next != blocks_.end() && next->start == end;
  if (joins_previous && joins_next) {
    // The end must be read before `erase`, which invalidates `next`.
    std::prev(next)->end = next->end;
    blocks_.erase(next);
  } else if (joins_previous) {
    std::prev(next)->end = end;
  } else if (joins_next) {
    next->start = offset;
  } else {
    blocks_.insert(next, ByteBlock{offset, end});
  }
}

// Adds the space gained by growth. Going from 100 to 150 turns a last block [80, 100) into [80,
// 150); otherwise a new block is appended. No block may reach past `old_capacity`, since nothing
// here searches for the right place.
void FreeBlocks::extend(std::uint64_t old_capacity, std::uint64_t new_capacity) {
  if (!blocks_.empty() && blocks_.back().end == old_capacity) {
    blocks_.back().end = new_capacity;
  } else {
    blocks_.push_back({old_capacity, new_capacity});
  }
}

// Grows by half, but at least by `size`, and rounds up to a multiple of 4. Capacity 10 with size 3
// gives max(15, 13), rounded to 16; with size 20 it gives max(15, 30), rounded to 32.
std::uint64_t grown_monolith_capacity(std::uint64_t capacity, std::uint64_t size) {
  std::uint64_t grown = capacity == 0 ? kMonolithInitialBytes : capacity + (capacity + 1) / 2;
  grown = std::max(grown, capacity + size);
  return (grown + 3) / 4 * 4;
}

IndexBufferAllocator::IndexBufferAllocator(std::shared_ptr<api::Device> device, std::uint64_t capacity_in_bytes)
    : device_(std::move(device)), capacity_in_bytes_(capacity_in_bytes) {
  // With zero capacity no buffer is made until the first `allocate`.
  if (capacity_in_bytes_ == 0) return;
  buffer_ = device_->create_buffer("Monolith Index Buffer", capacity_in_bytes_, kMonolithDesc);
  free_blocks_.extend(0, capacity_in_bytes_);
}

// If nothing fits, moves the contents to a larger buffer at the same offsets, so earlier
// allocations stay valid. `buffer_` may be replaced here, so callers must fetch the buffer after
// this call and hold the mutex across both steps.
std::uint64_t IndexBufferAllocator::allocate(std::uint64_t size, api::DmaCommandEncoder& dma) {
  if (const auto offset = free_blocks_.take(size)) return *offset;
  const std::uint64_t capacity = capacity_in_bytes_;
  // The added tail alone is at least `size` bytes, so the second `take` succeeds however
  // fragmented the old space is.
  const std::uint64_t grown = grown_monolith_capacity(capacity, size);
  auto buffer = device_->create_buffer("Monolith Index Buffer", grown, kMonolithDesc);
  // The command buffer keeps the old buffer alive until the copy has run.
  if (capacity > 0) dma.copy_buffer_to_buffer_range(buffer_, 0, buffer, 0, capacity);
  free_blocks_.extend(capacity, grown);
  capacity_in_bytes_ = grown;
  buffer_ = std::move(buffer);
  const auto offset = free_blocks_.take(size);
  TAVIK_ASSERT(offset.has_value(), "a grown monolith has room for the request");
  return *offset;
}

void IndexBufferAllocator::release(std::uint64_t offset, std::uint64_t size) { free_blocks_.release(offset, size); }

// Gives the range back under the mutex that `add_mesh` holds while allocating. Without an
// allocator there is nothing to give back.
IndexAllocation::~IndexAllocation() {
  if (!allocator_) return;
  const std::lock_guard lock(allocator_->mutex());
  allocator_->release(offset_, size_);
}

MeshDatabase::MeshDatabase(std::shared_ptr<api::Device> device, std::shared_ptr<api::Pipeline> freelist_pipeline)
    : device_(std::move(device)),
      mesh_parts_(freelist_pipeline, "Mesh Parts", {}, 0, false),
      monolith_mesh_parts_(freelist_pipeline, "Monolith Index Buffer Mesh Parts", {}, 0, false),
      lod_infos_(freelist_pipeline, "Mesh LOD infos", 0u, 0, false),
      mesh_aabbs_(freelist_pipeline, "Mesh AABB Buffer", kEmptyBox, 0, false) {
  // Later code tests `monolith_` for null instead of reading the toggle again, so one database
  // keeps the same mode for life.
  if (kMonolithIndexBuffer.get()) {
    monolith_ = std::make_shared<IndexBufferAllocator>(device_, kMonolithInitialBytes);
  }
}

MeshDatabase::~MeshDatabase() = default;

// For data that is already loaded: it skips `pending_` and enters on a later `update`, as far as
// the per-update limit allows.
std::uint32_t MeshDatabase::request(std::shared_ptr<const StreamedMesh> mesh) {
  TAVIK_ASSERT(mesh != nullptr, "mesh should have finished streaming.");
  const std::uint32_t key = next_key_++;
  ready_.emplace_back(key, std::move(mesh));
  return key;
}

void MeshDatabase::stream_from(MeshStore& store) {
  if (store_ == &store) return;
  // Waiting requests are keyed by asset alone, so events from a second store could not be told
  // apart.
  TAVIK_ASSERT(store_ == nullptr, "a mesh database takes the meshes of one streaming system");
  store_ = &store;
  streamed_in_.emplace(store.subscribe());
}

std::uint32_t MeshDatabase::request_mesh(const tavik_asset_streamer::AssetKey& asset, MeshStore& store) {
  // Listening first: data that lands after the lookup still sends its event.
  stream_from(store);
  const std::uint32_t key = next_key_++;
  if (const auto loaded = store.try_get(asset)) {
    // Copies the mesh out of the store, so the record has an object of its own.
    ready_.emplace_back(key, std::make_shared<const StreamedMesh>(**loaded));
  } else {
    // Several keys can wait for one asset, and each gets its own record once the data arrives.
    pending_[asset].push_back(key);
  }
  return key;
}

// Counts requests, not assets: two keys waiting for one asset count as 2. Meshes already in
// `ready_` are left out.
std::size_t MeshDatabase::pending_count() const {
  std::size_t count = 0;
  for (const auto& [asset, keys] : pending_) count += keys.size();
  return count;
}

// Takes effect in the next `update`; until then `get` still finds the record.
void MeshDatabase::release(std::uint32_t key) { released_.push_back(key); }

// The mesh may still be streaming, since the request stays queued until its record exists.
std::uint32_t MeshDatabase::request_animated_mesh_buffers(std::uint32_t key, std::string name) {
  const std::uint32_t animated_key = next_animated_key_++;
  animated_requests_.push_back({std::move(name), key, animated_key});
  return animated_key;
}

void MeshDatabase::release_animated_mesh_buffers(std::uint32_t animated_key) {
  released_animated_.push_back(animated_key);
}

const AnimatedMeshBuffers* MeshDatabase::mesh_buffers(std::uint32_t animated_key) const {
  const auto it = animated_.find(animated_key);
  return it != animated_.end() ? &it->second : nullptr;
}

// Makes two position buffers, both filled from the same source so that either is valid from the
// start, and one buffer each for normals and tangents. The mesh must already have its record,
// because its boxes are read from the table.
AnimatedMeshBuffers MeshDatabase::build_animated_mesh_buffers(const AnimatedRequest& request, const Record& mesh,
                                                              api::DmaCommandEncoder& dma) {
  const auto& source = mesh.mesh->buffers;
  const auto copy = [&](const std::shared_ptr<api::Buffer>& from, const std::string& what) {
    std::shared_ptr<api::Buffer> buffer;
    // A stream the mesh lacks stays null in the copy.
    if (!from) return buffer;
    buffer = device_->create_buffer(fmt::format("{} {}", request.name, what), from->size_in_bytes(),
                                    {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
    dma.copy_buffer_to_buffer(from, buffer);
    return buffer;
  };
  AnimatedMeshBuffers buffers;
  buffers.positions = {copy(source.positions, "positions 0"), copy(source.positions, "positions 1")};
  buffers.normals = copy(source.normals, "normals");
  buffers.tangents = copy(source.tangents, "tangents");
  // The mesh's two boxes, then the box of each position buffer's contents:
  // a pass that deforms the copy makes the first box the union of the last
  // two (see "resolve_procedural_aabbs").
  const auto boxes = mesh_aabbs_.data().subspan(mesh.aabbs.offset, 2);
  // Copied into a local array first, because `boxes` views the storage that `insert` is about to
  // change.
  const std::array<std::array<float, 6>, 4> copied{boxes[0], boxes[1], boxes[0], boxes[0]};
  buffers.aabbs = mesh_aabbs_.insert(copied);
  return buffers;
}

// Null before `update` has added the mesh, and again once its release has been processed.
const MeshDatabaseEntry* MeshDatabase::get(std::uint32_t key) const {
  const auto it = records_.find(key);
  return it != records_.end() ? &it->second.entry : nullptr;
}

const StreamedMesh* MeshDatabase::streamed_mesh(std::uint32_t key) const {
  const auto it = records_.find(key);
  return it != records_.end() ? it->second.mesh.get() : nullptr;
}

std::shared_ptr<const StreamedMesh> MeshDatabase::shared_streamed_mesh(std::uint32_t key) const {
  const auto it = records_.find(key);
  return it != records_.end() ? it->second.mesh : nullptr;
}

// The range check comes before the narrowing: without it, key 0x100000001 would turn into key 1
// and return another mesh's counts.
const std::vector<std::uint64_t>* MeshDatabase::part_primitive_counts(std::uint64_t key) const {
  const StreamedMesh* mesh =
      key <= std::numeric_limits<std::uint32_t>::max() ? streamed_mesh(static_cast<std::uint32_t>(key)) : nullptr;
  return mesh ? &mesh->mesh_part_primitive_count : nullptr;
}

// Mirrors the inserts in `add_mesh`: a mesh without parts has no part range to remove. The
// monolith parts use the same range, so removing both together keeps the two tables in step. Index
// bytes are not freed here; `IndexAllocation` returns them when it is destroyed.
void MeshDatabase::free_ranges(const Record& record) {
  mesh_aabbs_.remove(record.aabbs);
  if (record.parts.count > 0) {
    mesh_parts_.remove(record.parts);
    if (monolith_) monolith_mesh_parts_.remove(record.parts);
  }
  lod_infos_.remove(record.lod_infos);
}

// Inserts the mesh into the tables and records the ranges for `free_ranges`. The parts go in
// first, since the LOD table needs the offset of the first one.
MeshDatabase::Record MeshDatabase::add_mesh(std::shared_ptr<const StreamedMesh> mesh, api::DmaCommandEncoder& dma) {
  Record record;
  std::vector<std::array<std::uint32_t, 3>> parts;
  parts.reserve(mesh->mesh_part_buffer.size());
  for (const auto& part : mesh->mesh_part_buffer) parts.push_back(part.words);
  if (!parts.empty()) record.parts = mesh_parts_.insert(parts);
  if (monolith_) {
    std::uint64_t offset = 0;
    if (const auto& indices = mesh->buffers.index; indices != nullptr && indices->size_in_bytes() > 0) {
      const std::uint64_t size = indices->size_in_bytes();
      // The lock spans the allocation and the copy, because another allocation in between could
      // replace the buffer that `offset` belongs to.
      const std::lock_guard lock(monolith_->mutex());
      offset = monolith_->allocate(size, dma);
      dma.copy_buffer_to_buffer_range(indices, 0, monolith_->buffer(), offset, size);
      record.indices.emplace(monolith_, offset, size);
      record.entry.index_offset = offset;
    }
    // Moves word 1 of the part to where its indices now sit: a value of 100 with an allocation at
    // 4096 becomes 4196. The regular table was filled earlier and keeps the unshifted values. A
    // mesh without indices shifts by 0.
    for (auto& part : parts) part[1] += static_cast<std::uint32_t>(offset);
    if (!parts.empty()) {
      const FreelistRange monolith_parts = monolith_mesh_parts_.insert(parts);
      // The entry stores one `first_part` for both tables, so their offsets must agree. That holds
      // as long as both see the same inserts and removals in the same order.
      if (monolith_parts.offset != record.parts.offset) {
        tavik_panic("assertion failed: dummy_allocation.offset == mesh_part_buffer_allocation.offset");
      }
      if (monolith_parts.count != record.parts.count) {
        tavik_panic("assertion failed: dummy_allocation.size == mesh_part_buffer_allocation.size");
      }
    }
  }
  const auto first_part = to_u32(record.parts.offset);
  const auto table = tavik_scene_runtime_api::build_lod_table(
      mesh->lod_activation_screen_sizes, mesh->num_mesh_parts_per_lod,
      static_cast<std::uint32_t>(mesh->num_mesh_parts_per_lod.size()), to_u32(parts.size()), first_part);
  record.lod_infos = lod_infos_.insert(table);
  const auto& box = mesh->bounding_box;
  const std::array<float, 6> bounds{box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]};
  // The box is stored twice, as a pair that `build_animated_mesh_buffers` reads back from this
  // offset.
  const std::array<std::array<float, 6>, 2> boxes{bounds, bounds};
  record.aabbs = mesh_aabbs_.insert(boxes);
  record.entry.first_part = first_part;
  record.entry.part_count = to_u32(parts.size());
  record.entry.lod_info_offset = to_u32(record.lod_infos.offset);
  record.entry.value = to_u32(record.aabbs.offset);
  // Moved last, since `box` and the lines above still read through `mesh`.
  record.mesh = std::move(mesh);
  return record;
}

std::vector<std::uint32_t> MeshDatabase::update(api::Device& device, api::CommandBuffer& command_buffer,
                                                std::uint64_t frame_index) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::mesh_database::MeshDatabase::update");
  std::vector<Record> retiring;
  for (const std::uint32_t key : std::exchange(released_, {})) {
    // A key with a record is retired; one without is still queued and is dropped from the queues
    // below.
    if (auto node = records_.extract(key)) {
      retiring.push_back(std::move(node.mapped()));
      continue;
    }
    // Released before it was added: it never enters.
    std::erase_if(ready_, [key](const auto& ready) { return ready.first == key; });
    for (auto waiting = pending_.begin(); waiting != pending_.end();) {
      std::erase(waiting->second, key);
      // Drops an asset once its last waiting key is gone, so a later load event finds nobody to
      // serve.
      waiting = waiting->second.empty() ? pending_.erase(waiting) : std::next(waiting);
    }
  }
  // Ranges are freed just for the records the queue hands back. Freeing them right at release
  // would let this update's additions overwrite data that earlier frames may still be reading.
  for (Record& record : retired_.update(frame_index, std::move(retiring))) free_ranges(record);
  std::vector<AnimatedMeshBuffers> retiring_animated;
  for (const std::uint32_t key : std::exchange(released_animated_, {})) {
    if (auto node = animated_.extract(key)) {
      retiring_animated.push_back(std::move(node.mapped()));
      continue;
    }
    // A copy released before it was built loses its request, so it is never made.
    std::erase_if(animated_requests_, [key](const AnimatedRequest& request) { return request.key == key; });
  }
  for (AnimatedMeshBuffers& buffers : retired_animated_.update(frame_index, std::move(retiring_animated))) {
    mesh_aabbs_.remove(buffers.aabbs);
  }

  if (streamed_in_) {
    // Events of other kinds, and of meshes nobody waits for, change nothing.
    for (const tavik_asset_streamer::StoreEvent& event : streamed_in_->drain()) {
      const auto* loaded = std::get_if<tavik_asset_streamer::StoreEvent::Loaded>(&event.value);
      if (loaded == nullptr) continue;
      const auto waiting = pending_.find(loaded->key);
      if (waiting == pending_.end()) continue;
      const auto data = store_->try_get(loaded->key);
      if (!data) continue;  // replaced or gone again since: its next event serves the requests
      const auto mesh = std::make_shared<const StreamedMesh>(**data);
      // The keys waiting for this asset share one copy of the mesh.
      for (const std::uint32_t key : waiting->second) ready_.emplace_back(key, mesh);
      pending_.erase(waiting);
    }
  }
  // Adds in queue order up to the limit and leaves the rest for later updates.
  std::size_t count = ready_.size();
  if (const auto limit = kMeshesPerUpdateLimit.get()) count = std::min<std::size_t>(count, *limit);
  std::vector<std::uint32_t> added;
  if (count > 0) {
    auto dma = command_buffer.begin_dma();
    for (std::size_t i = 0; i < count; ++i) {
      auto [key, mesh] = std::move(ready_.front());
      ready_.pop_front();
      records_.emplace(key, add_mesh(std::move(mesh), *dma));
      added.push_back(key);
    }
    command_buffer.end_dma(std::move(dma));
  }
  // Runs after the additions, so a copy whose mesh was added above is built in the same update.
  if (!animated_requests_.empty()) {
    auto dma = command_buffer.begin_dma();
    // Requests whose mesh is not added yet wait, in order.
    std::erase_if(animated_requests_, [&](const AnimatedRequest& request) {
      const auto mesh = records_.find(request.mesh);
      if (mesh == records_.end()) return false;
      animated_.insert_or_assign(request.key, build_animated_mesh_buffers(request, mesh->second, *dma));
      return true;
    });
    command_buffer.end_dma(std::move(dma));
  }
  // The tables are updated last, so that the frees, additions and animated boxes from above are
  // all included.
  mesh_parts_.update(device, command_buffer);
  if (monolith_) monolith_mesh_parts_.update(device, command_buffer);
  mesh_aabbs_.update(device, command_buffer);
  lod_infos_.update(device, command_buffer);
  return added;
}

}  // namespace tavik_scene_runtime::world
