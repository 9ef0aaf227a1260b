#pragma once
// The world's staged static instances: dense staged slots 0..n-1, each with
// its TLAS instance record, LOD record and patch input, and the cluster-BLAS
// slots it shares with the other instances of its mesh. A removal moves the
// last staged slot into the hole and notes both slots for the partitioned
// TLAS, which rewrites them. Render thread only.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavik_meshlet_rt_world/slot_table.hpp"
#include "tavik_meshlet_rt_world/staging.hpp"

namespace tavik_meshlet_rt_world {

// The 64-byte TLAS instance record as staged: identity transform, the
// instance index as id, the mask, offset 0, flags 1 (facing culling off) and
// no BLAS yet; the GPU patch pass fills in the transform and the BLAS.
struct StagedTlasInstance {
  std::array<float, 12> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::uint32_t id_and_mask = 0;              // id in the low 24 bits, mask in the high 8
  std::uint32_t offset_and_flags = 1u << 24;  // shader-binding offset 0, flags 1
  std::uint64_t blas_address = 0;
};
static_assert(sizeof(StagedTlasInstance) == 64);

struct InstanceLodRecord {
  std::uint32_t first_slot = 0;
  std::uint32_t tier_descriptor = 0;  // 0 without tiers
  std::array<float, 3> center{};
  float radius = 0.0f;
};
static_assert(sizeof(InstanceLodRecord) == 24);

struct InstancePatchInput {
  std::uint32_t node_index = 0;
  std::uint32_t first_slot = 0;
};
static_assert(sizeof(InstancePatchInput) == 8);

// (tier count << 16) + ((finest exponent + 0x8000) & 0xFFFF).
std::uint32_t tier_descriptor(std::uint32_t tier_count, std::int32_t finest_exponent);

struct StageRequest {
  std::uint32_t instance = 0;
  std::uint32_t mesh = 0;
  std::uint32_t node_index = 0;
  std::uint8_t mask = 0xFF;
  bool with_tiers = false;
  std::int32_t finest_exponent = 0;  // with tiers
  std::array<float, 3> center{};
  float radius = 0.0f;
};

class RetainedStaticStaging {
 public:
  // Appends `request` at the next staged slot with the cluster-BLAS slots of `list`.
  std::uint32_t stage(const StageRequest& request, const TierList& list);
  // Nothing happens when `instance` is not staged.
  void remove(std::uint32_t instance);
  // Restages the instance at `slot` in place with another tier list (its
  // mesh switching between staging with and without tiers): the old
  // cluster-BLAS slots are released, the new ones acquired and the slot's
  // records rewritten.
  void restage_slot(std::uint32_t slot, const StageRequest& request, const TierList& list);
  bool republish(std::uint32_t mesh, const TierList& list) { return slots_.republish(mesh, list); }

  std::size_t staged_count() const { return instances_.size(); }
  bool is_staged(std::uint32_t instance) const { return slot_of_instance_.contains(instance); }
  std::span<const StagedTlasInstance> tlas_records() const { return tlas_; }
  std::span<const InstanceLodRecord> lod_records() const { return lod_; }
  std::span<const InstancePatchInput> patch_inputs() const { return patch_; }
  const std::vector<std::uint32_t>& staged_instances() const { return instances_; }
  const std::vector<std::uint32_t>& staged_meshes() const { return meshes_; }
  const ClusterBlasSlotTable& slots() const { return slots_; }
  std::uint64_t change_counter() const { return changes_; }
  std::uint32_t count_with_tiers(std::uint32_t mesh) const { return count_of(with_tiers_, mesh); }
  std::uint32_t count_without_tiers(std::uint32_t mesh) const { return count_of(without_tiers_, mesh); }
  // Taken by the partitioned TLAS update.
  std::vector<std::uint32_t> take_moved_slots() { return std::exchange(moved_, {}); }
  // Taken by the mirror flush: the element ranges written since the last take.
  std::vector<ElementRange> take_dirty_ranges() { return merge_dirty_ranges(std::exchange(dirty_, {})); }

 private:
  static std::uint32_t count_of(const std::vector<std::uint32_t>& counts, std::uint32_t mesh) {
    return mesh < counts.size() ? counts[mesh] : 0;
  }
  static std::uint32_t& count_at(std::vector<std::uint32_t>& counts, std::uint32_t mesh);
  void release_slot(std::uint32_t slot);
  void write_slot(std::uint32_t slot, const StageRequest& request, const TierList& list);

  std::vector<StagedTlasInstance> tlas_;
  std::vector<InstanceLodRecord> lod_;
  std::vector<InstancePatchInput> patch_;
  std::vector<std::uint32_t> instances_;
  std::vector<std::uint32_t> meshes_;
  std::unordered_map<std::uint32_t, std::uint32_t> slot_of_instance_;
  std::vector<std::uint32_t> moved_;
  std::vector<ElementRange> dirty_;
  std::vector<std::uint32_t> with_tiers_;
  std::vector<std::uint32_t> without_tiers_;
  ClusterBlasSlotTable slots_;
  std::uint64_t changes_ = 0;
};

}  // namespace tavik_meshlet_rt_world
