/*
 * Decides which detail tier a mesh should use and manages the reference ranges behind the tiers.
 * Tier 0 is the finest, so a higher number means less detail. Memory pressure raises a bias that
 * target_tier adds to the demand, and decide_demand then judges whether moving there is worth a
 * rebuild.
 */
#include "tavik_clas_composer/tier_management.hpp"

#include <algorithm>

namespace tavik_clas_composer {

// Rises on the first check over budget but falls slowly. With a budget of 1000, usage must be
// below 750 with nothing queued for kCalmChecksPerStep checks; checks between the two limits
// neither count nor reset the counter.
void TierBias::update(std::uint64_t used_bytes, std::uint64_t budget_bytes, bool nothing_queued) {
  if (used_bytes > budget_bytes) {
    calm_checks = 0;
    tier_bias = std::min(tier_bias + 1, kMaxTierBias);
    return;
  }
  if (nothing_queued && tier_bias > 0 && used_bytes < budget_bytes - budget_bytes / 4) {
    if (++calm_checks == kCalmChecksPerStep) {
      calm_checks = 0;
      --tier_bias;
    }
  }
}

// The result is never finer than finest_resident unless the coarsest tier itself is. With 5 tiers,
// demand 1 and bias 2 give tier 3, while demand 4 and bias 2 stop at 4.
std::uint32_t target_tier(std::uint32_t tier_count, std::uint32_t demand, std::uint32_t bias,
                          std::uint32_t finest_resident) {
  const std::uint64_t wanted = static_cast<std::uint64_t>(demand) + bias;
  const std::uint64_t target = std::max<std::uint64_t>(wanted, finest_resident);
  const std::uint64_t coarsest = tier_count == 0 ? 0 : tier_count - 1;
  return static_cast<std::uint32_t>(std::min(coarsest, target));
}

DemandDecision decide_demand(std::uint32_t target, std::uint32_t current, std::size_t target_cut_size,
                             std::size_t current_cut_size, std::uint32_t& votes) {
  if (target == current) return {.settled = true, .rebuild = false};
  if (target < current) return {.settled = true, .rebuild = true};
  // A coarser cut must save at least an eighth: from 1000 clusters, 875 qualifies and 876 does
  // not.
  if (8 * static_cast<std::uint64_t>(target_cut_size) > 7 * static_cast<std::uint64_t>(current_cut_size)) {
    return {.settled = true, .rebuild = false};
  }
  // Coarsening waits for the fourth vote, while refining is immediate. The counter is not reset
  // here; that is up to the caller.
  if (++votes < 4) return {};
  return {.settled = true, .rebuild = true};
}

TierRefArena::TierRefArena() : free_{{0, kReferences}} {}

std::optional<std::uint32_t> TierRefArena::allocate(std::uint32_t n) {
  // First fit, taken from the front of the range.
  const auto range = std::ranges::find_if(free_, [n](const auto& r) { return r.second >= n; });
  if (range == free_.end()) return std::nullopt;
  const std::uint32_t base = range->first;
  range->first += n;
  range->second -= n;
  if (range->second == 0) free_.erase(range);
  return base;
}

// Keeps the free list sorted by offset and merges with neighbours on both sides, so touching
// ranges become one.
void TierRefArena::release(std::uint32_t offset, std::uint32_t length) {
  if (length == 0) return;
  auto next = std::ranges::lower_bound(free_, offset, {}, [](const auto& r) { return r.first; });
  if (next != free_.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += length;
      if (next != free_.end() && offset + length == next->first) {
        previous->second += next->second;
        free_.erase(next);
      }
      return;
    }
  }
  if (next != free_.end() && offset + length == next->first) {
    next->first = offset;
    next->second += length;
    return;
  }
  free_.insert(next, {offset, length});
}

TierTable build_tier_table(std::span<const std::vector<std::uint32_t>> tier_slots,
                           std::span<const std::vector<std::uint32_t>> tier_levels, std::uint32_t first_built_tier) {
  TierTable table;
  for (std::size_t t = 0; t < tier_slots.size(); ++t) {
    table.ranges.push_back(
        {static_cast<std::uint32_t>(table.slots.size()), static_cast<std::uint32_t>(tier_slots[t].size())});
    table.slots.insert(table.slots.end(), tier_slots[t].begin(), tier_slots[t].end());
    table.levels.push_back(t < tier_levels.size() ? tier_levels[t] : std::vector<std::uint32_t>{});
  }
  if (table.ranges.empty()) return table;
  // Repeats the first built tier for the finer ones that were not built, so tier numbers index the
  // table directly. With first_built_tier 2 and 3 built tiers there are 5 ranges, the first 3
  // alike.
  table.ranges.insert(table.ranges.begin(), first_built_tier, table.ranges.front());
  table.levels.insert(table.levels.begin(), first_built_tier, table.levels.front());
  return table;
}

}  // namespace tavik_clas_composer
