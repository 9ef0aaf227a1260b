#pragma once
// `MeshletClasComposer`: owns the cluster acceleration structures (CLAS) of the
// meshlet meshes that the meshlet ray-traced world traces. It keeps one tier
// plan per registered mesh, admits queued meshes whose pages are resident into
// one static batch per frame (at most 4096 clusters beyond its first mesh),
// installs each built batch one frame later, follows tier demand and the memory
// budget, and gathers each mesh's per-tier references into the shared arena.
//
// Render thread only. The GPU side goes through a `ClasBatchBuilder`; a device
// without cluster acceleration structures passes none, and the composer then
// plans its batches but publishes nothing.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavik_clas_composer/residency.hpp"
#include "tavik_clas_composer/skinned_batch.hpp"
#include "tavik_clas_composer/static_batch.hpp"
#include "tavik_clas_composer/tier_management.hpp"
#include "tavik_clas_composer/tier_plan.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_clas_composer {

namespace api = tavik_render_backend_api;

inline constexpr std::uint32_t kNoDemand = 0xFFFFFFFF;
inline constexpr std::uint64_t kCheckPeriodFrames = 30;

// What a recorded static batch leaves its meshes: the slab their CLASes
// live in and the buffer of their addresses, one per destination slot.
struct ClasBatchBuffers {
  std::uint64_t slab_bytes = 0;
  std::shared_ptr<api::Buffer> storage;
  std::shared_ptr<api::Buffer> dst_addresses;
  // A read-back copy of `dst_addresses`, from which the composer measures
  // the built CLASes once the GPU is done with them; null without a GPU.
  std::shared_ptr<api::Buffer> addresses_readback;
};

// One mesh's tier-reference gather: reference base + i of `refs` receives
// the CLAS address in destination slot first_slot + slots[i].
struct ClasRefGather {
  std::string_view name;  // the mesh's, for the slot list's buffer name
  std::span<const std::uint32_t> slots;
  std::shared_ptr<api::Buffer> dst_addresses;
  std::uint32_t first_slot = 0;
  std::shared_ptr<api::Buffer> refs;
  std::uint32_t base = 0;
};

// A mesh's opacity micromaps in one frame's batch: its micromap array, built
// from the plan's data before the batch, and the byte offsets of the built
// clusters' first micromap indices. The mesh's state holds it for as long as
// its CLASes reference the array.
struct ClasMicromapBinding {
  std::uint32_t mesh = 0;
  std::shared_ptr<api::OpacityMicromapArray> array;
  std::shared_ptr<api::Buffer> array_buffer;  // "Meshlet OMM array[{}]"
  std::shared_ptr<api::OpacityMicromapBuildInfo> build_info;
  std::uint64_t scratch_bytes = 0;
  std::shared_ptr<api::Buffer> index_offsets;      // "Meshlet OMM index offsets[{}]"
  std::shared_ptr<const ClusterMicromaps> source;  // the plan's streamed buffers
  std::shared_ptr<api::Buffer> page_handles;       // the main pool's "page_data handles"
  std::shared_ptr<api::Buffer> scratch;            // the frame's micromap build scratch, once built
};

// The composer's GPU side for one frame: records the build of a planned
// batch and reports its slab size. Only `build` is required; a builder
// without buffers (the default of the rest) plans and publishes without GPU
// objects, and its tier references are laid out but not gathered.
class ClasBatchBuilder {
 public:
  virtual ~ClasBatchBuilder() = default;
  virtual std::uint64_t build(const StaticBatchPlan& plan) = 0;
  virtual ClasBatchBuffers record(const StaticBatchPlan& plan) {
    ClasBatchBuffers buffers;
    buffers.slab_bytes = build(plan);
    return buffers;
  }
  // GPU-only storage buffers, null without a device.
  virtual std::shared_ptr<api::Buffer> create_storage_buffer(std::string_view, std::uint64_t) { return nullptr; }
  virtual std::shared_ptr<api::Buffer> upload_storage_buffer(std::string_view, std::span<const std::byte>) {
    return nullptr;
  }
  virtual void gather_tier_refs(const ClasRefGather&) {}
  // A mesh's micromap array, created but not built, with `index_byte_offsets`
  // uploaded; none on a device without opacity micromaps.
  virtual std::optional<ClasMicromapBinding> create_micromaps(std::string_view /*name*/,
                                                              const std::shared_ptr<const ClusterMicromaps>&,
                                                              std::span<const std::uint32_t> /*index_byte_offsets*/) {
    return std::nullopt;
  }
  // Builds the frame's micromap arrays (at least one) with one scratch
  // buffer, which each binding then holds.
  virtual void build_micromaps(std::span<ClasMicromapBinding>) {}
};

struct ClasMeshState {
  std::uint64_t batch_id = 0;
  std::uint32_t built_tier = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t first_slot = 0;
  bool holds_dst_addresses = true;                       // until its tier references are gathered
  std::shared_ptr<api::Buffer> storage;                  // the batch's slab
  std::shared_ptr<api::Buffer> dst_addresses;            // null once gathered, or without a GPU
  std::shared_ptr<const ClasMicromapBinding> micromaps;  // those the CLASes were built with
};

struct TierRefs {
  std::vector<TierRange> tier_table;
  std::vector<std::vector<std::uint32_t>> levels;
  std::vector<std::uint32_t> slots;  // what the gather kernel reads, in order
  std::uint32_t base = 0;
  bool in_arena = false;
  std::uint32_t length = 0;
  std::int32_t finest_exponent = 0;
  Sphere root_sphere;
  std::shared_ptr<api::Buffer> buffer;  // the arena's or the mesh's own; null without a GPU
};

// Where the CLAS addresses of a mesh can be read.
struct ClasAddressRange {
  enum class Source : std::uint8_t { TierRefs, BatchDstAddresses };
  Source source = Source::BatchDstAddresses;
  std::uint64_t batch_id = 0;  // for BatchDstAddresses
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::shared_ptr<api::Buffer> buffer;  // null without a GPU
  bool operator==(const ClasAddressRange&) const = default;
};

// A skinned mesh's tiers as the skinned CLAS batch reads them: per tier its
// cut and the buffer "SkinnedCLAS-tier-refs[{}]" holding one cluster locator
// (skinned_fill.hpp) per cluster of the cut, pages counted from the mesh's
// first page, ids the clusters' global references.
struct SkinnedTierRefs {
  struct Tier {
    std::vector<std::uint32_t> cut;
    std::shared_ptr<api::Buffer> buffer;
  };
  std::vector<Tier> tiers;
  std::int32_t finest_exponent = 0;
  Sphere root_sphere;
};

struct ClasMemoryStats {
  std::uint64_t slab_bytes = 0;
  std::uint64_t budget_bytes = 0;
  std::uint64_t slabs = 0;
  std::uint32_t tier_bias = 0;
};

class MeshletClasComposer final : public SkinnedMeshSource {
 public:
  // Idempotent: a mesh with a state or a queued build is left as it is.
  void register_mesh(std::uint32_t mesh, std::shared_ptr<const ClasTierPlan> plan, std::string name);

  // The per-frame step. `builder` is null on devices without cluster
  // acceleration structures. Returns the frame's batch plan (possibly empty).
  StaticBatchPlan build_pending(const ClusterResidency& residency, std::span<const std::uint32_t> demand,
                                ClasBatchBuilder* builder);

  std::optional<ClasAddressRange> clas_address_range(std::uint32_t mesh) const;
  ClasMemoryStats memory_stats() const;

  // Drained by the meshlet ray-traced world.
  std::vector<std::uint64_t> take_published_meshes();
  std::vector<std::uint64_t> take_tier_refs_changed();

  const ClasMeshState* state(std::uint32_t mesh) const;
  const TierRefs* tier_refs(std::uint32_t mesh) const;
  // Of a skinned mesh admitted with a GPU; null otherwise.
  const SkinnedTierRefs* skinned_tier_refs(std::uint32_t mesh) const;
  // What the skinned CLAS batch reads of a skinned mesh: null until the mesh
  // has a published state.
  const SkinnedMeshEntry* skinned_mesh(std::uint32_t mesh) const override;
  std::size_t pending_count() const { return pending_.size(); }
  bool is_queued(std::uint32_t mesh) const { return queued_.contains(mesh); }
  std::uint32_t tier_bias() const { return bias_.tier_bias; }
  std::uint64_t absent_meshes() const { return absent_meshes_; }
  std::uint64_t frame() const { return frame_; }
  const TierRefArena& arena() const { return arena_; }
  // Measured over every batch whose addresses have been read back.
  const ClasPackingStats& packing_stats() const { return packing_; }
  std::size_t size_readbacks_waiting() const { return size_readbacks_.size(); }

  // How long `build_pending` goes on admitting meshes after the first, and
  // gathering tier references after the first (2 ms): a frame's planning
  // stays bounded. Checks that plan several meshes into one batch lift it,
  // so that a slow machine does not split their batch.
  void set_admission_budget(std::chrono::nanoseconds budget) { admission_budget_ = budget; }

  // Steps of `build_pending`, reachable for their own checks.
  void update_tier_bias();
  void queue_batch_compaction();
  void queue_demand_rebuilds(const ClusterResidency& residency, std::span<const std::uint32_t> demand);

 private:
  struct PendingClasBuild {
    std::shared_ptr<const ClasTierPlan> plan;
    std::uint32_t mesh = 0;
    bool compaction = false;
  };
  struct ClasBatch {
    std::vector<std::uint32_t> meshes;
    std::uint64_t slab_bytes = 0;
    std::uint32_t live = 0;
  };
  struct PublishedClasResult {
    ClasMeshState state;
    std::uint32_t mesh = 0;
    std::optional<TierBuildRecord> record;
    std::optional<ClasMeshState> old_state;  // kept until the new state's references are gathered
  };
  // Objects in-flight GPU work may still use, dropped 3 frames after release.
  struct DeferredObject {
    std::uint64_t frame = 0;
    std::shared_ptr<const void> object;
  };
  struct DeferredArenaRange {
    std::uint64_t frame = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  // A batch's destination addresses on their way back, polled no earlier
  // than 5 frames after the request.
  struct ClasSizesReadback {
    std::uint64_t frame = 0;
    std::shared_ptr<api::Buffer> buffer;
    std::uint32_t clusters = 0;
    std::uint64_t slab_bytes = 0;
  };

  void grow_tables(std::uint32_t mesh);
  void poll_size_readbacks();
  void log_memory_statistics() const;
  void release_deferred();
  void install_results();
  void encode_pending_tier_gathers(ClasBatchBuilder* builder);
  StaticBatchPlan admit_and_plan(const ClusterResidency& residency, std::span<const std::uint32_t> demand,
                                 ClasBatchBuilder* builder, std::vector<ClasMicromapBinding>& micromaps);
  std::optional<ClasMicromapBinding> create_micromaps(std::uint32_t mesh, const ClasTierPlan& plan,
                                                      std::span<const std::uint32_t> built_clusters,
                                                      ClasBatchBuilder& builder) const;
  void prepare_skinned(std::uint32_t mesh, const ClasTierPlan& plan, std::uint32_t page_base,
                       const ClasMicromapBinding* micromaps, ClasBatchBuilder* builder);
  void queue_results(const StaticBatchPlan& plan, const ClasBatchBuffers& buffers,
                     std::vector<ClasMicromapBinding> micromaps);
  void retire_tier_refs(std::uint32_t mesh);
  template <typename T>
  void defer(T object) {
    deferred_objects_.push_back({frame_, std::make_shared<const T>(std::move(object))});
  }
  std::string_view name_of(std::uint32_t mesh) const;

  std::vector<std::shared_ptr<const ClasTierPlan>> plans_;
  std::vector<std::optional<std::string>> names_;
  std::vector<std::optional<ClasMeshState>> states_;
  std::vector<std::optional<TierRefs>> tier_refs_;
  std::deque<PendingClasBuild> pending_;
  std::set<std::uint32_t> queued_;
  std::unordered_map<std::uint32_t, std::uint32_t> coarsen_votes_;
  std::map<std::uint64_t, ClasBatch> batches_;
  std::uint64_t next_batch_id_ = 0;
  std::uint64_t frame_ = 0;
  std::chrono::nanoseconds admission_budget_ = std::chrono::milliseconds(2);
  std::vector<PublishedClasResult> results_;
  std::vector<PublishedClasResult> pending_gathers_;
  std::vector<std::uint64_t> published_meshes_;
  std::vector<std::uint64_t> tier_refs_changed_;
  TierRefArena arena_;
  std::vector<DeferredArenaRange> deferred_ranges_;
  std::vector<DeferredObject> deferred_objects_;
  std::shared_ptr<api::Buffer> arena_buffer_;
  std::vector<std::optional<SkinnedTierRefs>> skinned_tier_refs_;
  std::vector<std::optional<SkinnedMeshEntry>> skinned_entries_;
  TierBias bias_;
  SlotPlanner slot_planner_;
  std::uint64_t absent_meshes_ = 0;
  std::uint64_t last_absent_warning_ = 0;
  std::vector<ClasSizesReadback> size_readbacks_;
  ClasPackingStats packing_;
};

}  // namespace tavik_clas_composer
