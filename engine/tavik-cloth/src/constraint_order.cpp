/*
 * Turns constraint lists into batches in a fixed sequence: colour_constraints gives each
 * constraint a colour, order_by_colour yields the permutation that groups equal colours, and
 * batch_offsets reads the colours after that permutation has been applied. TetherCandidate's
 * comparison drives the heap in TetherQueue, and both it and sort_tethers compare floats through
 * total_order_key, so that NaN and signed zero have fixed places as well. The free functions share
 * no state, and their results depend on the order of their input, not on addresses or hashing.
 */
#include "constraint_order.hpp"

#include <bit>
#include <cstring>
#include <numeric>

namespace tavik_cloth::detail {
namespace {

// Bit sets of 64-bit words, one per vertex; bit k of word w marks colour 64w + k.
class ColourSets {
 public:
  explicit ColourSets(std::size_t vertex_count) : sets_(vertex_count) {}

  // Finds the lowest bit clear in the union of the vertices' sets, sets it for each of them and
  // returns its number. Every index must be below the vertex count given to the constructor.
  template <std::size_t N>
  std::uint32_t take(const std::array<std::size_t, N>& vertices) {
    std::size_t words = 0;
    for (std::size_t v : vertices) words = std::max(words, sets_[v].size());
    std::size_t w = 0;
    std::uint64_t used = 0;
    for (; w < words; ++w) {
      used = 0;
      // A set shorter than w + 1 words has no colour in word w yet, so it counts as zero there.
      for (std::size_t v : vertices) used |= w < sets_[v].size() ? sets_[v][w] : 0;
      if (used != ~std::uint64_t{0}) break;
    }
    // When every word is full, used still holds the last full one. Clearing it selects bit 0 of a
    // new word: after colours 0 to 63 the next is 64 * 1 + 0 = 64.
    if (w == words) used = 0;
    const int bit = std::countr_one(used);
    for (std::size_t v : vertices) {
      if (sets_[v].size() < w + 1) sets_[v].resize(w + 1, 0);
      sets_[v][w] |= std::uint64_t{1} << bit;
    }
    return static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(bit));
  }

 private:
  std::vector<std::vector<std::uint64_t>> sets_;
};

}  // namespace

std::vector<std::uint32_t> colour_constraints(std::span<const DistanceConstraint> constraints,
                                              std::size_t vertex_count) {
  ColourSets sets(vertex_count);
  std::vector<std::uint32_t> colours;
  colours.reserve(constraints.size());
  for (const auto& c : constraints) colours.push_back(sets.take(std::array{c.a, c.b}));
  return colours;
}

std::vector<std::uint32_t> colour_constraints(std::span<const BendingConstraint> constraints,
                                              std::size_t vertex_count) {
  ColourSets sets(vertex_count);
  std::vector<std::uint32_t> colours;
  colours.reserve(constraints.size());
  for (const auto& c : constraints) colours.push_back(sets.take(c.vertices));
  return colours;
}

std::vector<std::size_t> order_by_colour(std::span<const std::uint32_t> colours) {
  std::vector<std::size_t> order(colours.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return colours[a] < colours[b]; });
  return order;
}

std::vector<std::int32_t> batch_offsets(std::span<const std::uint32_t> sorted_colours) {
  std::vector<std::int32_t> offsets;
  // No colours give no offsets at all, so the number of batches is the size less one only for a
  // non-empty result.
  if (sorted_colours.empty()) return offsets;
  offsets.push_back(0);
  for (std::size_t i = 1; i < sorted_colours.size(); ++i) {
    // Colours 0, 0, 1, 1, 1, 2 give the offsets 0, 2, 5, 6.
    if (sorted_colours[i] != sorted_colours[i - 1]) offsets.push_back(static_cast<std::int32_t>(i));
  }
  offsets.push_back(static_cast<std::int32_t>(sorted_colours.size()));
  return offsets;
}

std::int32_t total_order_key(float value) {
  std::int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // For a negative value the shifts make 0x7fffffff, which flips every bit but the sign, so larger
  // magnitudes sort lower; -0 becomes -1, just below +0 at 0. Other values pass unchanged.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Vertex and source break ties in distance, so candidates that differ are popped in an order that
// does not depend on how they were pushed.
bool TetherCandidate::operator<(const TetherCandidate& other) const {
  const std::int32_t a = total_order_key(distance), b = total_order_key(other.distance);
  if (a != b) return a < b;
  if (vertex != other.vertex) return vertex < other.vertex;
  return source < other.source;
}

void TetherQueue::push(TetherCandidate candidate) {
  heap_.push_back(candidate);
  std::size_t i = heap_.size() - 1;
  while (i > 0 && heap_[i] < heap_[(i - 1) / 2]) {
    std::swap(heap_[i], heap_[(i - 1) / 2]);
    i = (i - 1) / 2;
  }
}

std::optional<TetherCandidate> TetherQueue::pop() {
  if (heap_.empty()) return std::nullopt;
  const TetherCandidate root = heap_.front();
  const TetherCandidate last = heap_.back();
  heap_.pop_back();
  // The last element was the root itself; going on would write to an empty heap.
  if (heap_.empty()) return root;
  // Move the hole down to the bottom along the lesser children, then the last
  // element up from there.
  std::size_t hole = 0;
  for (;;) {
    const std::size_t left = 2 * hole + 1;
    if (left >= heap_.size()) break;
    const std::size_t right = left + 1;
    const std::size_t child = right < heap_.size() && heap_[right] < heap_[left] ? right : left;
    heap_[hole] = heap_[child];
    hole = child;
  }
  heap_[hole] = last;
  while (hole > 0 && heap_[hole] < heap_[(hole - 1) / 2]) {
    std::swap(heap_[hole], heap_[(hole - 1) / 2]);
    hole = (hole - 1) / 2;
  }
  return root;
}

void sort_tethers(std::span<Tether> tethers) {
  std::stable_sort(tethers.begin(), tethers.end(),
                   [](const Tether& a, const Tether& b) { return total_less(a.rest_length, b.rest_length); });
}

std::vector<glm::vec3> previous_pin_targets(std::span<const ClothPin> pins, std::span<const glm::vec3> positions) {
  std::vector<glm::vec3> out;
  out.reserve(pins.size());
  for (const auto& pin : pins) out.push_back(pin.vertex < positions.size() ? positions[pin.vertex] : pin.target);
  return out;
}

std::vector<glm::vec3> frame_displacements(std::span<const glm::vec3> velocities, float dt) {
  std::vector<glm::vec3> out;
  out.reserve(velocities.size());
  for (const auto& v : velocities) out.push_back(v * dt);
  return out;
}

std::vector<float> self_contact_radii(std::span<const float> shortest_edges, float self_collision_distance) {
  // A NaN distance fails the comparison and gives a limit of 0.
  const float limit = self_collision_distance > 0.0f ? self_collision_distance : 0.0f;
  std::vector<float> out;
  out.reserve(shortest_edges.size());
  for (float edge : shortest_edges) {
    const float scaled = 0.8f * edge;
    // With a limit of 0.02, an edge of 0.01 gives 0.008 and an infinite edge gives 0.02.
    out.push_back(scaled != scaled ? limit : std::min(limit, scaled));
  }
  return out;
}

}  // namespace tavik_cloth::detail
