#pragma once
// What a coarser level of detail keeps of each island of a mesh (triangles
// joined through shared vertices: a trunk, a branch, a card, a wall): the
// island's surface area and the diagonal of its bounding box, against the
// finest level's. Levels index the mesh's one vertex array, so a level's
// triangle belongs to the island of its first vertex.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik_scene_cook::testing {

struct IslandShare {
  std::uint32_t island = 0;  // a vertex of the island, naming it
  double finest_area = 0.0;
  double area = 0.0;  // of the coarser level
  double finest_diagonal = 0.0;
  double diagonal = 0.0;
};

// Every island of the finest level with a surface, and what `level` keeps of it.
inline std::vector<IslandShare> island_shares(std::span<const std::array<float, 3>> positions,
                                              std::span<const std::uint32_t> finest,
                                              std::span<const std::uint32_t> level) {
  std::vector<std::uint32_t> parent(positions.size());
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
  const auto root = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (std::size_t i = 0; i + 2 < finest.size(); i += 3) {
    for (std::size_t k = 1; k < 3; ++k) parent[root(finest[i + k])] = root(finest[i]);
  }
  struct Sum {
    double area = 0.0;
    std::array<float, 3> low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
    double diagonal() const {
      if (low[0] > high[0]) return 0.0;
      return std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
    }
  };
  const auto sums = [&](std::span<const std::uint32_t> indices) {
    std::vector<Sum> out(positions.size());
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
      const auto& a = positions[indices[i]];
      const auto& b = positions[indices[i + 1]];
      const auto& c = positions[indices[i + 2]];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      Sum& sum = out[root(indices[i])];
      sum.area += 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
      for (const auto* p : {&a, &b, &c}) {
        for (std::size_t d = 0; d < 3; ++d) {
          sum.low[d] = std::min(sum.low[d], (*p)[d]);
          sum.high[d] = std::max(sum.high[d], (*p)[d]);
        }
      }
    }
    return out;
  };
  const std::vector<Sum> before = sums(finest);
  const std::vector<Sum> after = sums(level);
  std::vector<IslandShare> shares;
  for (std::uint32_t v = 0; v < positions.size(); ++v) {
    if (before[v].area <= 0.0) continue;
    shares.push_back({v, before[v].area, after[v].area, before[v].diagonal(), after[v].diagonal()});
  }
  return shares;
}

}  // namespace tavik_scene_cook::testing
