/*
 * Supplies the two offset tables: the sample offsets are a compile-time constant, while the
 * spatial offsets are assembled on the first request and then kept. Assembly copies four fixed
 * sets into level 0, generates the middle levels, and ends with three generated sets plus one
 * fixed set. Each generated level lists the integer points of its disc in a fixed order, picks an
 * even spread of them and deals these out over its sets. The fixed last set must be known before
 * its level is filled, since its points are withheld from the other three sets.
 */
#include "tavik_ray_traced_reflections/offset_tables.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace tavik_ray_traced_reflections {

namespace {

using Offset = std::array<std::int32_t, 2>;

// The rows do not line up with the sets: a set begins at entries 0, 16, 32 and 48, each time with
// (0, 0).
constexpr SampleOffsets kSampleOffsets = {{
    {0, 0},   {-1, -1}, {1, 0},   {-2, -1}, {-2, 1},  {0, -3},  {2, -2},  {1, 2},   {0, 3},   {-4, -1}, {0, -4},
    {-2, 3},  {-4, 1},  {3, 1},   {3, -3},  {4, 0},   {0, 0},   {1, -1},  {0, -2},  {-1, -2}, {-1, 2},  {0, 2},
    {2, 0},   {-3, 1},  {-3, -2}, {1, -3},  {-3, 2},  {3, 0},   {-2, -4}, {1, 3},   {-4, -2}, {2, 3},   {0, 0},
    {-1, 0},  {0, 1},   {-2, 0},  {2, -1},  {-1, -3}, {-3, -1}, {2, 2},   {2, -3},  {3, -1},  {-3, -3}, {-4, 0},
    {-1, -4}, {-4, 2},  {-3, 3},  {4, -1},  {0, 0},   {0, -1},  {-1, 1},  {-2, -2}, {1, 1},   {1, -2},  {-3, 0},
    {2, 1},   {-2, -3}, {-2, 2},  {-1, 3},  {1, -4},  {3, -2},  {3, 2},   {-4, -3}, {0, 4},
}};

// Level 0 is the full disc of x² + y² <= 18 dealt over four sets.
constexpr std::array<std::array<Offset, kOffsetsPerSet>, kSetsPerLevel> kLevelZero = {{
    {{{0, 0},
      {-1, -1},
      {2, -1},
      {-2, -2},
      {-2, 2},
      {2, 2},
      {0, -3},
      {-3, 0},
      {3, 0},
      {3, 1},
      {-1, 3},
      {1, 3},
      {2, -3},
      {-3, -2},
      {1, 4},
      {-3, 3}}},
    {{{0, 0},
      {0, 1},
      {-1, 1},
      {1, 1},
      {0, -2},
      {-2, 1},
      {1, 2},
      {2, -2},
      {1, -3},
      {-4, 0},
      {4, 0},
      {-1, -4},
      {-4, -1},
      {-4, 1},
      {-3, -3},
      {3, 3}}},
    {{{0, 0},
      {0, -1},
      {-1, 0},
      {1, -1},
      {-2, -1},
      {2, 1},
      {-1, 2},
      {0, 3},
      {3, -1},
      {-2, -3},
      {3, -2},
      {-3, 2},
      {0, -4},
      {4, 1},
      {-1, 4},
      {3, -3}}},
    {{{0, 0},
      {1, 0},
      {-2, 0},
      {2, 0},
      {0, 2},
      {-1, -2},
      {1, -2},
      {-1, -3},
      {-3, -1},
      {-3, 1},
      {3, 2},
      {-2, 3},
      {2, 3},
      {0, 4},
      {1, -4},
      {4, -1}}},
}};

// The widest set, fixed so that the filter's largest footprint is known.
constexpr std::array<Offset, kOffsetsPerSet> kLastSet = {{{0, 0},
                                                          {1, -5},
                                                          {-5, 1},
                                                          {1, 5},
                                                          {-3, -5},
                                                          {6, 0},
                                                          {-4, -8},
                                                          {-10, 0},
                                                          {10, -1},
                                                          {5, 9},
                                                          {8, -7},
                                                          {9, 6},
                                                          {-11, -4},
                                                          {2, 12},
                                                          {-7, -10},
                                                          {-4, 12}}};

// Stays in integers, so comparisons with the squared radii are exact; within ±12 the result is at
// most 288.
std::int32_t length_squared(const Offset& o) { return o[0] * o[0] + o[1] * o[1]; }

// Every offset of the level's disc not in `taken`, nearest first, then by angle.
std::vector<Offset> disc_candidates(std::int32_t radius_squared, std::span<const Offset> taken) {
  std::vector<Offset> candidates;
  // The square covers the whole disc as long as 13² = 169 exceeds the largest squared radius, now
  // 160. A larger radius needs a larger limit, or points would be missed.
  for (std::int32_t y = -kSpatialOffsetLimit; y <= kSpatialOffsetLimit; ++y) {
    for (std::int32_t x = -kSpatialOffsetLimit; x <= kSpatialOffsetLimit; ++x) {
      const Offset o{x, y};
      const std::int32_t d = length_squared(o);
      // The centre is left out because every set already holds it as its first entry.
      if (d == 0 || d > radius_squared || std::ranges::find(taken, o) != taken.end()) continue;
      candidates.push_back(o);
    }
  }
  std::ranges::sort(candidates, [](const Offset& a, const Offset& b) {
    // Points at equal distance are ordered by angle, which differs between any two of them.
    // Without this tie-break the unstable sort could order them differently from one library to
    // another, and the table would change.
    if (length_squared(a) != length_squared(b)) return length_squared(a) < length_squared(b);
    return std::atan2(double(a[1]), double(a[0])) < std::atan2(double(b[1]), double(b[0]));
  });
  return candidates;
}

// Takes `count` candidates evenly over the sorted disc, the outermost last,
// and deals them in turn to the sets from `first_set`: each set stays ordered
// by distance and the level reaches its full radius.
void fill_level(SpatialResolveOffsets& table, std::size_t first_set, std::size_t set_count, std::int32_t radius_squared,
                std::span<const Offset> taken) {
  const std::vector<Offset> candidates = disc_candidates(radius_squared, taken);
  const std::size_t count = set_count * (kOffsetsPerSet - 1);
  for (std::size_t k = 0; k < count; ++k) {
    // Rounds k * (size - 1) / (count - 1) to the nearest index. Level 1 has 100 candidates for 60
    // places: k = 0 picks 0, k = 1 picks 128 / 59 = 2 and k = 59 picks 99, the outermost. Picks
    // stay distinct only while there are at least `count` candidates.
    const std::size_t pick = (k * (candidates.size() - 1) + (count - 1) / 2) / (count - 1);
    // With four sets from set 4, k = 5 goes to set 5, place 2, which is table entry 82. Place 0 is
    // skipped here and written after the loop.
    const std::size_t set = first_set + k % set_count;
    table[set * kOffsetsPerSet + 1 + k / set_count] = candidates[pick];
  }
  for (std::size_t set = first_set; set < first_set + set_count; ++set) table[set * kOffsetsPerSet] = {0, 0};
}

SpatialResolveOffsets build_spatial_resolve_offsets() {
  SpatialResolveOffsets table{};
  for (std::size_t set = 0; set < kSetsPerLevel; ++set) {
    std::ranges::copy(kLevelZero[set], table.begin() + std::ptrdiff_t(set * kOffsetsPerSet));
  }
  // Runs levels 1 to 6, sets 4 to 27. Nothing is passed as taken, because offsets must differ
  // within a level but may recur in another.
  for (std::size_t level = 1; level + 1 < kSpatialLevelCount; ++level) {
    fill_level(table, level * kSetsPerLevel, kSetsPerLevel, kLevelRadiusSquared[level], {});
  }
  const std::size_t last_level = kSpatialLevelCount - 1;
  // Fills sets 28 to 30 with 45 offsets and leaves set 31 for the fixed set; passing that set as
  // taken keeps the level free of duplicates.
  fill_level(table, last_level * kSetsPerLevel, kSetsPerLevel - 1, kLevelRadiusSquared[last_level], kLastSet);
  std::ranges::copy(kLastSet, table.end() - std::ptrdiff_t(kOffsetsPerSet));
  return table;
}

}  // namespace

const SampleOffsets& sample_offsets() { return kSampleOffsets; }

const SpatialResolveOffsets& spatial_resolve_offsets() {
  // The language runs this initialisation once even when several threads make the first call
  // together, and the returned reference stays valid until static objects are destroyed.
  static const SpatialResolveOffsets table = build_spatial_resolve_offsets();
  return table;
}

}  // namespace tavik_ray_traced_reflections
