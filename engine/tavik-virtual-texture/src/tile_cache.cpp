/*
 * Hands out the tiles of a fixed-size cache, records the page each one holds and reclaims those
 * long unused. A tile leaves the free list through allocate, gets its page in set_resident and has
 * its stamp raised by touch. release and evict put it in quarantine until begin_frame returns it
 * to the free list, while free_now skips that wait. A quarantined tile is already in state Free,
 * so the state alone does not tell whether allocate can hand it out.
 */
#include "tavik_virtual_texture/tile_cache.hpp"

#include <algorithm>

#include "tavik_foundation/panic.hpp"

namespace tavik_virtual_texture {

std::size_t PageKeyHash::operator()(const PageKey& key) const noexcept {
  // Fixed seed: the maps holding page keys never meet outside input.
  std::uint64_t hash = 0x9E3779B97F4A7C15ull;
  for (const std::uint32_t word : {key.slot, key.mip, key.x, key.y}) {
    hash = (hash ^ word) * 0x100000001B3ull;
    hash ^= hash >> 29;
  }
  return static_cast<std::size_t>(hash);
}

TileCache::TileCache(std::uint32_t capacity) : slots_(capacity), stamps_(capacity, 0), capacity_(capacity) {
  free_.reserve(capacity);
  // Pushed in descending order because allocate pops from the back: a capacity of 4 stores 3, 2,
  // 1, 0 and hands out tile 0 first.
  for (std::uint32_t tile = capacity; tile-- > 0;) free_.push_back(tile);
}

TileCache::Slot& TileCache::slot(std::uint32_t tile) {
  if (tile >= slots_.size()) tavik_foundation::panic_index_out_of_bounds(tile, slots_.size());
  return slots_[tile];
}

void TileCache::begin_frame() {
  ++tick_;
  std::deque<Quarantined> waiting;
  for (const Quarantined& entry : quarantine_) {
    // A tile released at tick 10 is free again in the begin_frame that brings tick_ to 10 +
    // kQuarantineTicks.
    if (tick_ - entry.released_tick >= kQuarantineTicks) {
      free_.push_back(entry.tile);
    } else {
      waiting.push_back(entry);
    }
  }
  quarantine_ = std::move(waiting);
}

std::optional<std::uint32_t> TileCache::allocate() {
  if (free_.empty()) return std::nullopt;
  const std::uint32_t tile = free_.back();
  free_.pop_back();
  Slot& reserved = slot(tile);
  if (reserved.state == State::Free) ++used_;
  reserved.state = State::Reserved;
  return tile;
}

void TileCache::set_resident(std::uint32_t tile, const PageKey& page) {
  Slot& resident = slot(tile);
  if (resident.state == State::Free) ++used_;
  resident.state = State::Resident;
  resident.page = page;
  // Without a new stamp the tile would keep its previous page's and could be evicted at once. The
  // tick stands in until touch has seen a nonzero stamp.
  stamps_[tile] = newest_stamp_ != 0 ? newest_stamp_ : static_cast<std::uint32_t>(tick_);
}

void TileCache::touch(std::uint32_t tile, std::uint32_t stamp) {
  // Called for its bounds check alone, which must precede the indexing of stamps_.
  slot(tile);
  stamps_[tile] = std::max(stamps_[tile], stamp);
  newest_stamp_ = std::max(newest_stamp_, stamp);
}

bool TileCache::mark_free(std::uint32_t tile) {
  Slot& freed = slot(tile);
  if (freed.state == State::Free) {
    ++refused_frees_;
    return false;
  }
  --used_;
  freed.state = State::Free;
  return true;
}

bool TileCache::release(std::uint32_t tile) {
  if (!mark_free(tile)) return false;
  quarantine_.push_back({tick_, tile});
  return true;
}

bool TileCache::free_now(std::uint32_t tile) {
  if (!mark_free(tile)) return false;
  free_.push_back(tile);
  return true;
}

std::vector<EvictedTile> TileCache::evict(std::uint32_t count) {
  if (count == 0) return {};
  const std::uint64_t current = now();
  // Clamped because the unsigned subtraction would wrap to a huge threshold; with 0 no stamp is
  // below it and nothing is evicted.
  const std::uint64_t threshold = current < kEvictionAge ? 0 : current - kEvictionAge;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;  // (stamp, tile)
  for (std::uint32_t tile = 0; tile < capacity_; ++tile) {
    if (slots_[tile].state == State::Resident && stamps_[tile] < threshold)
      candidates.emplace_back(stamps_[tile], tile);
  }
  if (candidates.empty()) {
    ++eviction_refusals_;
    return {};
  }
  const std::size_t n = std::min<std::size_t>(count, candidates.size());
  if (candidates.size() > n) {
    // Pairs compare by stamp, then tile, so the n oldest move to the front. When all candidates
    // go, this is skipped and they leave in tile order.
    std::ranges::nth_element(candidates, candidates.begin() + static_cast<std::ptrdiff_t>(n));
    std::ranges::sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::vector<EvictedTile> evicted;
  evicted.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t tile = candidates[i].second;
    Slot& victim = slots_[tile];
    if (victim.state != State::Resident) TAVIK_PANIC("internal error: entered unreachable code: filtered to resident");
    const PageKey page = victim.page;
    release(tile);
    ++evictions_;
    evicted.push_back({tile, page});
  }
  return evicted;
}

}  // namespace tavik_virtual_texture
