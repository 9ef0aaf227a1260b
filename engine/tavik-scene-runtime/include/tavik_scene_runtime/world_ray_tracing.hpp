#pragma once
// The world's classical ray-tracing neighbours: `ComposedBlases` gives every
// mesh the world composes its bottom-level structures (one per LOD) and
// releases them with the mesh; `ComposedRayTracedWorld` turns the nodes that
// show such meshes into top-level instances. Both run their GPU work in the
// world update through the update's acceleration-structure builder; without
// one they record nothing. Render thread only.

#include <tavik_collections/tracking_map.hpp>

#include <memory>
#include <string_view>

#include "tavik_scene_runtime/blas_composer.hpp"
#include "tavik_scene_runtime/ray_traced_world.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::world {

inline constexpr std::string_view kMeshComposerLogTarget = "tavik_scene_runtime::mesh_composer";

class ComposedBlases final : public BlasComposer {
 public:
  ComposedBlases(std::shared_ptr<api::Device> device, std::shared_ptr<api::Pipeline> freelist_pipeline);

  void add_mesh(const SharedMesh& mesh, std::shared_ptr<const StreamedMesh> streamed,
                std::optional<blas_composer::AnimatedMesh> animated) override;
  bool has_blas(MeshKey mesh) const override;
  std::unique_ptr<api::CommandBuffer> update(std::unique_ptr<api::CommandBuffer> command_buffer,
                                             const WorldGpuContext& gpu, WorldUpdateParams& params,
                                             const blas_composer::SkeletonStates& skeletons,
                                             std::optional<std::uint64_t> animation_start_frame) override;

  // New per-part flags for the mesh's structure, applied in the next update: a
  // structure not composed yet is composed with them; a composed one changes in
  // place, or, when compacted, by a new structure swapped in once built.
  void set_geometry_flags(const SharedMesh& mesh, std::vector<api::GeometryFlags> geometry_flags) override;

  // The mesh's structure once it is composed.
  const blas_composer::Blas* blas_of(MeshKey mesh) const;
  const blas_composer::BlasComposer& composer() const { return composer_; }

 private:
  blas_composer::BlasComposer composer_;
  tavik_collections::TrackingSecondaryMap<MeshKey, blas_composer::BlasKey> blases_;
  // Meshes to compose in the next update, with the flags their structures are built with.
  struct PendingMesh {
    SharedMesh mesh;
    std::shared_ptr<const StreamedMesh> streamed;
    std::vector<api::GeometryFlags> geometry_flags;
    std::optional<blas_composer::AnimatedMesh> animated;
  };
  std::vector<PendingMesh> pending_;
  std::vector<std::pair<SharedMesh, std::vector<api::GeometryFlags>>> pending_flags_;
};

class ComposedRayTracedWorld final : public RayTracedWorld {
 public:
  explicit ComposedRayTracedWorld(const ComposedBlases& blases);

  void attach_blas_instance(NodeHandle node, const SharedMesh* mesh) override;
  void update(const WorldGpuContext& gpu, const WorldUpdateParams& params, Hierarchy& hierarchy,
              const TransformBuffers& transforms, api::CommandBuffer& command_buffer, bool changed, bool animated,
              void* tlas_output, const std::shared_ptr<api::Buffer>& selected_lods) override;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const TlasRequest& request) const override;

  const ray_traced_world::RayTracedWorld& world() const { return world_; }

 private:
  const ComposedBlases* blases_;
  ray_traced_world::RayTracedWorld world_;
};

}  // namespace tavik_scene_runtime::world
