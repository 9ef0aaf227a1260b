// The orders behind the constraint data: colouring, batch offsets, vertex-pair
// keys, the float total order, the tether queue and sort, and the per-vertex
// helpers of the step.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "constraint_order.hpp"

namespace tavik_cloth::detail {
namespace {

std::vector<DistanceConstraint> chain(std::initializer_list<std::pair<std::size_t, std::size_t>> edges) {
  std::vector<DistanceConstraint> out;
  for (const auto& [a, b] : edges) out.push_back({a, b, 1.0f});
  return out;
}

// Constraints are coloured in list order, and each takes the lowest colour not yet used at its
// vertices. In the chain, (0,1) gets 0, (1,2) shares vertex 1 and gets 1, and (2,3) meets only
// colour 1 at vertex 2, so 0 is free again.
TEST(Colouring, TakesTheSmallestColourFreeAtEveryVertex) {
  struct Case {
    const char* name;
    std::vector<DistanceConstraint> constraints;
    std::vector<std::uint32_t> colours;
  };
  const Case cases[] = {
      {"disjoint", chain({{0, 1}, {2, 3}, {4, 5}}), {0, 0, 0}},
      {"chain", chain({{0, 1}, {1, 2}, {2, 3}}), {0, 1, 0}},
      {"star", chain({{0, 1}, {0, 2}, {0, 3}, {0, 4}}), {0, 1, 2, 3}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_constraints(std::span<const DistanceConstraint>(c.constraints), 6), c.colours) << c.name;
  }
}

// All 65 constraints meet at vertex 0 and need colours 0 to 64, one more than a 64-bit word has
// bits, so a used-colour mask held in a single word could not pass.
TEST(Colouring, SixtyFiveAtOneVertexReachColourSixtyFour) {
  std::vector<DistanceConstraint> star;
  for (std::size_t k = 1; k <= 65; ++k) star.push_back({0, k, 1.0f});
  const auto colours = colour_constraints(std::span<const DistanceConstraint>(star), 66);
  for (std::uint32_t k = 0; k < 65; ++k) EXPECT_EQ(colours[k], k);
  EXPECT_EQ(colours.back(), 64u);
}

TEST(Colouring, NoBatchSharesAVertex) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t n = 2 + random() % 40;
    std::vector<BendingConstraint> bends(random() % 80);
    for (auto& bend : bends) {
      std::set<std::size_t> picked;
      while (picked.size() < 4 && picked.size() < n) picked.insert(random() % n);
      std::size_t k = 0;
      for (std::size_t v : picked) bend.vertices[k++] = v;
      // With n of 2 or 3 there are too few distinct vertices, so the spare slots repeat the first
      // one. Such a constraint must not clash with itself, which is why the check below first
      // reduces it to a set of its own vertices.
      for (; k < 4; ++k) bend.vertices[k] = bend.vertices[0];
    }
    const auto colours = colour_constraints(std::span<const BendingConstraint>(bends), n);
    const auto order = order_by_colour(colours);
    std::vector<std::uint32_t> sorted;
    for (std::size_t i : order) sorted.push_back(colours[i]);
    const auto offsets = batch_offsets(sorted);
    for (std::size_t b = 0; b + 1 < offsets.size(); ++b) {
      std::set<std::size_t> seen;
      for (std::int32_t e = offsets[b]; e < offsets[b + 1]; ++e) {
        std::set<std::size_t> own(bends[order[e]].vertices.begin(), bends[order[e]].vertices.end());
        for (std::size_t v : own) EXPECT_TRUE(seen.insert(v).second) << "vertex " << v << " twice in batch " << b;
      }
    }
    if (!bends.empty()) {
      EXPECT_EQ(offsets.front(), 0);
      EXPECT_EQ(offsets.back(), static_cast<std::int32_t>(bends.size()));
    }
  }
}

TEST(Colouring, SortKeepsEqualColoursInOrderAndOffsetsMarkEachColour) {
  const std::vector<std::uint32_t> colours{1, 0, 1, 0, 2};
  // Colour 0 sits at indices 1 and 3, colour 1 at 0 and 2, colour 2 at 4; within a colour the
  // indices keep their order.
  EXPECT_EQ(order_by_colour(colours), (std::vector<std::size_t>{1, 3, 0, 2, 4}));
  // Batch b covers offsets[b] up to but not including offsets[b + 1], so three colours give four
  // offsets and the last one equals the number of constraints.
  EXPECT_EQ(batch_offsets(std::vector<std::uint32_t>{0, 0, 1, 1, 2}), (std::vector<std::int32_t>{0, 2, 4, 5}));
  EXPECT_TRUE(batch_offsets({}).empty());
}

TEST(VertexPairs, AreUnorderedAndCompareLexicographically) {
  EXPECT_EQ(VertexPair::of(3, 1), VertexPair::of(1, 3));
  EXPECT_LT(VertexPair::of(1, 9), VertexPair::of(2, 5));
  EXPECT_LT(VertexPair::of(2, 5), VertexPair::of(2, 7));
  PairSet set;
  EXPECT_TRUE(set.insert(VertexPair::of(1, 3)).second);
  EXPECT_FALSE(set.insert(VertexPair::of(3, 1)).second);
  EXPECT_EQ(set.size(), 1u);
}

TEST(TotalOrder, PutsEveryFloatInItsPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Plain < cannot produce this order: it finds -0 equal to +0 and is false for every comparison
  // with a NaN. Here the sign of a NaN decides which end it goes to.
  const float ascending[] = {-nan, -inf, -1.0f, -0.0f, 0.0f, 1e-30f, 1.0f, inf, nan};
  for (std::size_t k = 0; k + 1 < std::size(ascending); ++k) {
    EXPECT_TRUE(total_less(ascending[k], ascending[k + 1])) << k;
    EXPECT_FALSE(total_less(ascending[k + 1], ascending[k])) << k;
  }
}

TEST(TetherQueue, PopsNearestThenLowerVertexThenLowerSource) {
  TetherQueue queue;
  EXPECT_FALSE(queue.pop().has_value());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TetherCandidate pushed[] = {{nan, 0, 0},   {1.0f, 5, 2}, {0.0f, 3, 0}, {1.0f, 4, 9},
                                    {-0.0f, 9, 0}, {1.0f, 4, 1}, {2.0f, 0, 0}};
  for (const auto& c : pushed) queue.push(c);
  const std::vector<std::tuple<float, std::uint32_t, std::uint32_t>> expected = {
      {-0.0f, 9, 0}, {0.0f, 3, 0}, {1.0f, 4, 1}, {1.0f, 4, 9}, {1.0f, 5, 2}, {2.0f, 0, 0}};
  for (const auto& [distance, vertex, source] : expected) {
    const auto c = queue.pop();
    ASSERT_TRUE(c);
    // -0.0f == 0.0f holds, so only the sign bit shows that the negative zero of vertex 9 came out
    // before the positive zero of vertex 3.
    EXPECT_EQ(std::signbit(c->distance), std::signbit(distance));
    EXPECT_EQ(c->distance, distance);
    EXPECT_EQ(c->vertex, vertex);
    EXPECT_EQ(c->source, source);
  }
  // The NaN candidate went in first and must come out last. It is checked apart from the table
  // because NaN compares unequal even to itself.
  const auto last = queue.pop();
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::isnan(last->distance));
  EXPECT_FALSE(queue.pop().has_value());
  EXPECT_TRUE(queue.empty());
}

TEST(TetherSort, IsStableAndAscendingWithNanLast) {
  std::vector<Tether> tethers;
  const float lengths[] = {2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 2.0f, 0.5f};
  for (std::size_t k = 0; k < std::size(lengths); ++k) tethers.push_back({0, k, lengths[k]});
  sort_tethers(tethers);
  std::vector<std::size_t> anchors;
  for (const auto& t : tethers) anchors.push_back(t.anchor);
  EXPECT_EQ(anchors, (std::vector<std::size_t>{4, 2, 0, 3, 1}));
}

TEST(StepHelpers, PinTargetsDisplacementsAndRadii) {
  const std::vector<glm::vec3> positions{{1, 2, 3}};
  const std::vector<ClothPin> pins{{0, {9, 9, 9}}, {5, {7, 8, 9}}};
  // A pin on an existing vertex yields that vertex's current position, not its target. Pin 5 lies
  // beyond the single position, so its own target is used instead.
  EXPECT_EQ(previous_pin_targets(pins, positions), (std::vector<glm::vec3>{{1, 2, 3}, {7, 8, 9}}));
  EXPECT_EQ(frame_displacements(std::vector<glm::vec3>{{1, -2, 4}}, 0.5f), (std::vector<glm::vec3>{{0.5f, -1, 2}}));
  const float none = std::numeric_limits<float>::max();
  struct Case {
    float shortest, distance, radius;
  };
  // The radius is the smaller of the distance and 0.8 times the shortest length, and not below 0:
  // lengths 1 and 2 give 0.8, a distance of -1 gives 0. A NaN length leaves the distance as it is.
  const Case cases[] = {{1.0f, 2.0f, 0.8f},
                        {1.0f, 0.5f, 0.5f},
                        {none, 0.3f, 0.3f},
                        {1.0f, -1.0f, 0.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.4f, 0.4f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(self_contact_radii(std::vector<float>{c.shortest}, c.distance)[0], c.radius)
        << c.shortest << " " << c.distance;
  }
}

TEST(Clamp01, MapsNanToZero) {
  EXPECT_EQ(clamp01(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(clamp01(-1.0f), 0.0f);
  EXPECT_EQ(clamp01(0.25f), 0.25f);
  EXPECT_EQ(clamp01(3.0f), 1.0f);
}

}  // namespace
}  // namespace tavik_cloth::detail
