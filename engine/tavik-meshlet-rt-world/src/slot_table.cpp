/*
 * Hands out runs of consecutive record slots, one slot per tier, shared by users of the same mesh
 * and tier count. Acquire and release keep a reference count per run, and a run whose count
 * reaches zero goes to a free list for its length. Republish points a live run at new data without
 * moving it, so slot numbers already handed out stay valid.
 */
#include "tavik_meshlet_rt_world/slot_table.hpp"

namespace tavik_meshlet_rt_world {

// Overwrites a run in place. The total moves by the difference between new and old counts: a slot
// going from 10 to 14 references adds 4. The address is the list base plus 8 bytes per element, so
// offset 5 lies 40 bytes in.
void ClusterBlasSlotTable::write_slots(std::uint32_t first, std::uint32_t mesh, const TierList& list) {
  for (std::size_t i = 0; i < list.tiers.size(); ++i) {
    const auto [offset, count] = list.tiers[i];
    ClusterBlasSourceRecord& record = records_[first + i];
    reference_total_ += count - record.cluster_references_count;
    record = {count, 8, list.address + 8ull * offset};
    slot_mesh_[first + i] = mesh;
  }
}

std::uint32_t ClusterBlasSlotTable::acquire(std::uint32_t mesh, const TierList& list) {
  const auto n = static_cast<std::uint32_t>(list.tiers.size());
  if (auto found = entries_.find({mesh, n}); found != entries_.end()) {
    Entry& entry = found->second;
    // A changed address means the list has new data, so the shared run is rewritten for its
    // existing users as well.
    if (n > 0 && entry.address != list.address) write_slots(entry.first_slot, mesh, list);
    entry.address = list.address;
    ++entry.references;
    return entry.first_slot;
  }
  std::uint32_t first = 0;
  // Free runs are grouped by exact length, so a reused run always fits and is never split.
  if (auto free = free_lists_.find(n); free != free_lists_.end() && !free->second.empty()) {
    first = free->second.back();
    free->second.pop_back();
  } else {
    first = static_cast<std::uint32_t>(records_.size());
    records_.resize(records_.size() + n);
    slot_mesh_.resize(slot_mesh_.size() + n, 0);
  }
  write_slots(first, mesh, list);
  entries_.emplace(Key{mesh, n}, Entry{list.address, first, n, 1});
  return first;
}

// Takes no reference, and returns false if no run exists for this mesh and tier count.
bool ClusterBlasSlotTable::republish(std::uint32_t mesh, const TierList& list) {
  const auto found = entries_.find({mesh, static_cast<std::uint32_t>(list.tiers.size())});
  if (found == entries_.end()) return false;
  found->second.address = list.address;
  write_slots(found->second.first_slot, mesh, list);
  return true;
}

void ClusterBlasSlotTable::release(std::uint32_t mesh, std::uint32_t tier_count) {
  const auto found = entries_.find({mesh, tier_count});
  if (found == entries_.end()) return;
  if (--found->second.references > 0) return;
  // Copied because erasing the entry invalidates the iterator, while the slots are still needed
  // below.
  const Entry entry = found->second;
  entries_.erase(found);
  for (std::uint32_t slot = entry.first_slot; slot < entry.first_slot + entry.tier_count; ++slot) {
    reference_total_ -= records_[slot].cluster_references_count;
    // Zeroed so that the next write_slots on this slot adds its full count to the total.
    records_[slot].cluster_references_count = 0;
  }
  free_lists_[tier_count].push_back(entry.first_slot);
}

std::uint32_t ClusterBlasSlotTable::reference_count(std::uint32_t mesh, std::uint32_t tier_count) const {
  const auto found = entries_.find({mesh, tier_count});
  return found == entries_.end() ? 0 : found->second.references;
}

// 0xFFFFFFFF marks a mesh without demand, and a mesh beyond the span counts the same.
std::optional<std::uint32_t> demanded_tier(std::span<const std::uint32_t> demand, std::uint32_t mesh) {
  if (mesh >= demand.size() || demand[mesh] == 0xFFFFFFFF) return std::nullopt;
  return demand[mesh];
}

}  // namespace tavik_meshlet_rt_world
