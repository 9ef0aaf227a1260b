/*
 * Helpers that size and limit uploads: one joins dirty ranges into fewer copies, one picks buffer
 * capacity, and one limits how fast the instance count may grow between calls.
 */
#include "tavik_meshlet_rt_world/staging.hpp"

#include <algorithm>
#include <limits>

namespace tavik_meshlet_rt_world {

std::vector<ElementRange> merge_dirty_ranges(std::vector<ElementRange> ranges) {
  // Sorted by start, so a range can only join the last merged one.
  std::ranges::sort(ranges, {}, &ElementRange::start);
  std::vector<ElementRange> merged;
  for (const ElementRange& range : ranges) {
    if (!merged.empty() &&
        static_cast<std::uint64_t>(range.start) <= static_cast<std::uint64_t>(merged.back().end) + kMirrorMergeGap) {
      // A range may lie inside the previous one: {0,10} followed by {2,5} must keep end 10.
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  if (merged.size() > kMirrorMaxRanges) {
    std::uint32_t end = 0;
    for (const ElementRange& range : merged) end = std::max(end, range.end);
    merged = {{merged.front().start, end}};
  }
  return merged;
}

std::uint64_t frame_buffer_elements(std::uint64_t held, std::uint64_t n) {
  if (held >= n) return held;
  // Growth adds an eighth as headroom: holding 80 and needing 100 gives 112.
  return std::max<std::uint64_t>(n + n / 8, 1);
}

InstanceCap::Result InstanceCap::apply(std::uint64_t assembled_count, bool partitioned, std::uint32_t growth,
                                       std::uint32_t max_instances) {
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t step = partitioned ? kUnlimited : growth;
  // Saturates instead of wrapping. A partitioned call therefore ends up limited by max_instances
  // alone.
  const std::uint64_t grown = last_instance_count_ > kUnlimited - step ? kUnlimited : last_instance_count_ + step;
  const std::uint64_t limit = std::min<std::uint64_t>(grown, max_instances);
  Result result;
  if (limit != instance_limit_) {
    instance_limit_ = limit;
    result.limit_changed = true;
  }
  result.instance_count = std::min(assembled_count, limit);
  // Storing the clamped count makes growth gradual: from 0 with growth 50 and 500 assembled,
  // successive calls give 50, 100, 150, up to max_instances.
  last_instance_count_ = result.instance_count;
  return result;
}

}  // namespace tavik_meshlet_rt_world
