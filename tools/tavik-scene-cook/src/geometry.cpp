#include "geometry.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>

#include "cluster_hierarchy.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_mesh/meshopt_allocator.hpp"
#include "tavik_model_api/cluster_pages.hpp"
#include "tavik_model_api/cluster_ref.hpp"
#include "tavik_model_api/packed_pages.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"

namespace tavik_scene_cook {
namespace {

namespace vg = tavik_virtualized_geometry;

constexpr float kGeometryPi = std::numbers::pi_v<float>;

Vec3 normalized(const Vec3& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0.0f) return {0.0f, 1.0f, 0.0f};
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Rings from pole to pole, `segments` + 1 vertices each so the seam carries
// both texture-coordinate ends. `shape(v, u)` gives position and normal.
template <class Shape>
MeshSurface make_lathe(std::uint32_t rings, std::uint32_t segments, Shape&& shape) {
  MeshSurface surface;
  for (std::uint32_t r = 0; r <= rings; ++r) {
    const float v = static_cast<float>(r) / static_cast<float>(rings);
    for (std::uint32_t s = 0; s <= segments; ++s) {
      const float u = static_cast<float>(s) / static_cast<float>(segments);
      const auto [position, normal] = shape(v, u);
      surface.positions.push_back(position);
      surface.normals.push_back(normal);
      surface.uvs.push_back({u, v});
    }
  }
  const std::uint32_t row = segments + 1;
  for (std::uint32_t r = 0; r < rings; ++r) {
    for (std::uint32_t s = 0; s < segments; ++s) {
      const std::uint32_t a = r * row + s;
      const std::uint32_t b = a + row;
      surface.indices.insert(surface.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return surface;
}

std::uint32_t snorm10(float value) {
  const float clamped = std::clamp(value, -1.0f, 1.0f);
  const auto scaled = static_cast<std::int32_t>(std::lround(clamped * 511.0f));
  return static_cast<std::uint32_t>(scaled) & 0x3FFu;
}

template <class T>
tavik_archive::Block write_plain(tavik_archive::Writer& writer, const std::vector<T>& values) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(values.data());
  return writer.write_bytes(tavik_archive::ByteSpan(data, values.size() * sizeof(T)), values.size());
}

}  // namespace

MeshSurface make_grid(float size, std::uint32_t cells, float (*height)(float x, float z)) {
  MeshSurface surface;
  const float step = size / static_cast<float>(cells);
  const float half = size * 0.5f;
  for (std::uint32_t j = 0; j <= cells; ++j) {
    for (std::uint32_t i = 0; i <= cells; ++i) {
      const float x = static_cast<float>(i) * step - half;
      const float z = static_cast<float>(j) * step - half;
      const float y = height ? height(x, z) : 0.0f;
      surface.positions.push_back({x, y, z});
      if (height) {
        const float dx = height(x + 0.01f, z) - height(x - 0.01f, z);
        const float dz = height(x, z + 0.01f) - height(x, z - 0.01f);
        surface.normals.push_back(normalized({-dx / 0.02f, 1.0f, -dz / 0.02f}));
      } else {
        surface.normals.push_back({0.0f, 1.0f, 0.0f});
      }
      surface.uvs.push_back(
          {static_cast<float>(i) / static_cast<float>(cells), static_cast<float>(j) / static_cast<float>(cells)});
    }
  }
  const std::uint32_t row = cells + 1;
  for (std::uint32_t j = 0; j < cells; ++j) {
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t a = j * row + i;
      const std::uint32_t b = a + row;
      surface.indices.insert(surface.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return surface;
}

MeshSurface make_sphere(float radius, std::uint32_t rings, std::uint32_t segments, float stretch_top) {
  return make_lathe(rings, segments, [&](float v, float u) {
    const float theta = v * kGeometryPi;
    const float phi = u * 2.0f * kGeometryPi;
    const Vec3 direction{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
    const float stretch = direction[1] > 0.0f ? stretch_top : 1.0f;
    const Vec3 position{direction[0] * radius, direction[1] * radius * stretch, direction[2] * radius};
    // The normal of an ellipsoid: the direction scaled by the inverse stretch.
    const Vec3 normal = normalized({direction[0], direction[1] / stretch, direction[2]});
    return std::pair{position, normal};
  });
}

MeshSurface make_arm(float length, float radius, std::uint32_t rings, std::uint32_t segments) {
  MeshSurface surface = make_lathe(rings, segments, [&](float v, float u) {
    const float phi = u * 2.0f * kGeometryPi;
    const Vec3 around{std::cos(phi), 0.0f, std::sin(phi)};
    // Rounded ends: the radius narrows over the first and last tenth.
    const float end = std::min(v, 1.0f - v) * 10.0f;
    const float r = radius * std::sqrt(std::min(1.0f, end * (2.0f - std::min(end, 1.0f))));
    const Vec3 position{around[0] * r, v * length, around[2] * r};
    return std::pair{position, normalized(around)};
  });
  for (const Vec3& position : surface.positions) {
    // Blend from the upper arm (bone 0) to the forearm (bone 1) around the elbow.
    const float t = std::clamp((position[1] / length - 0.4f) / 0.2f, 0.0f, 1.0f);
    surface.joints.push_back({0, 1, 0, 0});
    surface.weights.push_back({1.0f - t, t, 0.0f, 0.0f});
  }
  return surface;
}

std::uint32_t pack_unit_vector(const Vec3& v, float w) {
  const std::uint32_t sign = w < 0.0f ? 3u : 1u;  // -1 and +1 in two's-complement 2 bits
  return snorm10(v[0]) | (snorm10(v[1]) << 10) | (snorm10(v[2]) << 20) | (sign << 30);
}

std::uint32_t pack_bytes(const std::array<std::uint8_t, 4>& bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

std::uint32_t pack_weights(const std::array<float, 4>& weights) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(weights[i], 0.0f, 1.0f) * 255.0f));
  }
  return pack_bytes(bytes);
}

namespace {

// Islands of a mesh: triangles joined through shared vertices. Simplification
// only collapses edges, so a level's triangles stay in the islands of the
// vertices they keep.
std::vector<std::uint32_t> islands_of_vertices(std::size_t vertex_count, std::span<const std::uint32_t> indices) {
  std::vector<std::uint32_t> parent(vertex_count);
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
  const auto root = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    const std::uint32_t a = root(indices[i]);
    for (std::size_t k = 1; k < 3; ++k) {
      const std::uint32_t b = root(indices[i + k]);
      if (a != b) parent[b] = a;
    }
  }
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = root(v);
  return parent;
}

// The surface area of each island (indexed by its root vertex) the triangles cover.
std::vector<double> island_areas(const std::vector<Vec3>& positions, const std::vector<std::uint32_t>& island,
                                 std::span<const std::uint32_t> indices) {
  std::vector<double> areas(positions.size(), 0.0);
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    const Vec3& a = positions[indices[i]];
    const Vec3& b = positions[indices[i + 1]];
    const Vec3& c = positions[indices[i + 2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    areas[island[indices[i]]] += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return areas;
}

// The diagonal of each island's bounding box (indexed by its root vertex) over the triangles.
std::vector<double> island_diagonals(const std::vector<Vec3>& positions, const std::vector<std::uint32_t>& island,
                                     std::span<const std::uint32_t> indices) {
  constexpr float kHuge = std::numeric_limits<float>::max();
  std::vector<std::array<Vec3, 2>> boxes(positions.size(), {Vec3{kHuge, kHuge, kHuge}, Vec3{-kHuge, -kHuge, -kHuge}});
  for (const std::uint32_t index : indices) {
    std::array<Vec3, 2>& box = boxes[island[index]];
    for (std::size_t a = 0; a < 3; ++a) {
      box[0][a] = std::min(box[0][a], positions[index][a]);
      box[1][a] = std::max(box[1][a], positions[index][a]);
    }
  }
  std::vector<double> diagonals(positions.size(), 0.0);
  for (std::size_t p = 0; p < boxes.size(); ++p) {
    if (boxes[p][0][0] > boxes[p][1][0]) continue;
    double squared = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
      const double d = static_cast<double>(boxes[p][1][a]) - boxes[p][0][a];
      squared += d * d;
    }
    diagonals[p] = std::sqrt(squared);
  }
  return diagonals;
}

// The simplifier's deviation bound, relative to the mesh's extent, that each
// level starts from, and the shares of each island's surface and of its box's
// diagonal a level keeps.
constexpr float kLodErrorBound = 0.05f;
constexpr double kLodKeptIslandArea = 0.5;
constexpr double kLodKeptIslandDiagonal = 0.9;
// Screen-size thresholds are set for this view: a level is taken once its
// deviation covers less than half a pixel of a 1920 x 1080 frame by the
// simplifier's estimate (which runs below the deviation measured from the
// finest vertices, by up to 2.7 times on a sphere, a capsule or hills).
constexpr double kLodReferencePixels = 1920.0 * 1080.0;
constexpr double kLodPixelDeviation = 0.5;

}  // namespace

LodChain build_lods(const MeshSurface& surface, std::uint32_t max_lods) {
  tavik_mesh::install_meshopt_allocator();
  LodChain chain;
  std::vector<std::uint32_t> finest(surface.indices.size());
  meshopt_optimizeVertexCache(finest.data(), surface.indices.data(), surface.indices.size(), surface.positions.size());
  const std::vector<std::uint32_t> island = islands_of_vertices(surface.positions.size(), finest);
  const std::vector<double> finest_areas = island_areas(surface.positions, island, finest);
  const std::vector<double> finest_diagonals = island_diagonals(surface.positions, island, finest);
  // Keeps every island the finest level has: no island of it is collapsed away
  // or thinned to a sliver (a thin trunk beside a wide crown).
  const auto keeps_every_island = [&](std::span<const std::uint32_t> level) {
    const std::vector<double> areas = island_areas(surface.positions, island, level);
    for (std::size_t p = 0; p < areas.size(); ++p) {
      if (areas[p] < finest_areas[p] * kLodKeptIslandArea) return false;
    }
    const std::vector<double> diagonals = island_diagonals(surface.positions, island, level);
    for (std::size_t p = 0; p < diagonals.size(); ++p) {
      if (diagonals[p] < finest_diagonals[p] * kLodKeptIslandDiagonal) return false;
    }
    return true;
  };
  // The threshold of the mesh's share of the view below which a level of
  // relative deviation `error` stays under half a pixel (the level-of-detail
  // selection compares the share the mesh box's bounding sphere covers).
  Vec3 low = surface.positions.empty() ? Vec3{} : surface.positions[0];
  Vec3 high = low;
  for (const Vec3& p : surface.positions) {
    for (std::size_t a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], p[a]);
      high[a] = std::max(high[a], p[a]);
    }
  }
  double radius_squared = 0.0;
  double extent = 0.0;
  for (std::size_t a = 0; a < 3; ++a) {
    const double d = static_cast<double>(high[a]) - low[a];
    radius_squared += d * d * 0.25;
    extent = std::max(extent, d);
  }
  const auto threshold = [&](float error) {
    const double deviation = static_cast<double>(error) * extent;
    if (deviation <= 0.0) return std::numeric_limits<float>::max();
    const double share = kGeometryPi * radius_squared * kLodPixelDeviation * kLodPixelDeviation /
                         (deviation * deviation * kLodReferencePixels);
    return static_cast<float>(std::min(share, static_cast<double>(std::numeric_limits<float>::max())));
  };

  std::vector<std::uint32_t> level = finest;
  float level_error = 0.0f;
  for (std::uint32_t lod = 0; lod < max_lods && !level.empty(); ++lod) {
    chain.first_index.push_back(static_cast<std::uint32_t>(chain.indices.size()));
    chain.index_count.push_back(static_cast<std::uint32_t>(level.size()));
    chain.screen_sizes.push_back(0.0f);  // no coarser level yet
    chain.indices.insert(chain.indices.end(), level.begin(), level.end());
    if (lod + 1 == max_lods) break;

    const std::size_t target = (level.size() / 6) * 3;
    if (target < 3 * 8) break;
    // Each level is simplified from the finest one, so its error is its
    // deviation from the mesh itself, once with free borders and once with
    // borders kept where they are (the open ends of a branch's tube, the
    // edges of a card); the smaller of the two that keeps every island is
    // taken. When neither does, the level is tried again under a tighter
    // bound, and the chain ends when no bound keeps every island or the
    // simplifier makes no real step down.
    std::vector<std::uint32_t> next;
    float error = 0.0f;
    bool stuck = false;
    for (float bound = kLodErrorBound; bound > kLodErrorBound / 100.0f && next.empty() && !stuck; bound *= 0.5f) {
      stuck = true;
      for (const unsigned options : {0u, unsigned{meshopt_SimplifyLockBorder}}) {
        std::vector<std::uint32_t> candidate(finest.size());
        float candidate_error = 0.0f;
        candidate.resize(meshopt_simplify(candidate.data(), finest.data(), finest.size(), surface.positions[0].data(),
                                          surface.positions.size(), sizeof(Vec3), target, bound, options,
                                          &candidate_error));
        // Only a real step down counts.
        if (candidate.empty() || candidate.size() * 10 > level.size() * 9) continue;
        stuck = false;
        if ((next.empty() || candidate.size() < next.size()) && keeps_every_island(candidate)) {
          next = std::move(candidate);
          error = candidate_error;
        }
      }
    }
    if (next.empty()) break;
    meshopt_optimizeVertexCache(next.data(), next.data(), next.size(), surface.positions.size());
    level = std::move(next);
    // The thresholds shrink level over level even where a coarser level
    // happens to measure closer to the mesh.
    level_error = std::max(level_error, error);
    chain.screen_sizes.back() = std::min(threshold(level_error), lod > 0 ? chain.screen_sizes[lod - 1] : threshold(0));
  }
  return chain;
}

namespace {

// A cluster as the packer and the metadata take it: its vertices' mesh
// indices and its triangles' cluster-local corners.
struct LocalCluster {
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint8_t> corners;
};

LocalCluster local_cluster(std::span<const std::uint32_t> indices) {
  LocalCluster local;
  for (const std::uint32_t index : indices) {
    auto found = std::ranges::find(local.vertices, index);
    if (found == local.vertices.end()) found = local.vertices.insert(local.vertices.end(), index);
    local.corners.push_back(static_cast<std::uint8_t>(found - local.vertices.begin()));
  }
  return local;
}

// Level 0: the meshlets of the mesh's finest triangles.
std::vector<HierarchyCluster> finest_clusters(const MeshSurface& surface,
                                              const std::vector<std::uint32_t>& lod0_indices) {
  const std::size_t bound = meshopt_buildMeshletsBound(lod0_indices.size(), kClusterVertexLimit, kClusterTriangleLimit);
  std::vector<meshopt_Meshlet> meshlets(bound);
  std::vector<std::uint32_t> vertices(bound * kClusterVertexLimit);
  std::vector<std::uint8_t> triangles(bound * kClusterTriangleLimit * 3);
  meshlets.resize(meshopt_buildMeshlets(meshlets.data(), vertices.data(), triangles.data(), lod0_indices.data(),
                                        lod0_indices.size(), surface.positions[0].data(), surface.positions.size(),
                                        sizeof(Vec3), kClusterVertexLimit, kClusterTriangleLimit, 0.25f));
  if (meshlets.empty()) ::tavik_panic("a mesh of the default scene has no clusters");
  std::vector<HierarchyCluster> clusters;
  for (const meshopt_Meshlet& m : meshlets) {
    const meshopt_Bounds b =
        meshopt_computeMeshletBounds(&vertices[m.vertex_offset], &triangles[m.triangle_offset], m.triangle_count,
                                     surface.positions[0].data(), surface.positions.size(), sizeof(Vec3));
    HierarchyCluster& cluster = clusters.emplace_back();
    for (std::uint32_t c = 0; c < m.triangle_count * 3; ++c) {
      cluster.indices.push_back(vertices[m.vertex_offset + triangles[m.triangle_offset + c]]);
    }
    cluster.sphere = {b.center[0], b.center[1], b.center[2], b.radius};
  }
  return clusters;
}

// Pages filled group by group, so a group's clusters are one slot run in one
// page (the runtime's packing rule): the first cluster of each page.
std::vector<std::uint32_t> page_starts(const ClusterHierarchy& hierarchy, std::span<const LocalCluster> locals) {
  std::vector<std::uint32_t> starts;
  std::uint64_t bytes = tavik_model_api::kClusterPageBytes;
  std::uint32_t in_page = vg::kClusterPageMaxClusters;
  std::uint32_t at = 0;
  for (const std::vector<std::uint32_t>& group : hierarchy.groups) {
    std::uint64_t group_bytes = 0;
    for (std::uint32_t i = 0; i < group.size(); ++i) {
      const LocalCluster& local = locals[at + i];
      group_bytes += vg::cluster_packed_bytes(static_cast<std::uint32_t>(local.vertices.size()),
                                              static_cast<std::uint32_t>(local.corners.size() / 3));
    }
    if (bytes + group_bytes > tavik_model_api::kClusterPageBytes ||
        in_page + group.size() > vg::kClusterPageMaxClusters) {
      starts.push_back(at);
      bytes = 0;
      in_page = 0;
    }
    bytes += group_bytes;
    in_page += static_cast<std::uint32_t>(group.size());
    at += static_cast<std::uint32_t>(group.size());
  }
  return starts;
}

std::uint16_t half_at_least(float value) {
  std::uint16_t bits = meshopt_quantizeHalf(value);
  if (tavik_model_api::half_to_float(bits) < value) ++bits;
  return bits;
}

}  // namespace

ClusterBuild build_clusters(const MeshSurface& surface, const std::vector<std::uint32_t>& lod0_indices) {
  tavik_mesh::install_meshopt_allocator();
  const ClusterHierarchy hierarchy = build_cluster_hierarchy(surface.positions, finest_clusters(surface, lod0_indices));

  // Clusters are stored group by group, the root group last.
  std::vector<std::uint32_t> order, group_of;
  std::vector<std::uint32_t> child_offsets{0};
  for (std::uint32_t g = 0; g < hierarchy.groups.size(); ++g) {
    for (const std::uint32_t c : hierarchy.groups[g]) order.push_back(c), group_of.push_back(g);
    child_offsets.push_back(static_cast<std::uint32_t>(order.size()));
  }
  const auto count = static_cast<std::uint32_t>(order.size());
  if (count != hierarchy.clusters.size()) ::tavik_panic("a cluster of the default scene is in no group");
  std::vector<std::uint32_t> children(count);
  for (std::uint32_t i = 0; i < count; ++i) children[i] = i;
  // The error of the cluster that replaces each group; nothing replaces the root.
  std::vector<float> replaced_by(hierarchy.groups.size(), std::numeric_limits<float>::infinity());
  std::uint32_t level_count = 0;
  for (const HierarchyCluster& cluster : hierarchy.clusters) {
    if (cluster.finer_group != kNoFinerGroup) replaced_by[cluster.finer_group] = cluster.error;
    level_count = std::max(level_count, cluster.level + 1);
  }

  std::vector<LocalCluster> locals;
  for (const std::uint32_t c : order) locals.push_back(local_cluster(hierarchy.clusters[c].indices));
  const std::vector<std::uint32_t> starts = page_starts(hierarchy, locals);

  // Each page packed on its own, its descriptors then counted from the mesh's first page.
  vg::PackedClusters packed;
  for (std::uint32_t p = 0; p < starts.size(); ++p) {
    const std::uint32_t first = starts[p];
    const std::uint32_t last = p + 1 < starts.size() ? starts[p + 1] : count;
    std::vector<std::uint32_t> vertex_indices;
    std::vector<std::uint8_t> corners;
    std::vector<vg::ClusterSource> sources;
    for (std::uint32_t i = first; i < last; ++i) {
      const HierarchyCluster& cluster = hierarchy.clusters[order[i]];
      sources.push_back({.first_vertex = static_cast<std::uint32_t>(vertex_indices.size()),
                         .vertex_count = static_cast<std::uint32_t>(locals[i].vertices.size()),
                         .first_triangle_byte = static_cast<std::uint32_t>(corners.size()),
                         .triangle_count = static_cast<std::uint32_t>(locals[i].corners.size() / 3),
                         .sphere = cluster.sphere,
                         .error = cluster.error,
                         .parent_error = replaced_by[group_of[i]],
                         .level = cluster.level,
                         .finer_group = cluster.finer_group});
      vertex_indices.insert(vertex_indices.end(), locals[i].vertices.begin(), locals[i].vertices.end());
      corners.insert(corners.end(), locals[i].corners.begin(), locals[i].corners.end());
    }
    auto page = vg::pack_clusters({surface.positions, vertex_indices, corners, sources, surface.normals, surface.uvs});
    if (!page) TAVIK_PANIC("a mesh of the default scene does not pack: {}", format_as(page.error()));
    if (page->page_count != 1) ::tavik_panic("a page of the default scene's clusters does not fit one page");
    for (std::size_t w = 0; w < page->descs.size(); w += vg::kClusterDescWords) page->descs[w] = p;
    packed.descs.insert(packed.descs.end(), page->descs.begin(), page->descs.end());
    packed.pages.insert(packed.pages.end(), page->pages.begin(), page->pages.end());
    ++packed.page_count;
  }

  std::vector<tavik_model_api::ClusterRecord> records;
  std::vector<std::array<std::uint8_t, 72>> clusters_meta;
  std::vector<std::uint32_t> cluster_refs;
  std::vector<std::array<std::uint32_t, 3>> leaves;
  std::uint32_t slot = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const HierarchyCluster& cluster = hierarchy.clusters[order[i]];
    const std::uint32_t* desc = &packed.descs[std::size_t{i} * vg::kClusterDescWords];
    // A reference names the data page the cluster lies in and its place among the page's clusters.
    const std::uint32_t page = desc[0];
    slot = i > 0 && page == packed.descs[std::size_t{i - 1} * vg::kClusterDescWords] ? slot + 1 : 0;
    const tavik_model_api::ClusterRef ref = tavik_model_api::make_cluster_ref(page, slot);

    tavik_model_api::ClusterRecord record;
    record.cluster_ref = ref;
    std::memcpy(record.bounds.data(), cluster.sphere.data(), 16);
    record.error = half_at_least(cluster.error);
    record.group = group_of[i];
    record.child_group = cluster.finer_group;
    records.push_back(record);

    // Leading word: vertex count, then triangle count; centre; radius and error; cone; and where the
    // cluster lies: page within the mesh, byte offset, counts and level as its descriptor's first words.
    const meshopt_Bounds b =
        meshopt_computeClusterBounds(cluster.indices.data(), cluster.indices.size(), surface.positions[0].data(),
                                     surface.positions.size(), sizeof(Vec3));
    std::array<std::uint8_t, 72> meta{};
    const auto leading = static_cast<std::uint32_t>(locals[i].vertices.size() | (locals[i].corners.size() / 3 << 8));
    std::memcpy(&meta[0], &leading, 4);
    std::memcpy(&meta[4], cluster.sphere.data(), 16);
    std::memcpy(&meta[20], &cluster.error, 4);
    const float cone[8] = {b.cone_apex[0], b.cone_apex[1], b.cone_apex[2], b.cone_cutoff,
                           b.cone_axis[0], b.cone_axis[1], b.cone_axis[2], 0.0f};
    std::memcpy(&meta[24], cone, sizeof(cone));
    std::memcpy(&meta[56], desc, 16);
    clusters_meta.push_back(meta);
    cluster_refs.push_back(ref);
    if (cluster.level == 0) leaves.push_back({i, page, ref});
  }
  // The runtime's packing rule, checked here so a scene that breaks it is never stored.
  const tavik_model_api::ClusterGroupTable table = tavik_model_api::ClusterGroupTable::build(records);
  if (table.group_count() != hierarchy.groups.size()) ::tavik_panic("cluster groups of the default scene are lost");

  const std::uint32_t root_group = hierarchy.root_group();
  ClusterBuild build;
  build.cluster_count = count;
  build.page_count = packed.page_count;
  build.root_group = root_group;
  {
    const std::vector<std::uint32_t> roots{root_group};
    tavik_archive::Writer writer;
    const tavik_archive::Block blocks[] = {write_plain(writer, roots),         write_plain(writer, roots),
                                           write_plain(writer, clusters_meta), write_plain(writer, cluster_refs),
                                           write_plain(writer, leaves),        write_plain(writer, children),
                                           write_plain(writer, child_offsets)};
    tavik_archive::Record root(writer, 128);
    root.put_u32(0, count);
    root.put_u32(4, static_cast<std::uint32_t>(hierarchy.groups.size()));
    root.put_u32(8, packed.page_count);
    for (std::size_t i = 0; i < 7; ++i) root.put_list(12 + 16 * i, blocks[i]);
    root.put_u32(124, kClusterTriangleLimit);
    root.commit();
    build.metadata = std::move(writer).finish();
  }
  {
    std::vector<std::uint8_t> record_bytes;
    for (const tavik_model_api::ClusterRecord& r : records) {
      std::array<std::uint8_t, tavik_model_api::kClusterPageRecordSize> bytes{};
      std::memcpy(&bytes[0], &r.cluster_ref, 4);
      std::memcpy(&bytes[4], r.bounds.data(), 16);
      std::memcpy(&bytes[20], &r.error, 2);
      std::memcpy(&bytes[22], &r.group, 4);
      std::memcpy(&bytes[26], &r.child_group, 4);
      record_bytes.insert(record_bytes.end(), bytes.begin(), bytes.end());
    }
    // Joints and weights of each cluster vertex, in the order the pages store
    // the vertices, so that posing a cluster reads its vertices side by side.
    std::vector<std::uint32_t> skin;
    if (!surface.joints.empty()) {
      if (surface.joints.size() != surface.positions.size() || surface.weights.size() != surface.positions.size()) {
        ::tavik_panic("a skinned mesh of the default scene has joints or weights not one per vertex");
      }
      for (const LocalCluster& local : locals) {
        for (const std::uint32_t v : local.vertices) {
          skin.push_back(pack_bytes(surface.joints[v]));
          skin.push_back(pack_weights(surface.weights[v]));
        }
      }
    }
    build.pages = tavik_model_api::write_cluster_pages(
        {.records = record_bytes,
         .child_offsets = child_offsets,
         .children = children,
         .descs = packed.descs,
         .pages = {reinterpret_cast<const std::uint8_t*>(packed.pages.data()), packed.pages.size()},
         .skin = skin,
         .page_count = packed.page_count,
         .cluster_count = count,
         .root_group = root_group,
         .level_count = level_count});
  }
  return build;
}

}  // namespace tavik_scene_cook
