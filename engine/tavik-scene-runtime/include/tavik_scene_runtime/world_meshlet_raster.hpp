#pragma once
// The meshlet raster world the world creates while meshlet rendering is on:
// the cluster world (its page pools and residency), the registry over it and
// the raster bookkeeping of `meshlet_raster_world`, with the cluster
// descriptors of every placed mesh ("world meshlet cluster descs", 16 words a
// cluster, its page rebased on the mesh's first virtual page) and the cooked
// cluster tree of each (its groups and their children appended to the
// world's, the finer-group word and root group rebased on the mesh's first
// group). A mesh is
// attached from its streamed mesh: the cluster metadata counts its clusters,
// and the layout of its bulk pages, read when the mesh loaded, says where
// its packed pages lie and what its descriptors hold; a mesh whose bulk pages
// were refused is logged once by name and stays invisible to meshlet
// rendering. The streaming update flushes the cluster world, places the
// meshes whose pages it placed and uploads what changed. Render thread only.

#include <tavik_asset_streamer/storage_queue.hpp>
#include <tavik_cluster_world/cluster_world.hpp>
#include <tavik_gpu_shared/retained_gpu_array.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavik_scene_runtime/cluster_world_registry.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::world {

using ClusterDesc = std::array<std::uint32_t, 16>;

class ClusterMeshletRasterWorld final : public MeshletRasterWorld {
 public:
  // `meshes` must outlive this world; `queue` is the world's "cluster pages" queue.
  ClusterMeshletRasterWorld(api::Device& device, const MeshComposer& meshes,
                            std::shared_ptr<tavik_asset_streamer::StorageQueue> queue, std::uint32_t reservation_units);

  std::optional<std::uint32_t> instance_of(NodeHandle node) const override;
  bool is_live_animated(std::uint32_t instance) const override;
  bool is_live(std::uint32_t instance) const override;
  std::optional<std::uint32_t> mesh_of(std::uint32_t instance) const override { return raster_.mesh_of(instance); }
  void release_node_instance(NodeHandle node) override;
  std::expected<void, std::string> attach_instances(std::span<const NodeHandle> nodes, const SharedMesh& mesh,
                                                    bool cut_out) override;
  void update_streamed_clusters(api::Device& device, api::CommandBuffer& command_buffer) override;
  bool roots_resident() const override { return clusters_->roots_resident(); }
  std::optional<tavik_virtualized_geometry::SingleCullInputs> frame_inputs(
      tavik_render_graph::RenderGraph& graph, tavik_render_graph::RenderGraphBuffer node_transforms,
      tavik_render_graph::RenderGraphBuffer mesh_buffer) const override;

  const tavik_cluster_world::ClusterWorld& cluster_world() const { return *clusters_; }
  const meshlet_raster_world::MeshletRasterWorld& raster() const { return raster_; }
  const meshlet_raster_world::ClusterWorldRegistry& registry() const { return *registry_; }
  using DescArray = tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<ClusterDesc>;
  const DescArray& cluster_descs() const { return descs_; }
  using GroupArray = tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::array<std::uint32_t, 4>>;
  using WordArray = tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::uint32_t>;
  // The cluster hierarchy level-of-detail selection descends: group 0 is
  // empty and is the root of every mesh without a placed hierarchy; a
  // placed mesh's children are cluster indices within the mesh.
  const GroupArray& group_records() const { return groups_; }
  const WordArray& group_children() const { return children_; }
  const WordArray& root_groups() const { return root_groups_; }

 private:
  // What a registered mesh's placement writes into the descriptor array.
  // The mesh's cluster tree as cooked: groups, children and the finer-group
  // word of each descriptor count from the mesh's own first.
  struct PendingDescs {
    std::vector<std::uint32_t> descs;  // page counted from the mesh's first page
    std::vector<std::uint32_t> child_offsets;
    std::vector<std::uint32_t> children;
    std::uint32_t root_group = 0;
  };
  static constexpr std::size_t kFinerGroupWord = 10;
  static constexpr std::uint32_t kNoFinerGroup = 0xFFFFFFFF;  // the finest level

  void write_descs(meshlet_raster_world::MeshletMeshHandle mesh);
  // Appends the mesh's groups and children after the world's and points its root group at them.
  void write_hierarchy(meshlet_raster_world::MeshletMeshHandle mesh, const PendingDescs& pending,
                       std::uint32_t first_group);

  const MeshComposer& meshes_;
  std::shared_ptr<tavik_asset_streamer::StorageQueue> queue_;
  std::unique_ptr<tavik_cluster_world::ClusterWorld> clusters_;
  std::unique_ptr<meshlet_raster_world::ClusterWorldRegistry> registry_;
  meshlet_raster_world::MeshletRasterWorld raster_;
  DescArray descs_;
  GroupArray groups_;
  WordArray children_;
  WordArray root_groups_;
  std::unordered_map<meshlet_raster_world::MeshletMeshHandle, PendingDescs> pending_;
  std::unordered_set<std::string> refused_names_;
  std::uint64_t start_us_ = 0;
};

}  // namespace tavik_scene_runtime::world
