#pragma once
// The CPU steps of the TLAS update that decide which instances the frame's
// TLAS holds and with which records: `apply_staging_updates` keeps the static
// staging in step with the instances and with what the CLAS composer has
// published, `assemble_staged` builds the frame's instance arrays (the staged
// static prefix, then the skinned instances) and `InstanceCap` bounds the TLAS
// instance count from one update to the next. Render thread only.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "tavik_meshlet_rt_world/instances.hpp"
#include "tavik_meshlet_rt_world/slot_table.hpp"
#include "tavik_meshlet_rt_world/staging.hpp"
#include "tavik_meshlet_rt_world/static_staging.hpp"

namespace tavik_meshlet_rt_world {

struct MeshSphere {
  std::array<float, 3> center{};
  float radius = 0.0f;
};

// A mesh's published CLAS references: `address` is that of the first 8-byte
// reference (its buffer's address plus the offset).
struct PublishedReferences {
  std::uint64_t address = 0;
  std::uint32_t cluster_count = 0;
};

// A mesh's gathered per-tier references, finest tier first: tier i holds
// `tiers[i].second` references from `address + 8 * tiers[i].first`.
struct PublishedTiers {
  std::uint64_t address = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tiers;
  std::int32_t finest_exponent = 0;
  MeshSphere root_sphere;
};

// What the staging reads of the CLAS composer, per mesh.
class StagingComposer {
 public:
  virtual ~StagingComposer() = default;
  virtual std::optional<PublishedReferences> published_references(std::uint32_t mesh) const = 0;
  virtual std::optional<PublishedTiers> tier_refs(std::uint32_t mesh) const = 0;
  // All zero while the composer holds no state for the mesh.
  virtual MeshSphere bounds(std::uint32_t mesh) const = 0;
};

// Restages the static instances of republished meshes (`pending_meshes`) and
// the pending static instances; `tiers_on`: a view is present and LOD tiers
// are on, so meshes with tier references are staged with their tiers.
void apply_staging_updates(MeshletInstanceBook& book, const StagingComposer& composer, bool tiers_on);

inline constexpr std::uint64_t kForceRecopy = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint32_t kSkinnedMesh = 0xFFFFFFFF;
inline constexpr std::uint32_t kSkinnedBatchSlotBit = 0x80000000;

// The frame's TLAS instances, index = TLAS instance index: the first
// `static_count` are the staged static instances in staged-slot order.
struct AssembledInstances {
  std::vector<StagedTlasInstance> tlas;
  std::vector<std::uint32_t> instances;
  std::vector<std::uint32_t> meshes;  // kSkinnedMesh for skinned instances
  std::vector<InstanceLodRecord> lod;
  std::vector<InstancePatchInput> patch;
  std::size_t static_count = 0;
  // The staging change counter at the last full copy; kForceRecopy forces one.
  std::uint64_t version = 0;

  std::size_t size() const { return instances.size(); }
  void truncate(std::size_t count);
};

// The skinned cluster-BLAS batch of the frame, one slot per assembled skinned instance.
struct SkinnedBatchSources {
  std::vector<ClusterBlasSourceRecord> records;
  std::vector<std::uint32_t> meshes;
  std::uint32_t reference_total = 0;
};

// Copies the staging when it changed since the last copy, else only drops
// last frame's skinned entries; then appends the skinned instances that hold
// a cluster-BLAS input this frame.
SkinnedBatchSources assemble_staged(AssembledInstances& assembled, const RetainedStaticStaging& staging,
                                    const SkinnedRefreshState& refresh);

// Applies the cap to `assembled` (skinned entries go first, then the last
// static ones) and returns the frame's TLAS instance count. A changed limit
// forces the next update to recopy the staging, so this frame's TLAS cannot
// be refitted.
std::uint64_t apply_instance_cap(AssembledInstances& assembled, InstanceCap& cap, bool partitioned);

}  // namespace tavik_meshlet_rt_world
