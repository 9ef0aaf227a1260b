// Levels of detail and clusters of the scene's meshes: each level a real step
// down over the mesh's own vertices, and clusters whose level 0 holds exactly
// the triangles of level 0, in metadata the mesh streamer reads and in packed
// bulk pages, decoded as the cluster kernels decode them, under a tree of
// coarser clusters the level-of-detail passes can descend.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "geometry.hpp"
#include "level_islands.hpp"
#include "procedural.hpp"
#include "scene_parts.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_model_api/cluster_pages.hpp"
#include "tavik_model_api/cluster_ref.hpp"
#include "tavik_model_api/packed_pages.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_texture_asset/tiling.hpp"

namespace tavik_scene_cook {
namespace {

using Triangle = std::array<std::uint32_t, 3>;

// The triangle turned so its smallest index comes first; the winding is kept.
Triangle canonical(Triangle t) {
  while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
  return t;
}

// A triangle by its corners' positions, turned so the smallest corner comes first.
using PositionTriangle = std::array<Vec3, 3>;
PositionTriangle canonical_positions(PositionTriangle t) {
  while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
  return t;
}

std::vector<Triangle> sorted_triangles(std::span<const std::uint32_t> indices) {
  std::vector<Triangle> triangles;
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    triangles.push_back(canonical({indices[i], indices[i + 1], indices[i + 2]}));
  }
  std::ranges::sort(triangles);
  return triangles;
}

struct SurfaceCase {
  const char* name;
  MeshSurface surface;
};

// The oak as the benchmark scene grows it.
procedural::Tree benchmark_oak() {
  return procedural::make_tree(
      400,
      {.height = 7.0f, .radius = 0.35f, .depth = 3, .children = 4, .spread = 0.7f, .leaf_size = 1.1f, .sides = 10});
}

std::vector<SurfaceCase> surfaces() {
  return {
      {"sphere", make_sphere(1.0f, 24, 32, 1.0f)},
      {"egg", make_sphere(0.8f, 24, 32, 1.4f)},
      {"arm", make_arm(2.0f, 0.25f, 24, 16)},
      {"hilly grid", make_grid(120.0f, 48, [](float x, float z) { return std::sin(x * 0.35f) * std::cos(z * 0.3f); })}};
}

TEST(SceneGeometry, LevelsOfDetailStepDownOverTheSameVertices) {
  for (const SurfaceCase& c : surfaces()) {
    SCOPED_TRACE(c.name);
    const LodChain chain = build_lods(c.surface, 4);
    ASSERT_GE(chain.index_count.size(), 2u);
    ASSERT_EQ(chain.first_index.size(), chain.index_count.size());
    ASSERT_EQ(chain.screen_sizes.size(), chain.index_count.size());
    // Level 0 is the whole mesh, reordered.
    EXPECT_EQ(sorted_triangles(std::span(chain.indices).first(chain.index_count[0])),
              sorted_triangles(c.surface.indices));
    for (std::size_t lod = 0; lod < chain.index_count.size(); ++lod) {
      EXPECT_EQ(chain.index_count[lod] % 3, 0u);
      if (lod > 0) {
        EXPECT_EQ(chain.first_index[lod], chain.first_index[lod - 1] + chain.index_count[lod - 1]);
        EXPECT_LT(chain.index_count[lod], chain.index_count[lod - 1]);
        EXPECT_LT(chain.screen_sizes[lod], chain.screen_sizes[lod - 1]);
      }
    }
    EXPECT_EQ(chain.indices.size(), std::size_t{chain.first_index.back()} + chain.index_count.back());
    EXPECT_TRUE(std::ranges::all_of(chain.indices, [&](std::uint32_t i) { return i < c.surface.positions.size(); }));
  }
}

// The distance from `p` to the triangle (a, b, c).
float point_triangle_distance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const auto sub = [](const Vec3& u, const Vec3& v) { return Vec3{u[0] - v[0], u[1] - v[1], u[2] - v[2]}; };
  const auto dot = [](const Vec3& u, const Vec3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const auto at = [&](float s, float t) {
    const Vec3 q{a[0] + s * (b[0] - a[0]) + t * (c[0] - a[0]), a[1] + s * (b[1] - a[1]) + t * (c[1] - a[1]),
                 a[2] + s * (b[2] - a[2]) + t * (c[2] - a[2])};
    const Vec3 d = sub(p, q);
    return std::sqrt(dot(d, d));
  };
  const auto on_segment = [&](const Vec3& u, const Vec3& v) {
    const Vec3 e = sub(v, u);
    const float length = dot(e, e);
    const float t = length > 0.0f ? std::clamp(dot(sub(p, u), e) / length, 0.0f, 1.0f) : 0.0f;
    const Vec3 d = sub(p, {u[0] + t * e[0], u[1] + t * e[1], u[2] + t * e[2]});
    return std::sqrt(dot(d, d));
  };
  // Inside the triangle's prism the distance is to its plane, else to its nearest edge.
  const Vec3 e1 = sub(b, a), e2 = sub(c, a), w = sub(p, a);
  const float d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2), w1 = dot(w, e1), w2 = dot(w, e2);
  const float det = d11 * d22 - d12 * d12;
  if (det > 0.0f) {
    const float s = (d22 * w1 - d12 * w2) / det, t = (d11 * w2 - d12 * w1) / det;
    if (s >= 0.0f && t >= 0.0f && s + t <= 1.0f) return at(s, t);
  }
  return std::min({on_segment(a, b), on_segment(b, c), on_segment(c, a)});
}

// A level is taken from the share of the view its mesh covers that it is
// stored with (the mesh box's bounding sphere against the view's solid
// angle): there its deviation from the finest level, measured from every
// finest vertex to the level's nearest triangle, covers at most two pixels of
// a 1920 x 1080 view.
TEST(SceneGeometry, ALevelIsTakenWhereItsDeviationCoversAtMostTwoPixels) {
  constexpr double kPixels = 1920.0 * 1080.0;
  for (const SurfaceCase& c : surfaces()) {
    SCOPED_TRACE(c.name);
    const LodChain chain = build_lods(c.surface, 4);
    Vec3 low = c.surface.positions[0], high = low;
    for (const Vec3& p : c.surface.positions) {
      for (std::size_t a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], p[a]);
        high[a] = std::max(high[a], p[a]);
      }
    }
    const double radius = 0.5 * std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
    for (std::size_t lod = 1; lod < chain.index_count.size(); ++lod) {
      const auto level = std::span(chain.indices).subspan(chain.first_index[lod], chain.index_count[lod]);
      float deviation = 0.0f;
      for (const Vec3& p : c.surface.positions) {
        float nearest = INFINITY;
        for (std::size_t i = 0; i + 2 < level.size(); i += 3) {
          nearest = std::min(
              nearest, point_triangle_distance(p, c.surface.positions[level[i]], c.surface.positions[level[i + 1]],
                                               c.surface.positions[level[i + 2]]));
        }
        deviation = std::max(deviation, nearest);
      }
      // The sphere's radius in pixels where it covers the level's share of the view.
      const double radius_pixels = std::sqrt(double{chain.screen_sizes[lod - 1]} * kPixels / std::numbers::pi);
      EXPECT_LE(deviation / radius * radius_pixels, 2.0)
          << "level " << lod << " deviates by " << deviation << " m from a mesh of radius " << radius
          << ", taken below a share of " << chain.screen_sizes[lod - 1];
    }
  }
}

// Thin parts beside wide ones: a pole standing on hilly ground (one closed
// capsule of 0.08 m radius on a 40 m grid), and the oak's wood as the
// benchmark scene grows it (a trunk and branches of open tubes under a crown
// ten metres wide). Every coarser level keeps each island, at least half its
// surface and nine tenths of its box, while still stepping down.
TEST(SceneGeometry, LevelsOfDetailKeepEveryThinIsland) {
  MeshSurface pole_on_ground =
      make_grid(40.0f, 48, [](float x, float z) { return 1.5f * std::sin(x * 0.3f) * std::cos(z * 0.25f); });
  const MeshSurface pole = make_arm(6.0f, 0.08f, 24, 12);
  const auto first = static_cast<std::uint32_t>(pole_on_ground.positions.size());
  for (const Vec3& p : pole.positions) pole_on_ground.positions.push_back({p[0] + 5.0f, p[1] - 0.5f, p[2] + 5.0f});
  pole_on_ground.normals.insert(pole_on_ground.normals.end(), pole.normals.begin(), pole.normals.end());
  pole_on_ground.uvs.insert(pole_on_ground.uvs.end(), pole.uvs.begin(), pole.uvs.end());
  for (const std::uint32_t i : pole.indices) pole_on_ground.indices.push_back(first + i);
  const SurfaceCase cases[] = {{"pole on hilly ground", pole_on_ground},
                               {"oak wood", parts::with_engine_winding(benchmark_oak().wood)}};
  for (const SurfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LodChain chain = build_lods(c.surface, 4);
    ASSERT_GE(chain.index_count.size(), 3u) << "the chain steps down";
    EXPECT_LE(chain.index_count.back() * 2, chain.index_count[0]) << "the last level has half the triangles";
    const std::span<const std::uint32_t> finest = std::span(chain.indices).first(chain.index_count[0]);
    for (std::size_t lod = 1; lod < chain.index_count.size(); ++lod) {
      const auto level = std::span(chain.indices).subspan(chain.first_index[lod], chain.index_count[lod]);
      for (const testing::IslandShare& island : testing::island_shares(c.surface.positions, finest, level)) {
        EXPECT_GE(island.area, island.finest_area * 0.5)
            << "level " << lod << " keeps " << island.area / island.finest_area
            << " of the surface of the island at vertex " << island.island << " (" << island.finest_area << " m2)";
        EXPECT_GE(island.diagonal, island.finest_diagonal * 0.9)
            << "level " << lod << " keeps " << island.diagonal / island.finest_diagonal
            << " of the box of the island at vertex " << island.island;
      }
    }
  }
}

TEST(SceneGeometry, ClustersHoldExactlyTheTrianglesOfLevelZero) {
  for (const SurfaceCase& c : surfaces()) {
    SCOPED_TRACE(c.name);
    const LodChain chain = build_lods(c.surface, 1);
    const ClusterBuild build = build_clusters(c.surface, chain.indices);
    ASSERT_GT(build.cluster_count, 0u);

    // The metadata passes the mesh streamer's full check and decodes.
    tavik_archive::Validator validator(build.metadata, tavik_archive::CheckLevel::Full);
    const auto root = validator.root(tavik_model_streamer::mesh::ClusterMetadata::kRootSize);
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(tavik_model_streamer::mesh::ClusterMetadata::check(validator, *root).has_value());
    const auto metadata = tavik_model_streamer::mesh::ClusterMetadata::decode(build.metadata);
    EXPECT_EQ(metadata.word_0, build.cluster_count);
    ASSERT_EQ(metadata.clusters.size(), build.cluster_count);
    ASSERT_EQ(metadata.cluster_refs.size(), build.cluster_count);

    // The bulk pages read as packed pages; their triangles, decoded where each descriptor says, are
    // the triangles of level 0, each exactly once.
    const auto pages = tavik_model_api::read_cluster_pages(build.pages);
    ASSERT_TRUE(pages.has_value()) << pages.error();
    EXPECT_EQ(pages->page_count, build.page_count);
    ASSERT_EQ(pages->cluster_count, build.cluster_count);
    const auto f32_at = [&](std::uint64_t at) {
      float value = 0;
      std::memcpy(&value, build.pages.data() + at, 4);
      return value;
    };
    std::vector<PositionTriangle> rebuilt;
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < build.cluster_count; ++i) {
      const std::uint32_t* desc = &pages->descs[std::size_t{i} * 16];
      // References name the data page and the cluster's place in it; the metadata says where it lies.
      slot = i > 0 && desc[0] == desc[-16] ? slot + 1 : 0;
      EXPECT_EQ(metadata.cluster_refs[i], tavik_model_api::make_cluster_ref(desc[0], slot)) << "cluster " << i;
      EXPECT_EQ(std::memcmp(&metadata.clusters[i].blocks[32], desc, 16), 0) << "cluster " << i;
      if (desc[3] != 0) continue;  // a coarser level
      const std::uint64_t base = pages->pages_offset + std::uint64_t{desc[0]} * 131072 + desc[1];
      const std::uint32_t vertex_count = desc[2] & 0xFFFF, triangle_count = desc[2] >> 16;
      for (std::uint32_t t = 0; t < triangle_count; ++t) {
        std::uint32_t word = 0;
        std::memcpy(&word, build.pages.data() + base + vertex_count * 12 + t * 4, 4);
        PositionTriangle triangle{};
        for (std::uint32_t k = 0; k < 3; ++k) {
          const std::uint32_t corner = (word >> (8 * k)) & 0xFF;
          ASSERT_LT(corner, vertex_count);
          for (std::uint32_t d = 0; d < 3; ++d) triangle[k][d] = f32_at(base + corner * 12 + d * 4);
        }
        rebuilt.push_back(canonical_positions(triangle));
      }
    }
    std::ranges::sort(rebuilt);
    std::vector<PositionTriangle> expected;
    for (const Triangle& t : sorted_triangles(chain.indices)) {
      expected.push_back(
          canonical_positions({c.surface.positions[t[0]], c.surface.positions[t[1]], c.surface.positions[t[2]]}));
    }
    std::ranges::sort(expected);
    EXPECT_EQ(rebuilt, expected);
  }
}

// A skinned mesh's pages carry, for every vertex of every cluster (coarse
// ones too), the joints and weights of the mesh vertex it is: the arm's
// weights follow the height of the vertex the page stores. A mesh without
// joints stores none.
TEST(SceneGeometry, EveryClusterVertexOfASkinnedMeshCarriesItsJointsAndWeights) {
  const float length = 2.0f;
  const MeshSurface arm = make_arm(length, 0.25f, 24, 16);
  const LodChain chain = build_lods(arm, 4);
  const ClusterBuild build = build_clusters(arm, chain.indices);
  const auto pages = tavik_model_api::read_cluster_pages(build.pages);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  std::uint64_t vertex = 0;
  bool coarse = false;
  for (std::uint32_t i = 0; i < pages->cluster_count; ++i) {
    const std::uint32_t* desc = &pages->descs[std::size_t{i} * 16];
    coarse = coarse || desc[3] != 0;
    const std::uint64_t base = pages->pages_offset + std::uint64_t{desc[0]} * 131072 + desc[1];
    for (std::uint32_t v = 0; v < (desc[2] & 0xFFFF); ++v, ++vertex) {
      ASSERT_LT(vertex * 2 + 1, pages->skin.size());
      float y = 0;
      std::memcpy(&y, build.pages.data() + base + v * 12 + 4, 4);
      const float t = std::clamp((y / length - 0.4f) / 0.2f, 0.0f, 1.0f);
      EXPECT_EQ(pages->skin[vertex * 2], 0x00000100u) << "cluster " << i << " vertex " << v;
      EXPECT_EQ(pages->skin[vertex * 2 + 1], pack_weights({1.0f - t, t, 0.0f, 0.0f}))
          << "cluster " << i << " vertex " << v;
    }
  }
  EXPECT_TRUE(coarse) << "the arm has coarser levels";
  EXPECT_EQ(pages->skin.size(), vertex * 2);

  MeshSurface unskinned = arm;
  unskinned.joints.clear();
  unskinned.weights.clear();
  const auto plain = tavik_model_api::read_cluster_pages(build_clusters(unskinned, chain.indices).pages);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_TRUE(plain->skin.empty());
  EXPECT_EQ(plain->descs, pages->descs);
}

// The tree as the level-of-detail passes read it, decoded from the stored
// pages alone, on meshes of the benchmark scene: one island (a rock), many
// islands that do not touch (a building's window frames and a tree's leaves)
// and a long tube (the sculpture).
TEST(SceneGeometry, TheClusterTreeRefinesEveryCoarseClusterIntoOneGroupUpToOneRoot) {
  // The oak's leaves, as the benchmark scene grows them.
  const SurfaceCase cases[] = {{"rock", procedural::make_rock(300, 5, 1.0f)},
                               {"building frames", procedural::make_building(500).frames},
                               {"tree leaves", benchmark_oak().leaves},
                               {"sculpture", procedural::make_torus_knot(1.6f, 0.28f, 1600, 32)}};
  for (const SurfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshSurface surface = parts::with_engine_winding(c.surface);
    const LodChain chain = build_lods(surface, 1);
    const ClusterBuild build = build_clusters(surface, chain.indices);
    const auto pages = tavik_model_api::read_cluster_pages(build.pages);
    ASSERT_TRUE(pages.has_value()) << pages.error();
    const std::uint32_t clusters = pages->cluster_count;
    const std::size_t groups = pages->child_offsets.size() - 1;
    const auto word = [&](std::uint32_t cluster, std::uint32_t w) {
      return pages->descs[std::size_t{cluster} * 16 + w];
    };
    const auto f32 = [&](std::uint32_t cluster, std::uint32_t w) { return std::bit_cast<float>(word(cluster, w)); };
    const auto sphere = [&](std::uint32_t cluster) {
      return std::array<float, 4>{f32(cluster, 4), f32(cluster, 5), f32(cluster, 6), f32(cluster, 7)};
    };

    // Every cluster in exactly one group of at most 64; the root is the group no cluster refines into.
    std::vector<std::uint32_t> group_of(clusters, UINT32_MAX);
    for (std::uint32_t g = 0; g < groups; ++g) {
      const std::uint32_t first = pages->child_offsets[g], last = pages->child_offsets[g + 1];
      EXPECT_LE(last - first, 64u) << "group " << g;
      EXPECT_GT(last, first) << "group " << g;
      for (std::uint32_t i = first; i < last; ++i) {
        ASSERT_EQ(group_of[pages->children[i]], UINT32_MAX) << "cluster " << pages->children[i] << " twice";
        group_of[pages->children[i]] = g;
      }
    }
    ASSERT_TRUE(std::ranges::none_of(group_of, [](std::uint32_t g) { return g == UINT32_MAX; }));
    std::vector<std::vector<std::uint32_t>> refined_by(groups);
    std::uint32_t top_level = 0, level0_triangles = 0, root_triangles = 0;
    for (std::uint32_t cl = 0; cl < clusters; ++cl) {
      const std::uint32_t level = word(cl, 3), finer = word(cl, 10);
      top_level = std::max(top_level, level);
      if (level == 0) level0_triangles += word(cl, 2) >> 16;
      if (group_of[cl] == pages->root_group) root_triangles += word(cl, 2) >> 16;
      EXPECT_EQ(level == 0, finer == 0xFFFFFFFF) << "cluster " << cl;
      if (finer == 0xFFFFFFFF) continue;
      ASSERT_LT(finer, groups);
      refined_by[finer].push_back(cl);
    }
    EXPECT_EQ(pages->level_count, top_level + 1);
    EXPECT_GE(pages->level_count, 4u) << "a mesh of dozens of clusters gets coarser levels";
    EXPECT_LE(root_triangles * 4, level0_triangles) << "the root is much coarser than level 0";
    for (std::uint32_t g = 0; g < groups; ++g) {
      ASSERT_EQ(refined_by[g].size(), g == pages->root_group ? 0u : 1u) << "group " << g;
      if (g == pages->root_group) {
        for (std::uint32_t i = pages->child_offsets[g]; i < pages->child_offsets[g + 1]; ++i) {
          EXPECT_TRUE(std::isinf(f32(pages->children[i], 9))) << "nothing replaces the root's clusters";
        }
        continue;
      }
      // The coarse cluster is no finer, lies above and encloses every cluster it replaces.
      const std::uint32_t parent = refined_by[g][0];
      const auto outer = sphere(parent);
      for (std::uint32_t i = pages->child_offsets[g]; i < pages->child_offsets[g + 1]; ++i) {
        const std::uint32_t child = pages->children[i];
        EXPECT_GE(f32(parent, 8), f32(child, 8)) << "cluster " << child << " under " << parent;
        EXPECT_EQ(f32(child, 9), f32(parent, 8)) << "cluster " << child;
        EXPECT_GT(word(parent, 3), word(child, 3));
        const auto inner = sphere(child);
        const float gap = std::hypot(outer[0] - inner[0], outer[1] - inner[1], outer[2] - inner[2]);
        EXPECT_LE(gap + inner[3], outer[3] * (1 + 1e-5f)) << "cluster " << child << " under " << parent;
      }
    }
    // Each cluster's sphere holds its own vertices, as the pages store them.
    for (std::uint32_t cl = 0; cl < clusters; ++cl) {
      const auto s = sphere(cl);
      const std::uint64_t base = pages->pages_offset + std::uint64_t{word(cl, 0)} * 131072 + word(cl, 1);
      for (std::uint32_t v = 0; v < (word(cl, 2) & 0xFFFF); ++v) {
        float p[3];
        std::memcpy(p, build.pages.data() + base + v * 12, 12);
        EXPECT_LE(std::hypot(p[0] - s[0], p[1] - s[1], p[2] - s[2]), s[3] * (1 + 1e-5f)) << "cluster " << cl;
      }
    }
  }
}

// The generators wind their faces either way; what is stored runs clockwise
// about the vertex normals, the engine's front face, for every kind of
// generator: lathes, grids and boxes.
TEST(SceneGeometry, EveryStoredTriangleRunsClockwiseAboutItsNormals) {
  std::vector<SurfaceCase> cases = surfaces();
  cases.push_back({"plinth", procedural::make_plinth(2.0f, 1.0f, 0.5f)});
  cases.push_back({"flat grid", make_grid(40.0f, 16, nullptr)});
  for (const SurfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshSurface wound = parts::with_engine_winding(c.surface);
    EXPECT_EQ(sorted_triangles(wound.indices).size(), sorted_triangles(c.surface.indices).size());
    std::size_t counter_clockwise = 0;
    for (std::size_t i = 0; i + 2 < wound.indices.size(); i += 3) {
      const Vec3& a = wound.positions[wound.indices[i]];
      const Vec3& b = wound.positions[wound.indices[i + 1]];
      const Vec3& d = wound.positions[wound.indices[i + 2]];
      const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const Vec3 v{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      const Vec3 face{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      float along = 0.0f;
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t corner = 0; corner < 3; ++corner)
          along += face[k] * wound.normals[wound.indices[i + corner]][k];
      }
      counter_clockwise += along > 0.0f ? 1 : 0;
    }
    EXPECT_EQ(counter_clockwise, 0u) << "of " << wound.indices.size() / 3 << " triangles";
  }
}

// A rock's vertex normals point out of it, away from its middle: the store
// winds each face clockwise about them, the raster draws only such faces, and
// the lighting takes the side they point to. Normals pointing in turned every
// rock inside out: the raster drew the far inner wall, which the rock itself
// keeps from the sun and the sky.
TEST(SceneGeometry, EveryRocksNormalsPointOutOfIt) {
  for (std::uint32_t seed = 300; seed < 306; ++seed) {
    SCOPED_TRACE(seed);
    const MeshSurface rock = procedural::make_rock(seed, 5, 1.0f);
    ASSERT_EQ(rock.normals.size(), rock.positions.size());
    Vec3 middle{0.0f, 0.0f, 0.0f};
    for (const Vec3& p : rock.positions) {
      for (std::size_t k = 0; k < 3; ++k) middle[k] += p[k] / static_cast<float>(rock.positions.size());
    }
    std::size_t inward = 0;
    for (std::size_t v = 0; v < rock.positions.size(); ++v) {
      float outward = 0.0f;
      for (std::size_t k = 0; k < 3; ++k) outward += rock.normals[v][k] * (rock.positions[v][k] - middle[k]);
      inward += outward > 0.0f ? 0 : 1;
    }
    EXPECT_EQ(inward, 0u) << "of " << rock.positions.size() << " vertices";
  }
}

// A leaf card is a sheet bent into a trough across its width, and each of
// its vertices faces the bent surface. The frames shade about the vertex
// normals, so a card whose vertices kept the flat sheet's normal took the sun
// at another angle than its triangles face it. Each vertex inside the card
// has the faces of the bend on either side, each side's making the same angle
// about it: their mean, each face weighed by its angle at the vertex, is the
// surface's normal there (for a trough of second degree the two chords' mean
// slope is the tangent's). At the card's edges the faces lie on one side or
// the sides' angles differ with the card's skew; they are left out. The flat
// sheet's normal lies about 11 degrees from the inner vertices' faces; the
// bent one within 2 degrees, within 5 on the few cards most skewed.
TEST(SceneGeometry, EveryLeafCardsVertexNormalFacesItsBentTriangles) {
  const MeshSurface leaves = benchmark_oak().leaves;
  ASSERT_FALSE(leaves.indices.empty());
  const auto minus = [](const Vec3& a, const Vec3& b) { return Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  const auto dot = [](const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const auto unit = [&](const Vec3& a) {
    const float length = std::sqrt(dot(a, a));
    return Vec3{a[0] / length, a[1] / length, a[2] / length};
  };
  std::vector<Vec3> around(leaves.positions.size(), Vec3{0.0f, 0.0f, 0.0f});
  for (std::size_t i = 0; i + 2 < leaves.indices.size(); i += 3) {
    const std::array<std::uint32_t, 3> corners{leaves.indices[i], leaves.indices[i + 1], leaves.indices[i + 2]};
    const Vec3 u = minus(leaves.positions[corners[1]], leaves.positions[corners[0]]);
    const Vec3 v = minus(leaves.positions[corners[2]], leaves.positions[corners[0]]);
    const Vec3 face = unit({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
    for (std::size_t c = 0; c < 3; ++c) {
      const Vec3& at = leaves.positions[corners[c]];
      const float angle = std::acos(std::clamp(dot(unit(minus(leaves.positions[corners[(c + 1) % 3]], at)),
                                                   unit(minus(leaves.positions[corners[(c + 2) % 3]], at))),
                                               -1.0f, 1.0f));
      for (std::size_t k = 0; k < 3; ++k) around[corners[c]][k] += face[k] * angle;
    }
  }
  constexpr float kMostDegrees = 6.0f;
  float worst = 0.0f;
  std::size_t inside = 0, off = 0;
  for (std::size_t v = 0; v < around.size(); ++v) {
    const Vec2& at = leaves.uvs[v];
    if (at[0] <= 0.0f || at[0] >= 1.0f || at[1] <= 0.0f || at[1] >= 1.0f) continue;
    ++inside;
    const float degrees = std::acos(std::clamp(dot(unit(leaves.normals[v]), unit(around[v])), -1.0f, 1.0f)) * 180.0f /
                          std::numbers::pi_v<float>;
    worst = std::max(worst, degrees);
    off += degrees > kMostDegrees ? 1 : 0;
  }
  ASSERT_GT(inside, around.size() / 8);
  EXPECT_EQ(off, 0u) << "of " << inside << " vertices; the worst " << worst << " degrees from its faces";
}

// The collision surface keeps every stride-th sample and the last of each
// row and column: the same field corners and heights as the drawn surface,
// over the same extent, as a grid of whole quads.
TEST(SceneGeometry, TheTerrainCollisionSurfaceIsASubgridOfTheDrawnOne) {
  namespace proc = procedural;
  proc::Heightfield field;
  field.size = 10;
  field.spacing = 0.5f;
  for (std::uint32_t j = 0; j < field.size; ++j) {
    for (std::uint32_t i = 0; i < field.size; ++i) field.heights.push_back(static_cast<float>((i * 7 + j * 3) % 5));
  }
  const MeshSurface drawn = proc::heightfield_surface(field, 4.0f);
  struct Case {
    std::uint32_t stride;
    std::size_t side;  // samples kept per row
  };
  for (const Case c : {Case{1, 10}, Case{4, 4}, Case{9, 2}, Case{20, 2}}) {
    const MeshSurface collision = proc::heightfield_collision_surface(field, c.stride);
    ASSERT_EQ(collision.positions.size(), c.side * c.side) << "stride " << c.stride;
    EXPECT_EQ(collision.indices.size(), (c.side - 1) * (c.side - 1) * 6) << "stride " << c.stride;
    for (const Vec3& p : collision.positions) {
      EXPECT_NE(std::ranges::find(drawn.positions, p), drawn.positions.end())
          << "stride " << c.stride << ": a collision sample is a drawn sample";
    }
    EXPECT_EQ(collision.positions.front(), drawn.positions.front()) << "stride " << c.stride;
    EXPECT_EQ(collision.positions.back(), drawn.positions.back()) << "stride " << c.stride;
    for (const std::uint32_t index : collision.indices) ASSERT_LT(index, collision.positions.size());
    const auto decoded = tavik_model_streamer::mesh::PhysicsTriangleMesh::decode(
        tavik_model_streamer::mesh::encode_physics_mesh(collision.positions, collision.indices));
    EXPECT_TRUE(decoded.has_value()) << "stride " << c.stride;
  }
}

// The share of a level's texels whose alpha reaches `cutoff`.
float alpha_coverage(const std::vector<std::uint8_t>& level, float cutoff) {
  const auto threshold = static_cast<std::uint8_t>(std::ceil(cutoff * 255.0f));
  std::size_t covered = 0;
  for (std::size_t i = 3; i < level.size(); i += 4) covered += level[i] >= threshold ? 1 : 0;
  return static_cast<float>(covered) / static_cast<float>(level.size() / 4);
}

// The terrain's texture coordinates are its ground position over the tile,
// so its textures repeat every tile of ground whatever the field's extent:
// one sample's step of 3 m is one and a half repeats.
TEST(SceneGeometry, TheTerrainTexturesRepeatEveryTileOfGround) {
  namespace proc = procedural;
  proc::Heightfield field;
  field.size = 5;
  field.spacing = 3.0f;
  field.heights.assign(std::size_t{field.size} * field.size, 1.0f);
  const MeshSurface drawn = proc::heightfield_surface(field, 2.0f);
  ASSERT_EQ(drawn.uvs.size(), drawn.positions.size());
  for (std::size_t v = 0; v < drawn.uvs.size(); ++v) {
    EXPECT_FLOAT_EQ(drawn.uvs[v][0], drawn.positions[v][0] / 2.0f) << "vertex " << v;
    EXPECT_FLOAT_EQ(drawn.uvs[v][1], drawn.positions[v][2] / 2.0f) << "vertex " << v;
  }
  EXPECT_FLOAT_EQ(drawn.uvs[1][0] - drawn.uvs[0][0], 1.5f);
  EXPECT_FLOAT_EQ(drawn.uvs.back()[1] - drawn.uvs.front()[1], 6.0f);
}

// Below the horizon the sky image shows the land past the terrain's edge as
// the eye sees it through the air: it meets the sky's horizon colour without
// a step, and a few degrees further down it is lit land, greener than it is
// red or blue and darker than the horizon, darkening steadily downwards. The
// image holds its colours in the working space, ACEScg; the checks read them
// back in Rec. 709, as they were authored and as the frame shows them.
TEST(SceneTextures, TheSkyBelowTheHorizonIsHazedLandMeetingTheHorizonWithoutAStep) {
  namespace reference = tavik_color_space::testing;
  constexpr std::uint32_t kWidth = 8;
  constexpr std::uint32_t kHeight = 2048;
  const std::vector<std::uint8_t> texels = parts::sky_texels(kWidth, kHeight);
  ASSERT_EQ(texels.size(), std::size_t{kWidth} * kHeight * 8);
  // The working space's matrix (its columns the Rec. 709 primaries) and its inverse by cofactors.
  std::array<std::array<double, 3>, 3> m{};
  for (std::size_t j = 0; j < 3; ++j) {
    reference::Rgb primary{};
    primary[j] = 1.0;
    const reference::Rgb column = reference::linear_srgb_to_acescg(primary);
    for (std::size_t i = 0; i < 3; ++i) m[i][j] = column[i];
  }
  std::array<std::array<double, 3>, 3> inverse{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      inverse[j][i] = m[(i + 1) % 3][(j + 1) % 3] * m[(i + 2) % 3][(j + 2) % 3] -
                      m[(i + 1) % 3][(j + 2) % 3] * m[(i + 2) % 3][(j + 1) % 3];
    }
  }
  const double determinant = m[0][0] * inverse[0][0] + m[0][1] * inverse[1][0] + m[0][2] * inverse[2][0];
  // Column 2 looks away from the sun.
  const auto stored = [&](std::uint32_t row) {
    std::array<float, 3> c{};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t at = (std::size_t{row} * kWidth + 2) * 8 + k * 2;
      c[k] = tavik_model_api::half_to_float(static_cast<std::uint16_t>(texels[at] | (texels[at + 1] << 8)));
    }
    return c;
  };
  const auto colour = [&](std::uint32_t row) {
    const std::array<float, 3> working = stored(row);
    std::array<float, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) {
      c[i] = static_cast<float>((inverse[i][0] * working[0] + inverse[i][1] * working[1] + inverse[i][2] * working[2]) /
                                determinant);
    }
    return c;
  };
  // Straight up: the authored zenith blue, stored in the working space.
  const std::array<float, 3> zenith = stored(0);
  const reference::Rgb zenith_blue = reference::linear_srgb_to_acescg({0.3, 0.5, 1.0});
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(zenith[k], zenith_blue[k], 2e-3) << "zenith, channel " << k;
  const std::array<float, 3> above = colour(kHeight / 2 - 1), below = colour(kHeight / 2);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(below[k], above[k], 0.05f) << "channel " << k;
  // Rows 3, 10 and 30 degrees below the horizon.
  float brightness = 3.0f;
  for (const float degrees : {3.0f, 10.0f, 30.0f}) {
    const auto c = colour(static_cast<std::uint32_t>(kHeight * (0.5f + degrees / 180.0f)));
    EXPECT_GT(c[1], 1.25f * c[0]) << degrees << " degrees below";
    EXPECT_GT(c[1], 1.25f * c[2]) << degrees << " degrees below";
    EXPECT_LT(c[1], 0.5f * above[1]) << degrees << " degrees below";
    EXPECT_LE(c[0] + c[1] + c[2], brightness) << degrees << " degrees below";
    brightness = c[0] + c[1] + c[2];
  }
}

// A cut-out texture's levels keep level 0's share of texels at or above the
// cutoff where the levels still resolve the shapes (four or more texels
// across a leaf cell), and keep some covered texels below that; the colour is
// the box filter's. Box-filtered alone, the leaves (42 % of each cell) fall
// below a cutoff of 0.5 and vanish from the smaller levels.
TEST(SceneTextures, LevelsMadeForAnAlphaCutoffKeepTheCoveredShare) {
  constexpr std::uint32_t kSize = 64;  // 16 texels a leaf cell
  const procedural::PatternImages leaves =
      procedural::make_pattern(procedural::Pattern::Leaves, 7, kSize, {0.3f, 0.5f, 0.2f});
  const auto box = parts::mip_chain(leaves.color, kSize);
  ASSERT_EQ(box.size(), 7u);
  EXPECT_EQ(alpha_coverage(box[3], 0.5f), 0.0f) << "the box filter alone keeps the leaves at this level";
  for (const float cutoff : {0.3f, 0.5f, 0.8f}) {
    SCOPED_TRACE(cutoff);
    const auto kept = parts::mip_chain(leaves.color, kSize, cutoff);
    ASSERT_EQ(kept.size(), box.size());
    const float share = alpha_coverage(kept[0], cutoff);
    ASSERT_GT(share, 0.3f);
    ASSERT_LT(share, 0.6f);
    std::uint32_t size = kSize;
    for (std::size_t level = 1; level < kept.size(); ++level) {
      size /= 2;
      SCOPED_TRACE(level);
      if (size >= 16) {
        // Edge texels of one alpha reach the threshold together: within a tenth.
        EXPECT_NEAR(alpha_coverage(kept[level], cutoff), share, 0.1f);
      }
      EXPECT_GT(alpha_coverage(kept[level], cutoff), 0.0f);
      for (std::size_t i = 0; i < kept[level].size(); ++i) {
        if (i % 4 != 3) {
          ASSERT_EQ(kept[level][i], box[level][i]) << "colour byte " << i;
        }
      }
    }
  }
}

// A tiled texture's bulk holds each tile of a paged level as the level's
// blocks under it with a one-block border taken from round the level's
// opposite edges (the textures repeat), and the small levels after them,
// each at its place in the tail tile. BC4's 8-byte blocks make tiles of
// 256 x 64 blocks: a 1024-texel texture has 1 x 4 tiles at level 0, 1 x 2 at
// level 1 and the rest in the tail.
TEST(SceneTextures, TiledLevelsHoldTheirBlocksWithBordersWrappedRoundTheLevel) {
  constexpr std::uint32_t kSize = 1024;
  using tavik_render_backend_api_types::CompressedFormat;
  using tavik_render_backend_api_types::TextureFormat;
  const TextureFormat format = TextureFormat::compressed(CompressedFormat::Bc4R);
  // Every block names itself: its level, x and y.
  const auto block = [](std::uint32_t level, std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 8>{static_cast<std::uint8_t>(level),
                                       static_cast<std::uint8_t>(x),
                                       static_cast<std::uint8_t>(x >> 8),
                                       static_cast<std::uint8_t>(y),
                                       static_cast<std::uint8_t>(y >> 8),
                                       0xA5,
                                       0x5A,
                                       0xC3};
  };
  std::vector<std::vector<std::uint8_t>> levels;
  for (std::uint32_t level = 0, blocks = kSize / 4; level < parts::level_count(kSize); ++level) {
    std::vector<std::uint8_t>& bytes = levels.emplace_back();
    for (std::uint32_t y = 0; y < blocks; ++y) {
      for (std::uint32_t x = 0; x < blocks; ++x) {
        const auto named = block(level, x, y);
        bytes.insert(bytes.end(), named.begin(), named.end());
      }
    }
    blocks = std::max(1u, blocks / 2);
  }
  const std::vector<std::uint8_t> bulk = parts::tiled_layout(levels, kSize, format);
  const tavik_texture_asset::Tiling tiling(kSize, kSize, format);
  const auto mips = static_cast<std::uint32_t>(levels.size());
  ASSERT_EQ(tiling.tiled_level_count(mips), 2u);
  ASSERT_EQ(bulk.size(), 7 * tiling.tile_byte_size());

  struct Case {
    std::uint32_t level, tile_x, tile_y, i, j;  // i, j: block of the bordered tile
    std::uint32_t x, y;                         // the level's block found there
  };
  const Case cases[] = {
      {0, 0, 0, 1, 1, 0, 0},         // the first content block
      {0, 0, 0, 0, 0, 255, 255},     // the corner border wraps round both edges
      {0, 0, 2, 0, 0, 255, 127},     // the row above the third tile's content
      {0, 0, 1, 256, 64, 255, 127},  // the last content block of the second tile
      {0, 0, 3, 257, 65, 0, 0},      // past the last block: the first again
      {1, 0, 1, 129, 65, 0, 0},      // level 1 has 128 blocks a side, which repeat across the tile
      {1, 0, 0, 200, 10, 71, 9},
  };
  const std::uint64_t pitch = tiling.bordered_row_pitch();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " tile " << c.tile_x << ", " << c.tile_y << " block "
                                      << c.i << ", " << c.j);
    const auto tile = tiling.tile_index(mips, c.level, c.tile_x, c.tile_y);
    ASSERT_TRUE(tile.has_value());
    const std::uint64_t at = *tile * tiling.tile_byte_size() + c.j * pitch + std::uint64_t{c.i} * 8;
    const auto expected = block(c.level, c.x, c.y);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bulk.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  // The tail tile: levels 2 (64 blocks a side) to 10, each block at its level's offset and row pitch.
  const std::uint64_t tail = *tiling.tail_tile_index(mips) * tiling.tile_byte_size();
  const auto layout = tiling.tail_layout(mips);
  ASSERT_EQ(layout.size(), mips - 2);
  for (std::uint32_t k = 0; k < layout.size(); ++k) {
    const std::uint32_t level = 2 + k;
    const std::uint32_t last = std::max(1u, (kSize / 4) >> level) - 1;
    SCOPED_TRACE(level);
    const std::uint64_t at = tail + layout[k].offset + std::uint64_t{last} * layout[k].row_pitch + last * 8;
    const auto expected = block(level, last, last);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bulk.begin() + static_cast<std::ptrdiff_t>(at)));
  }
}

}  // namespace
}  // namespace tavik_scene_cook
