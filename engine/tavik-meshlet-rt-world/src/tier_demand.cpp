/*
 * Turns GPU read-backs of tier demand into one tier index per mesh: the newest read-back that
 * holds bytes is viewed as u32 words, and each slot's word is folded into its mesh's entry by
 * minimum. No read-back, or no demand, gives an empty result.
 */
#include "tavik_meshlet_rt_world/tier_demand.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>

namespace tavik_meshlet_rt_world {
namespace {
constexpr std::uint32_t kNoDemand = 0xFFFFFFFF;
}  // namespace

std::span<const std::uint32_t> latest_tier_demand(
    const std::array<std::span<const std::byte>, kTierReadbackSlots>& slots, std::size_t last_written) {
  for (std::size_t back = 0; back < kTierReadbackSlots; ++back) {
    // Adding the slot count before subtracting keeps the unsigned index from wrapping. With three
    // slots and last_written 0, back = 1 reads slot 2.
    const std::span<const std::byte> bytes =
        slots[(last_written % kTierReadbackSlots + kTierReadbackSlots - back) % kTierReadbackSlots];
    if (bytes.empty()) continue;
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % 4 != 0 || bytes.size() % 4 != 0) {
      TAVIK_PANIC("cast error: a tier-demand read-back of {} bytes is not a list of u32 words", bytes.size());
    }
    return {reinterpret_cast<const std::uint32_t*>(bytes.data()), bytes.size() / 4};
  }
  return {};
}

std::vector<std::uint32_t> collect_tier_demand(const ClusterBlasSlotTable& table,
                                               std::span<const std::uint32_t> words) {
  std::vector<std::uint32_t> out;
  table.for_each_entry([&](std::uint32_t mesh, std::uint32_t tier_count, std::uint32_t first_slot) {
    if (first_slot >= words.size() || words[first_slot] == kNoDemand) return;
    // A tier count of 0 acts as 1, so the subtraction cannot wrap. A word of 5 with three tiers
    // becomes 2.
    const std::uint32_t demanded = std::min(words[first_slot], std::max(tier_count, 1u) - 1);
    // Skipped mesh ids are filled with kNoDemand, the largest u32, so the first real demand wins
    // the minimum below.
    if (out.size() <= mesh) out.resize(std::size_t{mesh} + 1, kNoDemand);
    out[mesh] = std::min(out[mesh], demanded);
  });
  return out;
}

}  // namespace tavik_meshlet_rt_world
