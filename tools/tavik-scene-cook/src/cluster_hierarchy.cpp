#include "cluster_hierarchy.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_mesh/meshopt_allocator.hpp"

namespace tavik_scene_cook {
namespace {

// Clusters a group simplifies into one: each level holds about a quarter of
// the clusters and triangles of the one below.
constexpr std::size_t kGroupSize = 4;

float distance(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A sphere around the members' spheres: centred on their centres' mean, as
// large as the farthest member reaches.
std::array<float, 4> enclosing_sphere(const std::vector<HierarchyCluster>& clusters,
                                      std::span<const std::uint32_t> members) {
  std::array<float, 4> sphere{};
  for (const std::uint32_t m : members) {
    for (std::size_t k = 0; k < 3; ++k) sphere[k] += clusters[m].sphere[k] / static_cast<float>(members.size());
  }
  for (const std::uint32_t m : members) {
    sphere[3] = std::max(sphere[3], distance(sphere, clusters[m].sphere) + clusters[m].sphere[3]);
  }
  // Rounding must not leave a member's edge outside.
  sphere[3] *= 1.0f + 1e-5f;
  return sphere;
}

// Neighbours of each cluster of `level` (positions in it) by the mesh
// vertices they share, most shared first.
std::vector<std::vector<std::uint32_t>> neighbours(const std::vector<HierarchyCluster>& clusters,
                                                   std::span<const std::uint32_t> level) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_vertex;  // (vertex, position in level)
  for (std::uint32_t i = 0; i < level.size(); ++i) {
    std::vector<std::uint32_t> vertices = clusters[level[i]].indices;
    std::ranges::sort(vertices);
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    for (const std::uint32_t v : vertices) by_vertex.emplace_back(v, i);
  }
  std::ranges::sort(by_vertex);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> shared(level.size());  // (position, count)
  for (std::size_t begin = 0; begin < by_vertex.size();) {
    std::size_t end = begin;
    while (end < by_vertex.size() && by_vertex[end].first == by_vertex[begin].first) ++end;
    for (std::size_t a = begin; a < end; ++a) {
      for (std::size_t b = begin; b < end; ++b) {
        if (a == b) continue;
        auto& list = shared[by_vertex[a].second];
        const std::uint32_t other = by_vertex[b].second;
        const auto found = std::ranges::find(list, other, &std::pair<std::uint32_t, std::uint32_t>::first);
        if (found == list.end()) {
          list.emplace_back(other, 1);
        } else {
          ++found->second;
        }
      }
    }
    begin = end;
  }
  std::vector<std::vector<std::uint32_t>> result(level.size());
  for (std::size_t i = 0; i < level.size(); ++i) {
    std::ranges::sort(shared[i], [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (const auto& [other, count] : shared[i]) result[i].push_back(other);
  }
  return result;
}

// Groups of up to kGroupSize clusters of `level`, each grown from its first
// member through shared vertices, or, where none is left beside it, by the
// nearest cluster not yet taken (pieces that do not touch). Returns cluster
// indices.
std::vector<std::vector<std::uint32_t>> group_level(const std::vector<HierarchyCluster>& clusters,
                                                    std::span<const std::uint32_t> level) {
  const std::vector<std::vector<std::uint32_t>> adjacent = neighbours(clusters, level);
  std::vector<bool> taken(level.size(), false);
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::uint32_t seed = 0; seed < level.size(); ++seed) {
    if (taken[seed]) continue;
    std::vector<std::uint32_t> members{seed};
    taken[seed] = true;
    while (members.size() < kGroupSize) {
      std::optional<std::uint32_t> next;
      for (const std::uint32_t m : members) {
        for (const std::uint32_t other : adjacent[m]) {
          if (!taken[other]) {
            next = other;
            break;
          }
        }
        if (next) break;
      }
      if (!next) {
        float nearest = 0.0f;
        for (std::uint32_t other = seed + 1; other < level.size(); ++other) {
          if (taken[other]) continue;
          const float d = distance(clusters[level[seed]].sphere, clusters[level[other]].sphere);
          if (!next || d < nearest) {
            next = other;
            nearest = d;
          }
        }
      }
      if (!next) break;
      taken[*next] = true;
      members.push_back(*next);
    }
    std::vector<std::uint32_t>& group = groups.emplace_back();
    for (const std::uint32_t m : members) group.push_back(level[m]);
  }
  return groups;
}

std::size_t vertex_count(std::span<const std::uint32_t> indices) {
  std::vector<std::uint32_t> vertices(indices.begin(), indices.end());
  std::ranges::sort(vertices);
  return static_cast<std::size_t>(std::unique(vertices.begin(), vertices.end()) - vertices.begin());
}

// The group's triangles simplified until they fit one cluster; none when
// they cannot keep a triangle. The simplifier runs over the group's own
// vertices, so its cost follows the group and not the mesh.
std::optional<HierarchyCluster> simplify_group(std::span<const Vec3> positions,
                                               const std::vector<HierarchyCluster>& clusters,
                                               std::span<const std::uint32_t> members) {
  std::vector<std::uint32_t> mesh_indices;
  float finer_error = 0.0f;
  std::uint32_t level = 0;
  for (const std::uint32_t m : members) {
    mesh_indices.insert(mesh_indices.end(), clusters[m].indices.begin(), clusters[m].indices.end());
    finer_error = std::max(finer_error, clusters[m].error);
    level = std::max(level, clusters[m].level + 1);
  }
  std::vector<std::uint32_t> vertices(mesh_indices);
  std::ranges::sort(vertices);
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  std::vector<Vec3> local_positions;
  for (const std::uint32_t v : vertices) local_positions.push_back(positions[v]);
  std::vector<std::uint32_t> local;
  for (const std::uint32_t i : mesh_indices) {
    local.push_back(static_cast<std::uint32_t>(std::ranges::lower_bound(vertices, i) - vertices.begin()));
  }
  const float scale = meshopt_simplifyScale(local_positions[0].data(), local_positions.size(), sizeof(Vec3));

  std::size_t target = std::min<std::size_t>(local.size() / 3, kClusterTriangleLimit);
  std::vector<std::uint32_t> simplified(local.size());
  while (target > 0) {
    float error = 0.0f;
    simplified.resize(local.size());
    simplified.resize(meshopt_simplify(simplified.data(), local.data(), local.size(), local_positions[0].data(),
                                       local_positions.size(), sizeof(Vec3), target * 3, 1.0f, 0, &error));
    // Pieces that do not touch keep their triangles under the topology-keeping simplifier.
    if (simplified.size() > target * 3) {
      simplified.resize(local.size());
      simplified.resize(meshopt_simplifySloppy(simplified.data(), local.data(), local.size(), local_positions[0].data(),
                                               local_positions.size(), sizeof(Vec3), target * 3, 1.0f, &error));
    }
    const std::size_t triangles = simplified.size() / 3;
    if (triangles > 0 && triangles <= kClusterTriangleLimit && vertex_count(simplified) <= kClusterVertexLimit) {
      HierarchyCluster parent;
      for (const std::uint32_t i : simplified) parent.indices.push_back(vertices[i]);
      parent.sphere = enclosing_sphere(clusters, members);
      // Errors add up level over level: the bound holds against level 0, not only the group.
      parent.error = finer_error + error * scale;
      parent.level = level;
      return parent;
    }
    target = target * 3 / 4;
  }
  return std::nullopt;
}

}  // namespace

ClusterHierarchy build_cluster_hierarchy(std::span<const Vec3> positions, std::vector<HierarchyCluster> level0) {
  tavik_mesh::install_meshopt_allocator();
  ClusterHierarchy hierarchy;
  hierarchy.clusters = std::move(level0);
  std::vector<std::uint32_t> level(hierarchy.clusters.size());
  for (std::uint32_t i = 0; i < level.size(); ++i) level[i] = i;

  while (level.size() > 1) {
    std::vector<std::uint32_t> next;
    for (std::vector<std::uint32_t>& members : group_level(hierarchy.clusters, level)) {
      std::optional<HierarchyCluster> parent = simplify_group(positions, hierarchy.clusters, members);
      // A lone cluster moves up only when it gets coarser; a group that does not simplify waits a level.
      const bool coarser =
          parent && (members.size() > 1 || parent->indices.size() < hierarchy.clusters[members[0]].indices.size());
      if (!coarser) {
        next.insert(next.end(), members.begin(), members.end());
        continue;
      }
      parent->finer_group = static_cast<std::uint32_t>(hierarchy.groups.size());
      hierarchy.groups.push_back(std::move(members));
      next.push_back(static_cast<std::uint32_t>(hierarchy.clusters.size()));
      hierarchy.clusters.push_back(std::move(*parent));
    }
    if (next.size() == level.size()) break;
    level = std::move(next);
  }
  if (level.size() > kGroupChildLimit) {
    TAVIK_PANIC("a mesh of the default scene keeps {} clusters at its coarsest level, more than a group's {}",
                level.size(), kGroupChildLimit);
  }
  hierarchy.groups.push_back(std::move(level));
  return hierarchy;
}

}  // namespace tavik_scene_cook
