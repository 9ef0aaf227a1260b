#pragma once
// CPU-side rules of the world's instance staging: which element ranges of a
// GPU mirror are copied after a frame's edits, how the frame buffers grow,
// and the cap on the TLAS instance count from one update to the next.

#include <cstdint>
#include <vector>

namespace tavik_meshlet_rt_world {

// [start, end) in elements.
struct ElementRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const ElementRange&) const = default;
};

inline constexpr std::uint32_t kMirrorMergeGap = 16;
inline constexpr std::size_t kMirrorMaxRanges = 64;
inline constexpr std::uint32_t kMirrorPageElements = 8192;

// Sorted, merged when a range starts at most 16 elements past the previous
// end, and collapsed into one range when more than 64 remain.
std::vector<ElementRange> merge_dirty_ranges(std::vector<ElementRange> ranges);

// Elements of a frame buffer that must hold n: kept while `held` >= n, else
// max(n + n / 8, 1).
std::uint64_t frame_buffer_elements(std::uint64_t held, std::uint64_t n);

// The instance cap carried between updates.
class InstanceCap {
 public:
  struct Result {
    std::uint64_t instance_count = 0;  // after truncation
    bool limit_changed = false;        // forces a full recopy and no refit
  };
  // `growth` is unlimited (ignored) in partitioned mode.
  Result apply(std::uint64_t assembled_count, bool partitioned, std::uint32_t growth, std::uint32_t max_instances);
  std::uint64_t instance_limit() const { return instance_limit_; }

 private:
  std::uint64_t instance_limit_ = 0;
  std::uint64_t last_instance_count_ = 0;
};

}  // namespace tavik_meshlet_rt_world
