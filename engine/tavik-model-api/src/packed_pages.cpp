/*
 * Turns a flat list of clusters into a table indexed by group and looks up the child groups of a
 * group. The build sizes its columns by the largest group number, fills them in one pass over the
 * clusters, checks that each group with clusters is one run of refs, then flattens the child sets
 * into shared offsets and children. The lookup relies on the closing offset that the build appends
 * last.
 */
#include "tavik_model_api/packed_pages.hpp"

#include "tavik_foundation/panic.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace tavik_model_api {

float half_to_float(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000U) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1FU;
  std::uint32_t mantissa = bits & 0x3FFU;
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000U | (mantissa << 13));
  // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which becomes
  // 127 and gives 1.0.
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
  if (mantissa == 0) return std::bit_cast<float>(sign);
  // Subnormal half: normalise into the float's wider exponent range.
  std::uint32_t shift = 0;
  while ((mantissa & 0x400U) == 0) {
    mantissa <<= 1;
    ++shift;
  }
  // For 0x0001 ten shifts set bit 10, so the exponent is 113 - 10 = 103 and the result 2^-24. The
  // mask drops the leading bit, which a float leaves implicit.
  return std::bit_cast<float>(sign | ((113 - shift) << 23) | ((mantissa & 0x3FFU) << 13));
}

std::span<const std::uint32_t> ChildLists::of(std::uint32_t group) const {
  // Group g needs offsets g and g + 1, so the last offset only closes the last group and is no
  // group itself.
  if (static_cast<std::size_t>(group) + 1 >= offsets.size()) [[unlikely]] {
    tavik_foundation::panic_index_out_of_bounds(static_cast<std::size_t>(group) + 1, offsets.size());
  }
  const std::uint32_t begin = offsets[group];
  const std::uint32_t end = offsets[group + 1];
  TAVIK_ASSERT(begin <= end && end <= children.size(), "child list of group {} is out of range", group);
  return std::span<const std::uint32_t>(children).subspan(begin, end - begin);
}

ClusterGroupTable ClusterGroupTable::build(std::span<const ClusterRecord> clusters) {
  std::size_t n = 0;
  for (const ClusterRecord& cluster : clusters)
    n = std::max<std::size_t>(n, static_cast<std::size_t>(cluster.group) + 1);

  ClusterGroupTable table;
  // Infinity stays for a group that no cluster names as its child.
  table.parent_error.assign(n, std::numeric_limits<float>::infinity());
  table.parent_bounds.assign(n, ClusterBounds{});
  table.page.assign(n, kNoPage);
  table.first_ref.assign(n, 0xFFFFFFFF);
  table.cluster_count.assign(n, 0);
  std::vector<std::uint32_t> last_ref(n, 0);
  std::vector<std::vector<std::uint32_t>> children(n);

  for (const ClusterRecord& cluster : clusters) {
    const std::uint32_t g = cluster.group;
    table.page[g] = cluster.cluster_ref >> 8;
    table.first_ref[g] = std::min(table.first_ref[g], cluster.cluster_ref);
    last_ref[g] = std::max(last_ref[g], cluster.cluster_ref);
    ++table.cluster_count[g];
    const std::uint32_t c = cluster.child_group;
    if (c == kNoChildGroup) continue;
    if (c >= n) [[unlikely]]
      tavik_foundation::panic_index_out_of_bounds(c, n);
    if (std::find(children[g].begin(), children[g].end(), c) == children[g].end()) children[g].push_back(c);
    // When several clusters name the same child group, the last one in input order sets its error
    // and bounds.
    table.parent_error[c] = half_to_float(cluster.error);
    table.parent_bounds[c] = cluster.bounds;
  }

  for (std::size_t g = 0; g < n; ++g) {
    const std::uint32_t count = table.cluster_count[g];
    if (count == 0) continue;
    const std::uint32_t lo = table.first_ref[g];
    const std::uint32_t hi = last_ref[g];
    // The bits above the low 8 are the page, so 0x1FF and 0x200 are neighbours yet fail: their xor
    // is 0x3FF. Within one page, distinct refs 0x105 to 0x107 need a count of 3.
    const bool one_page = (lo ^ hi) < 256;
    if (!one_page || hi - lo + 1 != count) {
      TAVIK_PANIC("group {} is not a contiguous slot run: refs [{:#x}, {:#x}], {} clusters", g, lo, hi, count);
    }
  }

  table.child_lists.offsets.clear();
  table.child_lists.offsets.reserve(n + 1);
  for (std::size_t g = 0; g < n; ++g) {
    table.child_lists.offsets.push_back(static_cast<std::uint32_t>(table.child_lists.children.size()));
    // Sorting makes the stored lists independent of the order in which the clusters came.
    std::sort(children[g].begin(), children[g].end());
    table.child_lists.children.insert(table.child_lists.children.end(), children[g].begin(), children[g].end());
  }
  table.child_lists.offsets.push_back(static_cast<std::uint32_t>(table.child_lists.children.size()));
  return table;
}

}  // namespace tavik_model_api
