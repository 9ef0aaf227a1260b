#pragma once
// `ClusterWorldRegistry`: the cluster world as the meshlet raster world drives
// it. It hands each registered mesh's cooked cluster pages to the page-based
// cluster world, and once the cluster world reports a mesh's pages placed it
// gives the mesh a range of cluster descriptors ("world meshlet cluster
// descs" indices, in placement order); a mesh sharing another's cluster data
// gets that mesh's range. It keeps the GPU mesh records the cluster kernels
// read ("world meshlet cluster roots", four words per mesh handle: first
// cluster, skinned cluster count, cluster count, level count) and forwards
// skinned instances to the cluster world's skinned pools. Render thread only,
// like the cluster world it wraps; the cluster world must outlive it.

#include <tavik_cluster_world/cluster_world.hpp>
#include <tavik_gpu_shared/retained_gpu_array.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tavik_scene_runtime/meshlet_raster_world.hpp"

namespace tavik_scene_runtime::meshlet_raster_world {

// A mesh record as the cluster kernels read it.
using GpuMeshRecord = std::array<std::uint32_t, 4>;
inline constexpr GpuMeshRecord kUnplacedRecord{kNoCluster, 0, 0, 0};
// Mesh handles the record array may hold.
inline constexpr std::uint64_t kMeshRecordReservation = 1u << 20;

class ClusterWorldRegistry final : public ClusterRegistry {
 public:
  explicit ClusterWorldRegistry(tavik_cluster_world::ClusterWorld& world);

  void register_mesh(MeshletMeshHandle handle, const MeshletMeshSource& mesh,
                     std::optional<MeshletMeshHandle> shares) override;
  ClusterMeshRecord mesh_record(MeshletMeshHandle handle) const override;
  void request_skinned_pages(std::uint32_t instance, MeshletMeshHandle mesh,
                             std::uint32_t skinned_cluster_count) override;
  void release_skinned_pages(std::uint32_t instance) override;
  std::optional<std::array<std::uint32_t, 2>> skinned_page_offsets(std::uint32_t instance) const override;

  // Flushes the cluster world, places the clusters of the meshes whose pages it
  // placed (and of the meshes sharing them) and records the mesh records'
  // upload. The report is what `MeshletRasterWorld::apply_cluster_flush` takes.
  ClusterFlushReport flush(tavik_render_backend_api::Device& device,
                           tavik_render_backend_api::CommandBuffer& command_buffer,
                           tavik_asset_streamer::StorageQueue& queue,
                           const tavik_cluster_world::PagingFeedback& feedback, std::uint64_t now_us);
  // The same with the feedback the cluster world read back from the GPU's cut.
  ClusterFlushReport flush(tavik_render_backend_api::Device& device,
                           tavik_render_backend_api::CommandBuffer& command_buffer,
                           tavik_asset_streamer::StorageQueue& queue, std::uint64_t now_us);

  // The mesh whose pages and clusters `handle` uses: itself, or the mesh it shares them with.
  MeshletMeshHandle owner(MeshletMeshHandle handle) const {
    return handle < meshes_.size() ? meshes_[handle].owner : handle;
  }

  using RecordArray = tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<GpuMeshRecord>;
  const RecordArray& mesh_records() const { return records_; }
  // Cluster descriptors handed out so far: the length the descriptor array needs.
  std::uint32_t placed_cluster_count() const { return next_cluster_; }

 private:
  ClusterFlushReport report_of(const tavik_cluster_world::ClusterFlushResult& placed,
                               tavik_render_backend_api::Device& device,
                               tavik_render_backend_api::CommandBuffer& command_buffer);
  struct Mesh {
    ClusterMeshRecord record;
    std::uint32_t skinned_cluster_count = 0;
    std::uint32_t page_count = 0;
    MeshletMeshHandle owner = 0;             // the mesh whose pages and clusters this one uses
    std::vector<MeshletMeshHandle> sharers;  // meshes registered as sharing this one's data
  };

  void place(MeshletMeshHandle owner, ClusterFlushReport& report);

  tavik_cluster_world::ClusterWorld& world_;
  std::vector<Mesh> meshes_;
  std::unordered_map<std::uint32_t, MeshletMeshHandle> skinned_;  // instance -> the mesh whose pages it copies
  RecordArray records_;
  std::uint32_t next_cluster_ = 0;
};

}  // namespace tavik_scene_runtime::meshlet_raster_world
