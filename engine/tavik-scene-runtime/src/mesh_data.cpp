/*
 * Packs a mesh's buffer slots into a six-word record, turns positions into Z-order keys, and
 * groups entries by mesh. The key is built in steps, from a coordinate to a 21-bit cell to three
 * interleaved axes. `group_by_mesh` receives finished keys and uses them just to order large
 * groups.
 */
#include "tavik_scene_runtime/mesh_data.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace tavik_scene_runtime::world {

// An animated copy replaces positions, normals, tangents and the last word, but keeps the streamed
// index and texture coordinate slots. The low bit of `set` picks one of two position buffers, so a
// running counter alternates between them.
MeshDataPointers mesh_data_pointers(const StreamedMeshSlots& slots, std::uint32_t database_value,
                                    const std::optional<AnimatedMeshWords>& animated, unsigned set) {
  MeshDataPointers record;
  if (animated) {
    record.words = {slots[0],       animated->animated[set & 1u], animated->buffer_2, animated->buffer_3, slots[4],
                    animated->value};
  } else {
    record.words = {slots[0], slots[1], slots[2], slots[3], slots[4], database_value};
  }
  return record;
}

// Cells are half a unit wide and shifted by 2^20 to make negatives fit: 1.3 floors to 2 and gives
// 1048578, -0.3 floors to -1 and gives 1048575. Coordinates outside the range clamp to 0 or 2^21 -
// 1.
std::uint32_t morton_axis(float coordinate) {
  constexpr std::int64_t kOffset = std::int64_t{1} << 20;
  constexpr std::int64_t kMax = (std::int64_t{1} << 21) - 1;
  const double scaled = std::floor(2.0 * static_cast<double>(coordinate));
  std::int64_t v = 0;
  // Casting NaN or a value beyond 64 bits to an integer is undefined, so these cases are settled
  // first. NaN ends up in the cell of coordinate zero.
  if (std::isnan(scaled)) {
    v = 0;
  } else if (scaled >= 9.2233720368547758e18) {
    v = std::numeric_limits<std::int64_t>::max();
  } else if (scaled <= -9.2233720368547758e18) {
    v = std::numeric_limits<std::int64_t>::min();
  } else {
    v = static_cast<std::int64_t>(scaled);
  }
  // Saturating add: the clamp below makes the extremes land on the range ends.
  v = v > std::numeric_limits<std::int64_t>::max() - kOffset ? std::numeric_limits<std::int64_t>::max() : v + kOffset;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kMax));
}

namespace {
// Bit k moves to bit 3k, leaving two gaps for the other axes: 0b101 becomes 0b1000001.
std::uint64_t spread_bits(std::uint32_t value) {
  std::uint64_t out = 0;
  for (unsigned k = 0; k < 21; ++k) out |= static_cast<std::uint64_t>((value >> k) & 1u) << (3 * k);
  return out;
}
}  // namespace

std::uint64_t morton_key(const std::array<float, 3>& position) {
  return spread_bits(morton_axis(position[0])) | (spread_bits(morton_axis(position[1])) << 1) |
         (spread_bits(morton_axis(position[2])) << 2);
}

// Groups appear in the order their mesh is first met, and their entries are indices into the input
// spans.
std::vector<MeshGroup> group_by_mesh(std::span<const std::uint64_t> meshes, std::span<const std::uint64_t> keys) {
  TAVIK_ASSERT(meshes.size() == keys.size(), "one Z-order key per attached entry");
  std::vector<MeshGroup> groups;
  std::unordered_map<std::uint64_t, std::size_t> group_of;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const auto [found, inserted] = group_of.try_emplace(meshes[i], groups.size());
    if (inserted) groups.push_back({meshes[i], {}});
    groups[found->second].entries.push_back(i);
  }
  for (MeshGroup& group : groups) {
    // Groups up to the threshold keep input order. In sorted ones, entries with equal keys may
    // come out in any order.
    if (group.entries.size() > kSortedGroupThreshold) {
      std::sort(group.entries.begin(), group.entries.end(),
                [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    }
  }
  return groups;
}

}  // namespace tavik_scene_runtime::world
