// Cluster packing: the pages hold each cluster's positions, normals and
// texture coordinates (taken through its vertex indices) and triangle words
// where its descriptor says, a cluster
// that does not fit the rest of a page, or the 257th of a page, starts the
// next one, and cooked data with a bad count, range or index is refused with
// the cluster it names.
#include "tavik_virtualized_geometry/cluster_packing.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <numeric>

namespace tavik_virtualized_geometry {
namespace {

constexpr std::uint32_t kPage = 131072;

std::uint32_t word_at(const PackedClusters& packed, std::uint32_t page, std::uint32_t byte) {
  std::uint32_t word = 0;
  std::memcpy(&word, packed.pages.data() + std::size_t{page} * kPage + byte, 4);
  return word;
}

// A square of two triangles and a fan of three, the fan's vertices listed out of order.
struct Fixture {
  std::vector<std::array<float, 3>> positions{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 0.5F}, {3, 2, 1}};
  std::vector<std::uint32_t> vertex_indices{0, 1, 2, 3, 5, 4, 2, 1};
  std::vector<std::uint8_t> corners{0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 1, 3, 2};
  // First vertex, vertex count, first triangle byte, triangle count, sphere, error, parent error, level, finer group.
  std::vector<ClusterSource> clusters{{0, 4, 0, 2, {0.5F, 0.5F, 0, 0.75F}, 0.25F, 0.5F, 0, kNoFinerGroup},
                                      {4, 4, 6, 3, {2, 1.5F, 0.5F, 2}, 1.5F, 3, 1, 7}};
  // One normal in each octant's fold, the lower half's included.
  std::vector<std::array<float, 3>> normals{{0, 0, 1},  {0.6F, 0, -0.8F},        {-0.48F, 0.6F, 0.64F},
                                            {0, -1, 0}, {-0.36F, -0.48F, -0.8F}, {1, 0, 0}};
  std::vector<std::array<float, 2>> tex_coords{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2.5F, -3}, {0.125F, 7}};
  MeshClusters mesh() const { return {positions, vertex_indices, corners, clusters, normals, tex_coords}; }
};

TEST(ClusterPacking, PagesHoldPositionsTriangleWordsNormalsAndTextureCoordinatesWhereTheDescriptorsSay) {
  const Fixture f;
  const auto packed = pack_clusters(f.mesh());
  ASSERT_TRUE(packed.has_value()) << format_as(packed.error());
  ASSERT_EQ(packed->page_count, 1u);
  ASSERT_EQ(packed->pages.size(), std::size_t{kPage});
  ASSERT_EQ(packed->descs.size(), 32u);
  const auto f32 = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  // The second cluster follows the first's 4 x 24 + 2 x 4 bytes.
  EXPECT_EQ(std::vector(packed->descs.begin(), packed->descs.begin() + 16),
            (std::vector<std::uint32_t>{0, 0, 4 | (2 << 16), 0, f32(0.5F), f32(0.5F), 0, f32(0.75F), f32(0.25F),
                                        f32(0.5F), kNoFinerGroup, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector(packed->descs.begin() + 16, packed->descs.end()),
            (std::vector<std::uint32_t>{0, 104, 4 | (3 << 16), 1, f32(2), f32(1.5F), f32(0.5F), f32(2), f32(1.5F),
                                        f32(3), 7, 0, 0, 0, 0, 0}));
  for (std::uint32_t c = 0; c < 2; ++c) {
    const ClusterSource& source = f.clusters[c];
    const std::uint32_t page = packed->descs[c * 16], base = packed->descs[c * 16 + 1];
    for (std::uint32_t v = 0; v < source.vertex_count; ++v) {
      const auto& p = f.positions[f.vertex_indices[source.first_vertex + v]];
      for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(word_at(*packed, page, base + v * 12 + k * 4), f32(p[k])) << "cluster " << c << " vertex " << v;
      }
    }
    for (std::uint32_t t = 0; t < source.triangle_count; ++t) {
      const std::uint8_t* corner = &f.corners[source.first_triangle_byte + t * 3];
      EXPECT_EQ(word_at(*packed, page, base + source.vertex_count * 12 + t * 4),
                corner[0] | (corner[1] << 8) | (corner[2] << 16))
          << "cluster " << c << " triangle " << t;
    }
    const std::uint32_t normals = base + source.vertex_count * 12 + source.triangle_count * 4;
    const std::uint32_t tex_coords = normals + source.vertex_count * 4;
    for (std::uint32_t v = 0; v < source.vertex_count; ++v) {
      const std::uint32_t vertex = f.vertex_indices[source.first_vertex + v];
      const auto normal = decode_cluster_normal(word_at(*packed, page, normals + v * 4));
      for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(normal[k], f.normals[vertex][k], 1e-4F) << "cluster " << c << " vertex " << v;
      }
      for (std::uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(word_at(*packed, page, tex_coords + v * 8 + k * 4), f32(f.tex_coords[vertex][k]))
            << "cluster " << c << " vertex " << v;
      }
    }
  }
  EXPECT_EQ(word_at(*packed, 0, 104 + 4 * 24 + 3 * 4), 0u) << "nothing written past the last cluster";
  // A mesh without normals and texture coordinates stores +z and (0, 0).
  const auto bare = pack_clusters({f.positions, f.vertex_indices, f.corners, f.clusters, {}, {}});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(decode_cluster_normal(word_at(*bare, 0, 4 * 12 + 2 * 4)), (std::array{0.0F, 0.0F, 1.0F}));
  EXPECT_EQ(word_at(*bare, 0, 4 * 16 + 2 * 4), 0u);
}

TEST(ClusterPacking, AClusterThatDoesNotFitTheRestOfAPageStartsTheNext) {
  struct Case {
    std::uint32_t clusters, vertices, triangles;
    std::uint32_t pages, last_page, last_offset;
  };
  // 1024-byte clusters fill a page exactly; 1920-byte ones leave 512 bytes after 68;
  // 256 clusters of 76 bytes fill a page's slots long before its bytes.
  const Case cases[] = {{128, 32, 64, 1, 0, 127 * 1024}, {256, 3, 1, 1, 0, 255 * 76},   {257, 3, 1, 2, 1, 0},
                        {129, 32, 64, 2, 1, 0},          {68, 64, 96, 1, 0, 67 * 1920}, {69, 64, 96, 2, 1, 0},
                        {137, 64, 96, 3, 2, 0}};
  for (const Case& c : cases) {
    std::vector<std::array<float, 3>> positions(64);
    std::vector<std::uint32_t> indices(64);
    std::iota(indices.begin(), indices.end(), 0u);
    const std::vector<std::uint8_t> corners(std::size_t{c.triangles} * 3, 0);
    const std::vector<ClusterSource> clusters(c.clusters,
                                              ClusterSource{.vertex_count = c.vertices, .triangle_count = c.triangles});
    const auto packed = pack_clusters({positions, indices, corners, clusters, {}, {}});
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(packed->page_count, c.pages) << c.clusters << " clusters";
    EXPECT_EQ(packed->pages.size(), std::size_t{c.pages} * kPage);
    EXPECT_EQ(packed->descs[(c.clusters - 1) * 16], c.last_page) << c.clusters << " clusters";
    EXPECT_EQ(packed->descs[(c.clusters - 1) * 16 + 1], c.last_offset) << c.clusters << " clusters";
  }
  EXPECT_EQ(pack_clusters({})->page_count, 0u) << "no clusters, no pages";
}

TEST(ClusterPacking, BadCookedDataIsRefusedWithTheClusterItNames) {
  using Kind = ClusterPackError::Kind;
  struct Case {
    const char* what;
    void (*spoil)(Fixture&);
    Kind kind;
  };
  const Case cases[] = {
      {"65 vertices", [](Fixture& f) { f.clusters[1].vertex_count = 65; }, Kind::TooManyVertices},
      {"129 triangles", [](Fixture& f) { f.clusters[1].triangle_count = 129; }, Kind::TooManyTriangles},
      {"vertices past the list", [](Fixture& f) { f.clusters[1].first_vertex = 5; }, Kind::VertexRange},
      {"a huge first vertex", [](Fixture& f) { f.clusters[1].first_vertex = 0xFFFFFFFE; }, Kind::VertexRange},
      {"triangles past the list", [](Fixture& f) { f.clusters[1].first_triangle_byte = 7; }, Kind::TriangleRange},
      {"a vertex the mesh lacks", [](Fixture& f) { f.vertex_indices[7] = 6; }, Kind::VertexIndex},
      {"a corner past the cluster's vertices", [](Fixture& f) { f.corners[14] = 4; }, Kind::Corner},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.spoil(f);
    const auto packed = pack_clusters(f.mesh());
    ASSERT_FALSE(packed.has_value()) << c.what;
    EXPECT_EQ(packed.error(), (ClusterPackError{c.kind, 1})) << c.what;
  }
  EXPECT_EQ(format_as(ClusterPackError{Kind::Corner, 3}), "cluster 3 has a triangle corner past its vertices");
  // Attributes are the mesh's, one per position: the first cluster already finds them short.
  for (const auto spoil :
       {+[](Fixture& f) { f.normals.pop_back(); }, +[](Fixture& f) { f.tex_coords.push_back({}); }}) {
    Fixture f;
    spoil(f);
    const auto packed = pack_clusters(f.mesh());
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error(), (ClusterPackError{Kind::Attributes, 0}));
  }
}

}  // namespace
}  // namespace tavik_virtualized_geometry
