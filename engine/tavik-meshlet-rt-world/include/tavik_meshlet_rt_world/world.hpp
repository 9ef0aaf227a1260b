#pragma once
// `MeshletRaytracedWorld`: the ray-tracing view of a world's meshlet (cluster)
// geometry. Every placed instance of a mesh whose CLASes the composer has
// published becomes one TLAS instance (or one instance of a partitioned TLAS
// where the device has them), traced through cluster BLASes: shared static
// ones per mesh and tier list, and one per skinned instance each frame.
//
// The world update calls, once per frame and in this order: the tier demand
// (`collect_tier_demand`, handed to the composer), `patch_published_clas`,
// `update_skinned_instances` and `update_tlas`; renderers bind `tlas()`. GPU
// objects the world replaces stay alive for five frames. Render thread only;
// dropping the world releases everything at once.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavik_acceleration_structures/acceleration_structure_builder.hpp"
#include "tavik_clas_composer/skinned_batch.hpp"
#include "tavik_clas_composer/skinned_batch_recording.hpp"
#include "tavik_meshlet_rt_world/assembly.hpp"
#include "tavik_meshlet_rt_world/cluster_blas_batch_state.hpp"
#include "tavik_meshlet_rt_world/instance_tier.hpp"
#include "tavik_meshlet_rt_world/instance_upload.hpp"
#include "tavik_meshlet_rt_world/instances.hpp"
#include "tavik_meshlet_rt_world/ptlas_update.hpp"
#include "tavik_meshlet_rt_world/skinned_refresh.hpp"
#include "tavik_meshlet_rt_world/staging.hpp"
#include "tavik_meshlet_rt_world/tier_demand.hpp"
#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_meshlet_rt_world {

namespace api = tavik_render_backend_api;

// Frames a replaced GPU object stays alive: frames in flight may still read it.
inline constexpr std::uint64_t kRetireFrames = 5;

// Retired GPU objects in the order they were replaced.
class DeferredReleases {
 public:
  void push(std::uint64_t frame, std::shared_ptr<const void> object);
  // Drops the entries at least kRetireFrames old, from the front; the first
  // younger entry stops the scan.
  void release_retired(std::uint64_t frame_index);
  std::size_t size() const { return entries_.size(); }
  bool holds(const void* object) const;

 private:
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const void>>> entries_;
};

// A GPU buffer with the element capacity it was created for.
struct TierBuffer {
  std::shared_ptr<api::Buffer> buffer;
  std::uint32_t capacity = 0;
};

// The LOD tier buffers the instance patch fills and reads, with their
// capacities. World bounds, range records and range list share one capacity
// and are replaced together.
struct LodTierBuffers {
  TierBuffer tier_state;                       // u32 per TLAS instance, 0x7FFFFFFF: no tier yet
  TierBuffer offscreen_state;                  // u32 per TLAS instance
  TierBuffer world_bounds;                     // 16 bytes per TLAS instance
  std::shared_ptr<api::Buffer> range_records;  // 64 bytes per range of 256 instances
  std::shared_ptr<api::Buffer> range_list;     // u32 per range
  TierBuffer tier_demand;                      // u32 per static cluster-BLAS slot
};

// Read-backs of a tier buffer, one slot per frame modulo 3.
struct TierReadbackRing {
  std::array<std::shared_ptr<api::Buffer>, kTierReadbackSlots> slots;
  std::optional<std::size_t> last_written;
};

// The classic TLAS and what it was built from.
struct TlasBuildState {
  std::vector<std::uint32_t> instances;  // the assembled instance indices at the build
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas;
  std::shared_ptr<api::Buffer> scratch;
  std::uint64_t structure_size = 0;
  std::uint64_t assembled_version = 0;
  std::size_t static_count = 0;
};

// One skinned CLAS batch state and its GPU resources; the world keeps one per
// parity of the frame counter, so last frame's batch, which the GPU may still
// read, is never rewritten.
struct SkinnedClasBatch {
  tavik_clas_composer::SkinnedClasBatchState state;
  tavik_clas_composer::SkinnedBatchResources resources;
};

// One built skinned request: its CLAS addresses are `count` 8-byte entries of
// `buffer` from entry `first`. A null buffer: not built.
struct SkinnedClasOutput {
  std::uint64_t instance = 0;
  std::shared_ptr<api::Buffer> buffer;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The composer's skinned CLAS build, given the batch of this frame's parity;
// objects it replaces go to `retired`.
class SkinnedClasBuilder {
 public:
  virtual ~SkinnedClasBuilder() = default;
  virtual std::vector<SkinnedClasOutput> build_skinned_clas(std::span<const SkinnedClasRequest> requests,
                                                            SkinnedClasBatch& batch,
                                                            std::vector<tavik_clas_composer::DeferredRelease>& retired,
                                                            std::uint64_t frame_index) = 0;
};

// What `update_tlas` works with, borrowed for the call.
struct TlasUpdateContext {
  api::Device& device;
  api::CommandBuffer& command_buffer;
  const tavik_shader_database::ShaderPipelineSource& shaders;
  const tavik_acceleration_structures::AccelerationStructureBuilder& builder;
  const StagingComposer& composer;
  // The hierarchy's GPU transforms, read by the instance patch.
  std::shared_ptr<api::Buffer> transforms;
  std::optional<TlasLodView> view;
};

class MeshletRaytracedWorld {
 public:
  MeshletRaytracedWorld();
  ~MeshletRaytracedWorld();
  MeshletRaytracedWorld(const MeshletRaytracedWorld&) = delete;
  MeshletRaytracedWorld& operator=(const MeshletRaytracedWorld&) = delete;

  // Instances, by the caller's instance index (adding at a live index removes
  // the old instance first).
  void add_instances(std::span<const InstanceEntry> entries, std::uint32_t mesh, MeshletInstanceState state,
                     InstanceComposer& composer);
  void remove_instance(std::uint32_t instance);

  // The per-mesh tier demand of the newest completed tier-demand read-back,
  // for the composer's `build_pending`: 0xFFFFFFFF where nothing was demanded.
  std::vector<std::uint32_t> collect_tier_demand() const;
  void patch_published_clas(InstanceComposer& composer);
  // `overrides`: posed world spheres by instance index. Returns whether any
  // skinned instance was refreshed.
  bool update_skinned_instances(const SkinnedRefreshQueries& queries, SkinnedClasBuilder& builder,
                                const std::optional<TlasLodView>& view, std::span<const WorldSphere> overrides,
                                std::uint64_t frame_counter);
  void update_tlas(const TlasUpdateContext& context);

  // The TLAS renderers bind: the empty TLAS while no instance exists (none on
  // the partitioned path), none before the first update.
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas() const { return tlas_; }

  // State, for diagnostics and tests.
  std::uint64_t frame_index() const { return book_.frame_index; }
  const MeshletInstanceBook& book() const { return book_; }
  const AssembledInstances& assembled() const { return assembled_; }
  const LodTierBuffers& tier_buffers() const { return tier_buffers_; }
  const TierReadbackRing& tier_state_readbacks() const { return tier_state_ring_; }
  const TierReadbackRing& tier_demand_readbacks() const { return tier_demand_ring_; }
  const std::optional<TlasBuildState>& tlas_state() const { return tlas_state_; }
  const std::array<SkinnedClasBatch, 2>& skinned_clas_batches() const { return skinned_clas_batches_; }
  const DeferredReleases& deferred_releases() const { return deferred_releases_; }
  std::uint64_t static_batches_built() const { return static_batches_built_; }
  const ClusterBlasBatch& static_batch() const { return static_batch_; }
  const ClusterBlasBatch& skinned_batch() const { return skinned_batch_; }
  // Queues `object` for release kRetireFrames after the current frame.
  void retire(std::shared_ptr<const void> object);

 private:
  void publish_empty(const TlasUpdateContext& context, bool partitioned);
  void ensure_tier_state(api::Device& device, std::uint64_t instance_count);
  void build_cblas_batch(api::Device& device, api::CommandBuffer& command_buffer, const SkinnedBatchSources& skinned);
  void copy_to_readback(api::Device& device, api::CommandBuffer& command_buffer, TierReadbackRing& ring,
                        const std::shared_ptr<api::Buffer>& source, const char* name);
  void build_or_refit_tlas(const TlasUpdateContext& context, const std::shared_ptr<api::Buffer>& instances,
                           std::uint32_t instance_count);
  void publish(std::shared_ptr<api::TopLevelAccelerationStructure> tlas);
  void release_removed_input(std::uint32_t instance);

  MeshletInstanceBook book_;
  // Keeps the skinned instances' CLAS address buffers alive while their
  // cluster-BLAS inputs point into them; indexed like the instances.
  std::vector<std::shared_ptr<api::Buffer>> skinned_input_buffers_;
  DeferredReleases deferred_releases_;
  AssembledInstances assembled_;
  InstanceCap cap_;
  std::optional<TlasBuildState> tlas_state_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::TopLevelAccelerationStructure> empty_tlas_;
  LodTierBuffers tier_buffers_;
  TierReadbackRing tier_state_ring_;
  TierReadbackRing tier_demand_ring_;
  std::array<SkinnedClasBatch, 2> skinned_clas_batches_;
  std::uint64_t static_batches_built_ = 0;
  ClusterBlasBatch static_batch_{"static"};
  ClusterBlasBatch skinned_batch_{"skinned"};
  InstanceUpload upload_;
  PartitionedTlas ptlas_;
  bool lod_tiers_enabled_ = false;
};

}  // namespace tavik_meshlet_rt_world
