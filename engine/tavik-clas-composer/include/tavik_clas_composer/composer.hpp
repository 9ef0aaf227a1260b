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

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavik_clas_composer/residency.hpp"
#include "tavik_clas_composer/static_batch.hpp"
#include "tavik_clas_composer/tier_management.hpp"
#include "tavik_clas_composer/tier_plan.hpp"

namespace tavik_clas_composer {

inline constexpr std::uint32_t kNoDemand = 0xFFFFFFFF;
inline constexpr std::uint64_t kCheckPeriodFrames = 30;

// One admitted mesh of the frame's batch.
struct ClasBatchEntry {
  std::uint32_t mesh = 0;
  std::uint32_t first_tier = 0;  // 0 for a whole-mesh build
  std::uint32_t first_slot = 0;  // in the batch's destination addresses
  std::uint32_t page_base = 0;
  std::vector<ClusterBuildInfo> clusters;  // cluster_ref global
  std::optional<TierBuildRecord> record;
};

struct StaticBatchPlan {
  std::uint64_t batch_id = 0;
  std::vector<ClasBatchEntry> entries;
  std::uint32_t cluster_count = 0;
};

// Records the GPU build of a planned batch and reports its slab size.
class ClasBatchBuilder {
 public:
  virtual ~ClasBatchBuilder() = default;
  virtual std::uint64_t build(const StaticBatchPlan& plan) = 0;
};

struct ClasMeshState {
  std::uint64_t batch_id = 0;
  std::uint32_t built_tier = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t first_slot = 0;
  bool holds_dst_addresses = true;  // until its tier references are gathered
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
};

// Where the CLAS addresses of a mesh can be read.
struct ClasAddressRange {
  enum class Source : std::uint8_t { TierRefs, BatchDstAddresses };
  Source source = Source::BatchDstAddresses;
  std::uint64_t batch_id = 0;  // for BatchDstAddresses
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool operator==(const ClasAddressRange&) const = default;
};

struct ClasMemoryStats {
  std::uint64_t slab_bytes = 0;
  std::uint64_t budget_bytes = 0;
  std::uint64_t slabs = 0;
  std::uint32_t tier_bias = 0;
};

class MeshletClasComposer {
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
  std::size_t pending_count() const { return pending_.size(); }
  bool is_queued(std::uint32_t mesh) const { return queued_.contains(mesh); }
  std::uint32_t tier_bias() const { return bias_.tier_bias; }
  std::uint64_t absent_meshes() const { return absent_meshes_; }
  std::uint64_t frame() const { return frame_; }
  const TierRefArena& arena() const { return arena_; }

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
  };
  struct DeferredArenaRange {
    std::uint64_t frame = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  void grow_tables(std::uint32_t mesh);
  void release_deferred();
  void install_results();
  void encode_pending_tier_gathers();
  StaticBatchPlan admit_and_plan(const ClusterResidency& residency, std::span<const std::uint32_t> demand);
  void queue_results(const StaticBatchPlan& plan, std::uint64_t slab_bytes);
  void retire_tier_refs(std::uint32_t mesh);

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
  std::vector<PublishedClasResult> results_;
  std::vector<PublishedClasResult> pending_gathers_;
  std::vector<std::uint64_t> published_meshes_;
  std::vector<std::uint64_t> tier_refs_changed_;
  TierRefArena arena_;
  std::vector<DeferredArenaRange> deferred_ranges_;
  TierBias bias_;
  SlotPlanner slot_planner_;
  std::uint64_t absent_meshes_ = 0;
  std::uint64_t last_absent_warning_ = 0;
};

}  // namespace tavik_clas_composer
