#pragma once
// The per-node mesh records the world uploads for the GPU ("MeshData
// pointers": where a node's mesh data lies, as bindless buffer indices), and
// the pure rules the world applies to the meshes attached in a frame: the
// Z-order key of a position and the grouping of attached nodes by mesh. Pure
// functions and plain records; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik_scene_runtime::world {

inline constexpr std::uint32_t kNoBuffer = 0xFFFFFFFF;

// Six words uploaded as they stand (24 bytes per node slot). Words 0 to 4 are
// bindless buffer indices (`kNoBuffer` when absent), word 5 the mesh's own value.
struct MeshDataPointers {
  std::array<std::uint32_t, 6> words{kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, 0};
  friend bool operator==(const MeshDataPointers&, const MeshDataPointers&) = default;
};
static_assert(sizeof(MeshDataPointers) == 24);

// The five buffer slots of a streamed mesh (A to E), as bindless indices.
using StreamedMeshSlots = std::array<std::uint32_t, 5>;

// The buffers of an animated mesh: one vertex buffer per frame parity, two
// further buffers and the record's own value.
struct AnimatedMeshWords {
  std::array<std::uint32_t, 2> animated{kNoBuffer, kNoBuffer};
  std::uint32_t buffer_2 = kNoBuffer;
  std::uint32_t buffer_3 = kNoBuffer;
  std::uint32_t value = 0;
};

// The record of a node for set `set` (0 or 1): slots A to E and the database
// entry's value for a static mesh; for an animated mesh words 1 to 3 and 5
// come from its animated buffers (word 1 from the buffer of that set).
MeshDataPointers mesh_data_pointers(const StreamedMeshSlots& slots, std::uint32_t database_value,
                                    const std::optional<AnimatedMeshWords>& animated, unsigned set);

// Z-order key of a position at half-unit resolution: per axis floor(2 v) + 2^20
// (saturating; NaN counts as 0 before the offset), clamped to [0, 2^21 - 1];
// bit k of x goes to bit 3k, of y to 3k + 1, of z to 3k + 2.
std::uint64_t morton_key(const std::array<float, 3>& position);
// The per-axis value before interleaving.
std::uint32_t morton_axis(float coordinate);

// Groups the entries of an attached list by mesh identity: groups in order of
// their mesh's first appearance, entries in list order. A group of more than
// `kSortedGroupThreshold` entries is then ordered by ascending `keys[entry]`
// (the Z-order key of the entry's node), so nodes close in space are adjacent.
inline constexpr std::size_t kSortedGroupThreshold = 63;
struct MeshGroup {
  std::uint64_t mesh = 0;
  std::vector<std::size_t> entries;  // positions in the attached list
};
std::vector<MeshGroup> group_by_mesh(std::span<const std::uint64_t> meshes, std::span<const std::uint64_t> keys);

}  // namespace tavik_scene_runtime::world
