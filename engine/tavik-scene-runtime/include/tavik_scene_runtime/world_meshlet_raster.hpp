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
// meshes whose pages it placed and uploads what changed. A skinned mesh drawn
// from an animated copy attaches skinned instances, which get posed copies of
// the mesh's pages in the two skinned pools; each world update poses the
// copies of one pool (`cluster_skinning_jobs`, from the cluster skin buffer
// made once per mesh from its cooked skin list) and the frame binds that
// pool. Render thread only.

#include <tavik_animation/animation_system.hpp>
#include <tavik_asset_streamer/storage_queue.hpp>
#include <tavik_cluster_world/cluster_world.hpp>
#include <tavik_gpu_shared/retained_gpu_array.hpp>
#include <tavik_model_api/cluster_pages.hpp>
#include <tavik_model_api/cluster_ref.hpp>
#include <tavik_scene_runtime_api/mesh_bindings.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavik_scene_runtime/cluster_world_registry.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::world {

using ClusterDesc = std::array<std::uint32_t, 16>;

// What an attach takes of a composed mesh's skinning: the mesh has skinning
// when it has joints and weights (its classical buffers, or under meshlet
// rendering, where those are not loaded, its cluster pages' skin list); its
// runtime data carries skin data when it is drawn from an animated copy; all
// its clusters are skinned when its cluster pages carry their skin list,
// none otherwise (its skinned instances then get no posed copies).
struct MeshletSkin {
  bool skinning = false;
  std::shared_ptr<const meshlet_raster_world::MeshletSkinData> skin_data;
  std::uint32_t skinned_cluster_count = 0;
};
MeshletSkin meshlet_skin(const StreamedMesh& streamed, const MeshRuntimeData& data,
                         const tavik_model_api::ClusterPages* pages);

// A live, animated meshlet instance as cluster skinning finds it: the
// animated copy its skin data names and its mesh slot.
struct SkinnedMeshletInstance {
  std::uint32_t animated_mesh = 0;
  std::uint32_t mesh = 0;
};

// A mesh slot as cluster skinning poses its clusters: its cluster skin
// buffer, its cluster count and its first page in the main pool.
struct ClusterSkinningMesh {
  std::shared_ptr<api::Buffer> skin;
  std::uint32_t cluster_count = 0;
  std::uint32_t first_page = 0;
};

// What cluster skinning reads of the meshlet raster world and the cluster world.
class ClusterSkinningSources {
 public:
  virtual ~ClusterSkinningSources() = default;
  // None for an instance that is not live and animated.
  virtual std::optional<SkinnedMeshletInstance> skinned_instance(std::uint32_t instance) const = 0;
  // The meshlet raster world's mesh records.
  virtual std::uint32_t mesh_count() const = 0;
  // The instance's first page in skinned pool `pool`, once the cluster world made its copies.
  virtual std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint32_t pool) const = 0;
  // None until the cluster world placed the mesh's pages, and for a mesh whose clusters carry no skin.
  virtual std::optional<ClusterSkinningMesh> skinning_mesh(std::uint32_t mesh) const = 0;
};

// The skeletons of the animation composer's skinned meshes, by animated copy.
using SkeletonSamples = std::unordered_map<std::uint32_t, std::shared_ptr<tavik_animation::SkeletonSample>>;

// This frame's cluster-skinning jobs, one per instance of `instances` that is
// live and animated, has its copy in skinned pool `pool`, whose animated copy
// has a skeleton in `samples` and whose mesh is placed with skin. A mesh slot
// past the raster world's mesh records stops the program.
std::vector<tavik_animation::ClusterSkinningWork> cluster_skinning_jobs(const std::set<std::uint32_t>& instances,
                                                                        const ClusterSkinningSources& sources,
                                                                        const SkeletonSamples& samples,
                                                                        std::uint32_t pool);

class ClusterMeshletRasterWorld final : public MeshletRasterWorld, public ClusterSkinningSources {
 public:
  // `meshes` must outlive this world; `queue` is the world's "cluster pages" queue.
  ClusterMeshletRasterWorld(api::Device& device, const MeshComposer& meshes,
                            std::shared_ptr<tavik_asset_streamer::StorageQueue> queue, std::uint32_t reservation_units);

  std::optional<std::uint32_t> instance_of(NodeHandle node) const override;
  bool is_live_animated(std::uint32_t instance) const override;
  bool is_live(std::uint32_t instance) const override;
  std::optional<std::uint32_t> mesh_of(std::uint32_t instance) const override { return raster_.mesh_of(instance); }
  bool mesh_skinned(std::uint32_t mesh) const override { return raster_.mesh_skinned(mesh); }
  void release_node_instance(NodeHandle node) override;
  std::expected<void, std::string> attach_instances(std::span<const NodeHandle> nodes, const SharedMesh& mesh,
                                                    bool cut_out, bool emissive = false) override;
  void update_streamed_clusters(api::Device& device, api::CommandBuffer& command_buffer) override;
  bool roots_resident() const override { return clusters_->roots_resident(); }
  std::optional<tavik_virtualized_geometry::SingleCullInputs> frame_inputs(
      tavik_render_graph::RenderGraph& graph, tavik_render_graph::RenderGraphBuffer node_transforms,
      tavik_render_graph::RenderGraphBuffer mesh_buffer) const override;

  // ClusterSkinningSources
  std::optional<SkinnedMeshletInstance> skinned_instance(std::uint32_t instance) const override;
  std::uint32_t mesh_count() const override { return static_cast<std::uint32_t>(raster_.mesh_count()); }
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint32_t pool) const override {
    return clusters_->skinned_first_page(instance, pool);
  }
  std::optional<ClusterSkinningMesh> skinning_mesh(std::uint32_t mesh) const override;
  // What cluster skinning binds to write skinned pool `pool`; none while a
  // page table is missing or the skinned pool does not span one slice.
  std::optional<tavik_animation::ClusterSkinningBuffers> skinning_buffers(std::uint32_t pool) const;
  // The skinned pool this frame's skinning wrote, which the frame draws.
  void set_skinned_pool(std::uint32_t pool) { skinned_pool_ = pool & 1; }

  // This frame's emissive cluster work list: every finest cluster of the
  // meshes attached as emissive, for each instance of theirs whose mesh has
  // its pages placed, keyed by the mesh-database value of the mesh.
  tavik_model_api::EmissiveClusterWorkList emissive_cluster_work_list() const;
  // The seven cluster buffers the emissive-cluster resolve reads, imported
  // into `graph`, and the main pool's slice shift; none while any is missing.
  struct EmissiveClusterBindings {
    tavik_scene_runtime_api::mesh_bindings::ClusterBindings clusters;
    std::uint32_t slice_shift = 0;
  };
  std::optional<EmissiveClusterBindings> emissive_cluster_bindings(tavik_render_graph::RenderGraph& graph) const;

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
  // The frame's buffers: the seven cluster buffers in the cluster passes'
  // order, then the mesh records, group records, group children and root groups.
  std::array<const std::shared_ptr<api::Buffer>*, 11> frame_buffers() const;
  // Some attached instance is skinned (its posed copy is bounded each frame).
  bool has_skinned_instances() const;
  // Appends the mesh's groups and children after the world's and points its root group at them.
  void write_hierarchy(meshlet_raster_world::MeshletMeshHandle mesh, const PendingDescs& pending,
                       std::uint32_t first_group);

  // The finest clusters of an emissive mesh as its groups, keyed by `key`.
  void record_emissive_groups(meshlet_raster_world::MeshletMeshHandle mesh, std::uint32_t key,
                              const tavik_model_api::ClusterPages& pages);
  // The cluster skin buffer of a registered owner of cluster data whose pages carry a skin list.
  void make_skin_buffer(meshlet_raster_world::MeshletMeshHandle mesh, const StreamedMesh& streamed,
                        const tavik_model_api::ClusterPages& pages);

  api::Device& device_;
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
  std::unordered_map<meshlet_raster_world::MeshletMeshHandle, std::shared_ptr<api::Buffer>> skin_buffers_;
  // By mesh handle: the finest clusters of an emissive mesh (none for the
  // others), and the keys their groups carry.
  std::vector<std::vector<tavik_model_api::ClusterGroup>> emissive_groups_;
  std::vector<std::uint32_t> emissive_keys_;
  std::uint32_t skinned_pool_ = 0;
  std::uint64_t start_us_ = 0;
};

}  // namespace tavik_scene_runtime::world
