#pragma once
// `TileCache`: the bookkeeping of the tiles of one virtual-texture cache atlas
// set. Tiles are plain indices 0..capacity-1 that the owner maps to atlas
// positions; the cache tracks which are free, reserved for a load in flight or
// resident with a page, when each was last wanted, and which may be evicted.
//
// Two rules: a tile that stops holding a page is quarantined for 3 ticks
// before it is handed out again (the GPU may still sample it through an older
// page table), and eviction takes only tiles not wanted for at least 16
// frames (counted from the newest stamp or the tick, whichever is later),
// least recently wanted first, refusing rather than take a younger tile. Single-threaded: owned by the virtual texture
// system on the render thread. Indices out of range stop the program.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tavik_virtual_texture {

// One page of a registered texture: texture id, level and page coordinates.
struct PageKey {
  std::uint32_t slot = 0;
  std::uint32_t mip = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend constexpr bool operator==(const PageKey&, const PageKey&) = default;
};

struct PageKeyHash {
  std::size_t operator()(const PageKey& key) const noexcept;
};

struct EvictedTile {
  std::uint32_t tile = 0;
  PageKey page;
  friend constexpr bool operator==(const EvictedTile&, const EvictedTile&) = default;
};

class TileCache {
 public:
  // Ticks a released tile waits before it is free again.
  static constexpr std::uint64_t kQuarantineTicks = 3;
  // Frames a tile must go unwanted before it may be evicted.
  static constexpr std::uint32_t kEvictionAge = 16;

  explicit TileCache(std::uint32_t capacity);

  // Advances the tick and frees the quarantined tiles that have waited long enough.
  void begin_frame();
  // A free tile, now reserved; none when every tile is taken or quarantined.
  std::optional<std::uint32_t> allocate();
  void set_resident(std::uint32_t tile, const PageKey& page);
  // Records that the tile was wanted in frame `stamp`.
  void touch(std::uint32_t tile, std::uint32_t stamp);
  // The tile stops holding a page; it is quarantined. A tile that is already
  // free (released before, or never handed out) is refused and counted: taking
  // it twice would put it on the free stack twice and hand one tile to two pages.
  bool release(std::uint32_t tile);
  // A reserved tile that was never written goes straight back to the free
  // stack; refused as `release` is for a tile already free.
  bool free_now(std::uint32_t tile);
  // Up to `count` resident tiles not wanted lately, oldest stamp first, ties
  // to lower tiles; they are quarantined. Nothing old enough counts a refusal.
  std::vector<EvictedTile> evict(std::uint32_t count);

  std::uint32_t used() const { return used_; }
  std::uint32_t capacity() const { return capacity_; }
  std::uint64_t evictions() const { return evictions_; }
  std::uint64_t eviction_refusals() const { return eviction_refusals_; }
  // Releases and frees refused because the tile was already free.
  std::uint64_t refused_frees() const { return refused_frees_; }
  std::uint32_t free_count() const { return static_cast<std::uint32_t>(free_.size()); }
  std::uint64_t tick() const { return tick_; }

 private:
  enum class State : std::uint32_t { Free = 0, Reserved = 1, Resident = 2 };
  struct Slot {
    State state = State::Free;
    PageKey page;
  };
  struct Quarantined {
    std::uint64_t released_tick = 0;
    std::uint32_t tile = 0;
  };

  Slot& slot(std::uint32_t tile);
  // Marks the tile free, keeping `used` in step; the caller decides where it
  // goes. False, and counted, when it was free already.
  bool mark_free(std::uint32_t tile);
  // The newest stamp, but never behind the tick: when no resident tile is
  // wanted any more, nothing is touched, and a clock that waited for a touch
  // would keep every stale tile (and refuse every new page) forever.
  std::uint64_t now() const { return std::max<std::uint64_t>(newest_stamp_, tick_); }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::deque<Quarantined> quarantine_;
  std::vector<std::uint32_t> stamps_;
  std::uint32_t capacity_;
  std::uint64_t tick_ = 0;
  std::uint64_t evictions_ = 0;
  std::uint64_t eviction_refusals_ = 0;
  std::uint64_t refused_frees_ = 0;
  std::uint32_t newest_stamp_ = 0;
  std::uint32_t used_ = 0;
};

}  // namespace tavik_virtual_texture
