#pragma once
// Keeping a mesh's built CLAS tier matched to demand and memory: the memory
// feedback that biases every target tier coarser while CLAS slabs exceed the
// budget, the per-mesh rebuild decision with its coarsening votes, the shared
// arena of tier references, and the per-tier reference table. Plain values,
// owned by the composer and used on the render thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavik_clas_composer {

inline constexpr std::uint32_t kMaxTierBias = 8;
inline constexpr std::uint32_t kCalmChecksPerStep = 4;

// Raised by one per check over budget (at most 8); lowered by one after every
// fourth calm check (below three quarters of the budget with nothing queued).
struct TierBias {
  std::uint32_t tier_bias = 0;
  std::uint32_t calm_checks = 0;

  void update(std::uint64_t used_bytes, std::uint64_t budget_bytes, bool nothing_queued);
};

// min(tier count - 1, max(demand + bias, finest resident)).
std::uint32_t target_tier(std::uint32_t tier_count, std::uint32_t demand, std::uint32_t bias,
                          std::uint32_t finest_resident);

// The demand check of one mesh against its built tier. A finer tier is
// rebuilt at once; a coarser one only after four agreeing looks and only when
// it saves at least an eighth of the clusters. `votes` is the mesh's
// coarsening counter; the caller drops it when the result is settled.
struct DemandDecision {
  bool settled = false;
  bool rebuild = false;
};
DemandDecision decide_demand(std::uint32_t target, std::uint32_t current, std::size_t target_cut_size,
                             std::size_t current_cut_size, std::uint32_t& votes);

// First-fit ranges of 8-byte references in the shared 32 MiB buffer.
class TierRefArena {
 public:
  static constexpr std::uint32_t kReferences = 0x2000000 / 8;

  TierRefArena();
  // The first reference of a range of n, or none when no free range is long enough.
  std::optional<std::uint32_t> allocate(std::uint32_t n);
  // Returns a range, merging it with free neighbours on either side.
  void release(std::uint32_t offset, std::uint32_t length);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& free_ranges() const { return free_; }

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> free_;  // (offset, length), sorted by offset
};

// Offset and count of one tier's references, relative to the mesh's base.
struct TierRange {
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
  bool operator==(const TierRange&) const = default;
};

struct TierTable {
  std::vector<std::uint32_t> slots;  // concatenated per-tier slot lists, first built tier first
  std::vector<TierRange> ranges;     // one per tier of the plan; unbuilt finer tiers repeat the first built
  std::vector<std::vector<std::uint32_t>> levels;
};

// From the per-tier slot lists of the built tiers (first built tier to the
// coarsest). Empty slots when nothing was built.
TierTable build_tier_table(std::span<const std::vector<std::uint32_t>> tier_slots,
                           std::span<const std::vector<std::uint32_t>> tier_levels, std::uint32_t first_built_tier);

}  // namespace tavik_clas_composer
