#pragma once
// The GPU side of every mesh the world shows on the classical path: one
// record per mesh part in "Mesh Parts", the level-of-detail table in
// "Mesh LOD infos", two boxes in "Mesh AABB Buffer" and, with the monolith
// toggle on, the mesh's indices inside the shared "Monolith Index Buffer"
// with a second part table whose index offsets point into it. Meshes enter
// in `update` (at most the per-frame limit) and leave three frames after
// their release, when no frame in flight can read their ranges any more.
// Render thread only; the monolith allocator is shared with the allocations
// behind a lock, so a released allocation may come back from any thread.

#include <tavik_asset_streamer/asset_store.hpp>
#include <tavik_collections/keep_alive_queue.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_gpu_shared/freelist_buffer.hpp>
#include <tavik_model_streamer/mesh.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"

namespace tavik_scene_runtime::world {

using StreamedMesh = tavik_model_streamer::mesh::StreamedMesh;
using tavik_gpu_shared::freelist_buffer::FreelistBuffer;
using tavik_gpu_shared::freelist_buffer::FreelistRange;
using MeshStore = tavik_asset_streamer::TypedAssetStore<StreamedMesh>;

extern constinit const tavik_feature_toggles::FeatureToggle<bool> kMonolithIndexBuffer;  // 477b26163764bddd, false
// Meshes added per update; unset adds every ready one.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<tavik_feature_toggles::Usize>>
    kMeshesPerUpdateLimit;  // 0d5f35540b4e4475, unset

// Free byte ranges [start, end) of the monolith, sorted, never overlapping or touching.
struct ByteBlock {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend constexpr bool operator==(const ByteBlock&, const ByteBlock&) = default;
};

class FreeBlocks {
 public:
  // The offset of a first-fit block of `size` bytes, or none when no block is large enough.
  std::optional<std::uint64_t> take(std::uint64_t size);
  // Returns [offset, offset + size), merging with its neighbours. A range that
  // overlaps any free block is a double release and stops the program.
  void release(std::uint64_t offset, std::uint64_t size);
  // Makes [old_capacity, new_capacity) free: the tail block grows when it ends at the old capacity.
  void extend(std::uint64_t old_capacity, std::uint64_t new_capacity);
  const std::vector<ByteBlock>& blocks() const { return blocks_; }

 private:
  std::vector<ByteBlock> blocks_;
};

// The capacity after growing a full monolith of `capacity` bytes for `size` more.
std::uint64_t grown_monolith_capacity(std::uint64_t capacity, std::uint64_t size);

inline constexpr std::uint64_t kMonolithInitialBytes = 1'048'576;

class IndexBufferAllocator {
 public:
  IndexBufferAllocator(std::shared_ptr<tavik_render_backend_api::Device> device, std::uint64_t capacity_in_bytes);

  // Places `size` bytes, growing the buffer (and copying its contents on `dma`) when no block fits.
  std::uint64_t allocate(std::uint64_t size, tavik_render_backend_api::DmaCommandEncoder& dma);
  void release(std::uint64_t offset, std::uint64_t size);

  const std::shared_ptr<tavik_render_backend_api::Buffer>& buffer() const { return buffer_; }
  std::uint64_t capacity_in_bytes() const { return capacity_in_bytes_; }
  const FreeBlocks& free_blocks() const { return free_blocks_; }
  std::mutex& mutex() const { return mutex_; }

 private:
  std::shared_ptr<tavik_render_backend_api::Device> device_;
  std::shared_ptr<tavik_render_backend_api::Buffer> buffer_;
  std::uint64_t capacity_in_bytes_ = 0;
  FreeBlocks free_blocks_;
  mutable std::mutex mutex_;
};

// A mesh's byte range of the monolith; releasing it returns the range.
class IndexAllocation {
 public:
  IndexAllocation(std::shared_ptr<IndexBufferAllocator> allocator, std::uint64_t offset, std::uint64_t size)
      : allocator_(std::move(allocator)), offset_(offset), size_(size) {}
  IndexAllocation(IndexAllocation&& other) noexcept
      : allocator_(std::move(other.allocator_)), offset_(other.offset_), size_(other.size_) {}
  IndexAllocation& operator=(IndexAllocation&&) = delete;
  IndexAllocation(const IndexAllocation&) = delete;
  IndexAllocation& operator=(const IndexAllocation&) = delete;
  ~IndexAllocation();

  std::uint64_t offset() const { return offset_; }
  std::uint64_t size() const { return size_; }

 private:
  std::shared_ptr<IndexBufferAllocator> allocator_;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
};

// Where a mesh's records sit in the global arrays.
struct MeshDatabaseEntry {
  std::uint32_t first_part = 0;               // first global mesh-part index
  std::uint32_t part_count = 0;               // parts of all LODs
  std::uint32_t lod_info_offset = 0;          // word offset of the mesh's table in "Mesh LOD infos"
  std::uint32_t value = 0;                    // the first of the mesh's two boxes in "Mesh AABB Buffer"
  std::optional<std::uint64_t> index_offset;  // byte offset of its indices in the monolith
};

// The vertex buffers skinning and cloth write for one animated instance of a
// mesh, starting as copies of the mesh's own, its two boxes and the box of each
// position buffer.
struct AnimatedMeshBuffers {
  std::array<std::shared_ptr<tavik_render_backend_api::Buffer>, 2> positions;
  std::shared_ptr<tavik_render_backend_api::Buffer> normals;
  std::shared_ptr<tavik_render_backend_api::Buffer> tangents;
  FreelistRange aabbs;
};

class MeshDatabase final : public MeshPartCounts {
 public:
  // `freelist_pipeline` ("patch_freelist_buffer") patches the arrays in place; without it they are re-created.
  MeshDatabase(std::shared_ptr<tavik_render_backend_api::Device> device,
               std::shared_ptr<tavik_render_backend_api::Pipeline> freelist_pipeline);
  ~MeshDatabase() override;

  // A key for a loaded mesh; its entry exists from the update that adds it on.
  std::uint32_t request(std::shared_ptr<const StreamedMesh> mesh);
  // Listens to the streamed-in events of `store`, the streaming system's
  // meshes; a second call for the same store changes nothing.
  void stream_from(MeshStore& store);
  // A key for the mesh `asset` of `store`: ready now when its data is in,
  // otherwise waiting for its streamed-in event, which the next update after
  // it takes in. Requests of one mesh are served in request order.
  std::uint32_t request_mesh(const tavik_asset_streamer::AssetKey& asset, MeshStore& store);
  // The entry leaves three frames after this; a mesh not yet added never enters.
  void release(std::uint32_t key);
  // Buffers for an animated instance of the mesh `key`, made in the first
  // update in which the mesh is present; they leave three frames after their release.
  std::uint32_t request_animated_mesh_buffers(std::uint32_t key, std::string name);
  void release_animated_mesh_buffers(std::uint32_t animated_key);
  // Nothing until the request has been served.
  const AnimatedMeshBuffers* mesh_buffers(std::uint32_t animated_key) const;

  const MeshDatabaseEntry* get(std::uint32_t key) const;
  const StreamedMesh* streamed_mesh(std::uint32_t key) const;
  std::shared_ptr<const StreamedMesh> shared_streamed_mesh(std::uint32_t key) const;
  const std::vector<std::uint64_t>* part_primitive_counts(std::uint64_t key) const override;

  // Retires released meshes, adds ready ones and makes the GPU arrays current;
  // returns the keys added now. `frame_index` never decreases between calls.
  std::vector<std::uint32_t> update(tavik_render_backend_api::Device& device,
                                    tavik_render_backend_api::CommandBuffer& command_buffer, std::uint64_t frame_index);

  // Null until an update has placed at least one mesh.
  const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_parts_buffer() const { return mesh_parts_.buffer(); }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& monolith_mesh_parts_buffer() const {
    return monolith_mesh_parts_.buffer();
  }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& lod_infos_buffer() const { return lod_infos_.buffer(); }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_aabb_buffer() const { return mesh_aabbs_.buffer(); }
  // The CPU copies of the arrays.
  const FreelistBuffer<std::array<std::uint32_t, 3>>& mesh_parts() const { return mesh_parts_; }
  const FreelistBuffer<std::array<std::uint32_t, 3>>& monolith_mesh_parts() const { return monolith_mesh_parts_; }
  const FreelistBuffer<std::uint32_t>& lod_infos() const { return lod_infos_; }
  const FreelistBuffer<std::array<float, 6>>& mesh_aabbs() const { return mesh_aabbs_; }
  // Null unless the monolith toggle was on at creation.
  const std::shared_ptr<IndexBufferAllocator>& monolith() const { return monolith_; }
  std::size_t ready_count() const { return ready_.size(); }
  // Requests whose mesh data has not arrived yet.
  std::size_t pending_count() const;

 private:
  struct Record {
    MeshDatabaseEntry entry;
    std::shared_ptr<const StreamedMesh> mesh;
    FreelistRange parts;
    FreelistRange lod_infos;
    FreelistRange aabbs;
    std::optional<IndexAllocation> indices;
  };
  struct AnimatedRequest {
    std::string name;
    std::uint32_t mesh = 0;
    std::uint32_t key = 0;
  };
  Record add_mesh(std::shared_ptr<const StreamedMesh> mesh, tavik_render_backend_api::DmaCommandEncoder& dma);
  AnimatedMeshBuffers build_animated_mesh_buffers(const AnimatedRequest& request, const Record& mesh,
                                                  tavik_render_backend_api::DmaCommandEncoder& dma);
  void free_ranges(const Record& record);

  std::shared_ptr<tavik_render_backend_api::Device> device_;
  std::uint32_t next_key_ = 0;
  std::unordered_map<std::uint32_t, Record> records_;
  std::deque<std::pair<std::uint32_t, std::shared_ptr<const StreamedMesh>>> ready_;
  MeshStore* store_ = nullptr;
  std::optional<tavik_foundation::Receiver<tavik_asset_streamer::StoreEvent>> streamed_in_;
  std::unordered_map<tavik_asset_streamer::AssetKey, std::vector<std::uint32_t>, tavik_asset_streamer::AssetKeyHash>
      pending_;
  std::vector<std::uint32_t> released_;
  FreelistBuffer<std::array<std::uint32_t, 3>> mesh_parts_;
  FreelistBuffer<std::array<std::uint32_t, 3>> monolith_mesh_parts_;
  FreelistBuffer<std::uint32_t> lod_infos_;
  tavik_collections::KeepAliveQueue<Record> retired_{3};
  std::uint32_t next_animated_key_ = 0;
  std::unordered_map<std::uint32_t, AnimatedMeshBuffers> animated_;
  std::deque<AnimatedRequest> animated_requests_;
  std::vector<std::uint32_t> released_animated_;
  tavik_collections::KeepAliveQueue<AnimatedMeshBuffers> retired_animated_{3};
  FreelistBuffer<std::array<float, 6>> mesh_aabbs_;
  std::shared_ptr<IndexBufferAllocator> monolith_;
};

}  // namespace tavik_scene_runtime::world
