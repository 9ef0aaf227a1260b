#pragma once
// The per-mesh tier demand the composer's CLAS builds follow, taken from the
// GPU's last completed tier-demand read-back: one word per static
// cluster-BLAS slot, the finest tier any ray asked of that slot, 0xFFFFFFFF
// where none did. Render thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavik_meshlet_rt_world/slot_table.hpp"

namespace tavik_meshlet_rt_world {

inline constexpr std::size_t kTierReadbackSlots = 3;

// The read-back to use: of the ring slots `last_written`, the one before it
// and the one before that (modulo 3), the first whose mapped contents are not
// empty, viewed as words; empty when there is none. Contents not 4-byte
// aligned in address or length end the program.
std::span<const std::uint32_t> latest_tier_demand(
    const std::array<std::span<const std::byte>, kTierReadbackSlots>& slots, std::size_t last_written);

// Per mesh index the finest tier demanded by any of its slot entries,
// clamped to the entry's tier count; 0xFFFFFFFF where nothing was demanded.
std::vector<std::uint32_t> collect_tier_demand(const ClusterBlasSlotTable& table, std::span<const std::uint32_t> words);

}  // namespace tavik_meshlet_rt_world
