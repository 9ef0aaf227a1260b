/*
 * Keeps staged static instances in parallel arrays that share one dense slot index. Staging
 * appends a slot and takes a run from the slot table; removal gives the run back and fills the
 * hole with the last slot. A map leads from instance to current slot, and the dirty and moved
 * lists record which slots were touched.
 */
#include "tavik_meshlet_rt_world/static_staging.hpp"

#include <utility>

#include <tavik_foundation/panic.hpp>

namespace tavik_meshlet_rt_world {

// Packs the tier count into the high 16 bits and the exponent, biased by 0x8000, into the low 16.
// Three tiers with exponent -2 give 0x37FFE.
std::uint32_t tier_descriptor(std::uint32_t tier_count, std::int32_t finest_exponent) {
  return (tier_count << 16) + ((static_cast<std::uint32_t>(finest_exponent) + 0x8000u) & 0xFFFFu);
}

// Grows the table on demand. The returned reference lasts only until the next growth of the same
// vector.
std::uint32_t& RetainedStaticStaging::count_at(std::vector<std::uint32_t>& counts, std::uint32_t mesh) {
  if (counts.size() <= mesh) counts.resize(std::size_t{mesh} + 1, 0);
  return counts[mesh];
}

void RetainedStaticStaging::write_slot(std::uint32_t slot, const StageRequest& request, const TierList& list) {
  const std::uint32_t first = slots_.acquire(request.mesh, list);
  const auto tiers = static_cast<std::uint32_t>(list.tiers.size());
  ++count_at(request.with_tiers ? with_tiers_ : without_tiers_, request.mesh);
  // The low 24 bits hold the instance and the top 8 the mask: instance 5 with mask 0xFF gives
  // 0xFF000005.
  tlas_[slot] = {.id_and_mask = (request.instance & 0xFFFFFFu) | static_cast<std::uint32_t>(request.mask) << 24};
  lod_[slot] = {.first_slot = first,
                .tier_descriptor = request.with_tiers ? tier_descriptor(tiers, request.finest_exponent) : 0,
                .center = request.center,
                .radius = request.radius};
  patch_[slot] = {request.node_index, first};
  instances_[slot] = request.instance;
  meshes_[slot] = request.mesh;
  slot_of_instance_[request.instance] = slot;
  dirty_.push_back({slot, slot + 1});
  ++changes_;
}

// Removes any earlier slot of the instance first, so it is never staged twice. The returned slot
// is not permanent, as a later remove may move it.
std::uint32_t RetainedStaticStaging::stage(const StageRequest& request, const TierList& list) {
  remove(request.instance);
  const auto slot = static_cast<std::uint32_t>(instances_.size());
  tlas_.emplace_back();
  lod_.emplace_back();
  patch_.emplace_back();
  instances_.emplace_back();
  meshes_.emplace_back();
  write_slot(slot, request, list);
  return slot;
}

void RetainedStaticStaging::restage_slot(std::uint32_t slot, const StageRequest& request, const TierList& list) {
  if (slot >= instances_.size()) tavik_foundation::panic_index_out_of_bounds(slot, instances_.size());
  // Must come before the write, because the release reads the old mesh and descriptor from the
  // slot.
  release_slot(slot);
  write_slot(slot, request, list);
}

void RetainedStaticStaging::release_slot(std::uint32_t slot) {
  const std::uint32_t descriptor = lod_[slot].tier_descriptor;
  // A zero tier field is released as one tier, so a request without tiers needs a list of exactly
  // one tier for the table to find its run.
  const std::uint32_t tier_count = descriptor >> 16 == 0 ? 1 : descriptor >> 16;
  slots_.release(meshes_[slot], tier_count);
  std::uint32_t& count = count_at(descriptor > 0xFFFF ? with_tiers_ : without_tiers_, meshes_[slot]);
  if (count > 0) --count;
}

void RetainedStaticStaging::remove(std::uint32_t instance) {
  const auto found = slot_of_instance_.find(instance);
  if (found == slot_of_instance_.end()) return;
  const std::uint32_t hole = found->second;
  const auto last = static_cast<std::uint32_t>(instances_.size() - 1);
  release_slot(hole);

  moved_.push_back(last);
  // With four slots, removing slot 1 copies slot 3 into it, remaps that instance, marks {1,2}
  // dirty and leaves 3, 1 in moved_. Removing the last slot needs no copy.
  if (hole != last) {
    tlas_[hole] = tlas_[last];
    lod_[hole] = lod_[last];
    patch_[hole] = patch_[last];
    instances_[hole] = instances_[last];
    meshes_[hole] = meshes_[last];
    slot_of_instance_[instances_[hole]] = hole;
    dirty_.push_back({hole, hole + 1});
    moved_.push_back(hole);
  }
  tlas_.pop_back();
  lod_.pop_back();
  patch_.pop_back();
  instances_.pop_back();
  meshes_.pop_back();
  slot_of_instance_.erase(instance);
  ++changes_;
}

}  // namespace tavik_meshlet_rt_world
