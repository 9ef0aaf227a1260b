#pragma once
// The level-of-detail tree over a mesh's meshlet clusters, as the cook builds
// it before packing: level 0 holds the mesh's triangles, each exactly once;
// a few neighbouring clusters form a group whose triangles, simplified, make
// the one cluster above it (the cluster that replaces the group when its
// error is small on screen); the clusters no group takes form the root group,
// where a descent starts. A cluster's error bounds how far its surface lies
// from level 0 and is never below the errors it replaces, and its sphere
// encloses the spheres of its group, so a cluster judged fine enough is never
// refined below. Deterministic (no threads, no unordered containers).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry.hpp"

namespace tavik_scene_cook {

inline constexpr std::uint32_t kClusterVertexLimit = 64;
inline constexpr std::uint32_t kClusterTriangleLimit = 124;
inline constexpr std::uint32_t kGroupChildLimit = 64;
inline constexpr std::uint32_t kNoFinerGroup = 0xFFFFFFFF;

struct HierarchyCluster {
  std::vector<std::uint32_t> indices;  // mesh vertices, three a triangle
  std::array<float, 4> sphere{};       // centre and radius in the mesh's space
  float error = 0.0f;                  // in the mesh's units
  std::uint32_t level = 0;
  std::uint32_t finer_group = kNoFinerGroup;  // the group this cluster replaces
};

struct ClusterHierarchy {
  std::vector<HierarchyCluster> clusters;
  std::vector<std::vector<std::uint32_t>> groups;  // clusters of each group, the root last
  std::uint32_t root_group() const { return static_cast<std::uint32_t>(groups.size() - 1); }
};

// `level0` are the mesh's clusters (at most 64 vertices and 124 triangles
// each, their spheres enclosing their vertices). Coarser levels are made
// while a level still reduces the cluster count; a mesh whose coarsest level
// keeps more than 64 clusters stops the cook.
ClusterHierarchy build_cluster_hierarchy(std::span<const Vec3> positions, std::vector<HierarchyCluster> level0);

}  // namespace tavik_scene_cook
