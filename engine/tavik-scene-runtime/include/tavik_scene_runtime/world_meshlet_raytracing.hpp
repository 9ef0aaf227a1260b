#pragma once
// Ray tracing of the meshlet (cluster) geometry, as the world drives it while
// meshlet rendering is on.
//
// `MeshletClas` holds the world's CLAS composer over the cluster world: every
// meshlet mesh the raster world places is registered with the tier plan of
// its cooked clusters, and each frame `build_pending` admits the meshes whose
// pages are resident. On a device with cluster acceleration structures the
// batches are recorded and published; on one without (lavapipe) the composer
// plans them and publishes nothing.
//
// `ClusterMeshletRaytracedWorld` is the world's meshlet ray-traced world over
// `tavik_meshlet_rt_world::MeshletRaytracedWorld`; the world creates it only on
// a device with cluster acceleration structures. Its frame step runs, after
// the composer's `build_pending`, `patch_published_clas`, the frame's
// `TlasLodView` from the camera, `update_skinned_instances` and `update_tlas`.
// Skinned instances get their CLASes each frame from the composer's skinned
// CLAS batch over the frame's skinned pool. Render thread only.

#include <tavik_clas_composer/composer.hpp>
#include <tavik_clas_composer/skinned_batch_recording.hpp>
#include <tavik_clas_composer/static_batch_recording.hpp>
#include <tavik_cluster_world/cluster_world.hpp>
#include <tavik_meshlet_rt_world/world.hpp>
#include <tavik_model_api/cluster_pages.hpp>
#include <tavik_model_streamer/mesh.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::world {

// The CLAS plan of a cooked mesh. A static mesh's plan cuts its cooked
// level-of-detail tree (`cooked_tier_plan`) into tiers. A skinned mesh, or
// one whose clusters give no usable error range, is planned without tiers
// and built whole: its finest clusters (those no group refines), each with
// its build counts and its data's offset in its page, with the sphere around
// `box` (minimum x, y, z, maximum x, y, z) as its bounds; its instances are
// traced at full detail. `skinned`: the mesh has skinned instances, whose
// CLASes the composer's skinned batch builds each frame. `name` is for the
// debug messages.
std::shared_ptr<const tavik_clas_composer::ClasTierPlan> cooked_clas_plan(const tavik_model_api::ClusterPages& pages,
                                                                          const std::array<float, 6>& box,
                                                                          bool skinned = false,
                                                                          std::string_view name = "cooked mesh");

// The cooked mesh's cluster opacity micromaps as the CLAS composer builds
// them: the cook keeps one 32-bit index list for the whole mesh, so every
// cluster's indices start at its first. Null for a mesh without them.
std::shared_ptr<const tavik_clas_composer::ClusterMicromaps> cooked_cluster_micromaps(
    const std::optional<tavik_model_streamer::mesh::OpacityMicromap>& micromaps);

// The tier plan of every cooked cluster, in descriptor order: each with the
// sphere, error and level of its descriptor and, as children, the clusters
// of the finer group that replaces it; the root group's clusters as roots.
tavik_clas_composer::ClasTierPlan cooked_tier_plan(const tavik_model_api::ClusterPages& pages, std::string_view name);

// The locators of the finest clusters, in the order of an untiered
// `cooked_clas_plan`, as the cluster world's "meshlet cluster refs" buffer
// holds them for the skinned CLAS batch (references relative to the mesh).
std::vector<tavik_cluster_world::ClusterLocator> cooked_cluster_locators(const tavik_model_api::ClusterPages& pages);

// What the skinned CLAS build binds and reads of one skinned pool and the main pool.
struct SkinnedClusterPools {
  tavik_clas_composer::SkinnedBatchPools bindings;
  tavik_clas_composer::SkinnedPoolView skinned;
  tavik_clas_composer::SkinnedPoolView main;
};

// What the meshlet path's ray tracing reads of the cluster world: the
// composer's residency queries, the main pool's bindings for the static
// batches, a mesh's cluster references and the skinned pools.
class MeshletClusterSource : public tavik_clas_composer::ClusterResidency {
 public:
  virtual tavik_clas_composer::StaticBatchPool static_pool() const = 0;
  virtual std::optional<tavik_cluster_world::MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const = 0;
  virtual std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t frame) const = 0;
  // Skinned pool `index` (0 or 1) with the main pool; none while a page table
  // is missing or the skinned pool does not span exactly one slice.
  virtual std::optional<SkinnedClusterPools> skinned_pools(std::size_t index) const = 0;
};

// The cluster world as the meshlet path's ray tracing reads it.
class ClusterWorldResidency final : public MeshletClusterSource {
 public:
  explicit ClusterWorldResidency(const tavik_cluster_world::ClusterWorld& clusters) : clusters_(&clusters) {}
  std::optional<std::uint32_t> first_page(std::uint32_t mesh) const override;
  bool mesh_pages_resident(std::uint32_t mesh) const override;
  bool pages_resident(std::span<const std::uint32_t> pages) const override;
  tavik_clas_composer::StaticBatchPool static_pool() const override;
  std::optional<tavik_cluster_world::MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const override {
    return clusters_->mesh_cluster_refs(mesh);
  }
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t frame) const override {
    return clusters_->skinned_first_page(instance, frame);
  }
  std::optional<SkinnedClusterPools> skinned_pools(std::size_t index) const override;

 private:
  const tavik_cluster_world::ClusterWorld* clusters_;
};

class MeshletClas {
 public:
  // `clusters`: none without a cluster world, and then nothing is built.
  MeshletClas(const tavik_clas_composer::ClusterResidency& residency, const MeshletClusterSource* clusters)
      : residency_(&residency), clusters_(clusters) {}

  // Idempotent, like the composer's registration. `category`: the streamed
  // mesh's instance-mask category.
  void register_mesh(std::uint32_t mesh, std::shared_ptr<const tavik_clas_composer::ClasTierPlan> plan,
                     std::string name, std::uint32_t category = 0);
  // What records this frame's batches: the GPU recorder on a device with
  // cluster acceleration structures and a cluster world, else none (logged
  // once), and the composer then plans without publishing.
  std::unique_ptr<tavik_clas_composer::ClasBatchBuilder> frame_builder(
      api::Device& device, api::CommandBuffer& command_buffer,
      const tavik_shader_database::ShaderPipelineSource& shaders);
  // The composer's frame step; `demand`: the meshlet ray-traced world's tier
  // demand (empty without one).
  void build_pending(std::span<const std::uint32_t> demand, tavik_clas_composer::ClasBatchBuilder* builder);

  tavik_clas_composer::MeshletClasComposer& composer() { return composer_; }
  const tavik_clas_composer::MeshletClasComposer& composer() const { return composer_; }
  const MeshletClusterSource* clusters() const { return clusters_; }
  bool registered(std::uint32_t mesh) const { return mesh < registered_.size() && registered_[mesh]; }
  // The registered plan's bounds; all zero for a mesh never registered.
  tavik_clas_composer::Sphere bounds(std::uint32_t mesh) const;
  // The registered mesh's category; none for a mesh never registered.
  std::optional<std::uint32_t> category(std::uint32_t mesh) const;
  // Frames whose step had no way to record batches.
  std::uint64_t frames_without_builds() const { return frames_without_builds_; }

 private:
  tavik_clas_composer::MeshletClasComposer composer_;
  const tavik_clas_composer::ClusterResidency* residency_;
  const MeshletClusterSource* clusters_;
  std::vector<tavik_clas_composer::Sphere> bounds_;
  std::vector<std::uint32_t> categories_;
  std::vector<bool> registered_;
  std::uint64_t frames_without_builds_ = 0;
};

class ClusterMeshletRaytracedWorld final : public MeshletRaytracedWorld {
 public:
  void add_instances(std::span<const MeshletRaytracedInstance> instances, std::uint32_t mesh, bool skinned,
                     MeshletClas& clas) override;
  void remove_instance(std::uint32_t instance) override;
  std::vector<std::uint32_t> tier_demand() override;
  void update(const MeshletRaytracingFrame& frame, MeshletClas& clas) override;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas() const override { return world_.tlas(); }

  const tavik_meshlet_rt_world::MeshletRaytracedWorld& world() const { return world_; }

 private:
  tavik_meshlet_rt_world::MeshletRaytracedWorld world_;
};

// Placed meshlet instances of one mesh handle as the meshlet ray-traced world
// takes them: static and skinned apart, and whether the mesh is skinned (its
// CLAS plan is the skinned one), which any skinned placement of the mesh
// decides, earlier ones included.
struct MeshletRaytracedJoin {
  std::uint32_t mesh = 0;
  bool skinned_mesh = false;
  std::vector<MeshletRaytracedInstance> still;
  std::vector<MeshletRaytracedInstance> skinned;
};

// The live meshlet instances of `nodes`, grouped by mesh handle in ascending
// order: instances of one mesh share its handle, except where the raster
// world shares another mesh's cluster data.
std::vector<MeshletRaytracedJoin> join_meshlet_raytraced_instances(std::span<const NodeHandle> nodes,
                                                                   const MeshletRasterWorld& raster);

// The meshlet path's ray-tracing steps of one world update, in their order:
// the tier demand of `traced`, the composer's `build_pending` with `builder`,
// then `traced`'s own steps. Without a meshlet ray-traced world only the
// composer plans.
void step_meshlet_raytracing(MeshletClas& clas, MeshletRaytracedWorld* traced, const MeshletRaytracingFrame& frame,
                             tavik_clas_composer::ClasBatchBuilder* builder);

// The frame's view from a camera's view-projection matrix (column-major), its
// position and its LOD scale.
tavik_meshlet_rt_world::TlasLodView tlas_lod_view(const std::array<float, 16>& view_projection,
                                                  const std::array<float, 3>& camera_position, float lod_scale);

}  // namespace tavik_scene_runtime::world
