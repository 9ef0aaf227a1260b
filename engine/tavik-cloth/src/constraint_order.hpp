#pragma once
// The orders that decide the solver's constraint data: greedy colouring of
// constraint lists into batches without shared vertices, the stable reorder by
// colour, the vertex-pair keys of mesh edges, the total order of floats, the
// tether search queue and the tether sort, and the per-vertex helpers of the
// step. Internal to tavik-cloth.

#include <glm/vec3.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "tavik_cloth/solver.hpp"

namespace tavik_cloth::detail {

// An undirected mesh edge: (min, max), compared lexicographically.
struct VertexPair {
  std::size_t low = 0, high = 0;
  static VertexPair of(std::size_t i, std::size_t j) { return {std::min(i, j), std::max(i, j)}; }
  auto operator<=>(const VertexPair&) const = default;
};
using EdgeOpposites = std::map<VertexPair, std::vector<std::size_t>>;
using PairSet = std::set<VertexPair>;
using PairIndex = std::map<VertexPair, std::uint32_t>;

// The smallest colour unused at every vertex of each constraint, in list order.
std::vector<std::uint32_t> colour_constraints(std::span<const DistanceConstraint> constraints,
                                              std::size_t vertex_count);
std::vector<std::uint32_t> colour_constraints(std::span<const BendingConstraint> constraints, std::size_t vertex_count);

// The permutation that orders `colours` ascending, equal colours keeping their order.
std::vector<std::size_t> order_by_colour(std::span<const std::uint32_t> colours);

template <typename T>
std::vector<T> reorder(std::span<const T> items, std::span<const std::size_t> permutation) {
  std::vector<T> out;
  out.reserve(permutation.size());
  for (std::size_t i : permutation) out.push_back(items[i]);
  return out;
}

// 0, every position where the colour changes in the ordered list, and its size.
std::vector<std::int32_t> batch_offsets(std::span<const std::uint32_t> sorted_colours);

// The signed integer whose order is the total order of floats:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float value);
inline bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

struct TetherCandidate {
  float distance = 0.0f;  // summed rest lengths walked
  std::uint32_t vertex = 0;
  std::uint32_t source = 0;  // the pinned vertex the walk started from
  bool operator<(const TetherCandidate& other) const;
};

// An array-backed binary min-heap of candidates.
class TetherQueue {
 public:
  void push(TetherCandidate candidate);
  std::optional<TetherCandidate> pop();
  bool empty() const { return heap_.empty(); }

 private:
  std::vector<TetherCandidate> heap_;
};

// Stable, ascending by rest length in the total order.
void sort_tethers(std::span<Tether> tethers);

// Where each pin's vertex is now, or the pin's own target when its index is out of range.
std::vector<glm::vec3> previous_pin_targets(std::span<const ClothPin> pins, std::span<const glm::vec3> positions);
std::vector<glm::vec3> frame_displacements(std::span<const glm::vec3> velocities, float dt);
// min(max(distance, 0), 0.8 x shortest incident edge); the limit where that is NaN.
std::vector<float> self_contact_radii(std::span<const float> shortest_edges, float self_collision_distance);

// [0, 1]; NaN gives 0.
inline float clamp01(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

}  // namespace tavik_cloth::detail
