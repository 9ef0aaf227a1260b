#pragma once
// Packs a mesh's clusters (meshlets) into cluster pages and cluster
// descriptors as the cluster kernels decode them (shaders/
// meshlet_cluster_layout.glsl): per cluster its vertex positions, then one
// word per triangle with the three local corner indices, then its vertex
// normals (one word each: the octahedral encoding as two signed normalised
// 16-bit values, x in the low half) and texture coordinates (two floats
// each), in 128 KiB pages
// that the cluster world streams; a cluster never straddles two pages, and a
// page holds at most 256 clusters, so (page, cluster in page) fits a cluster
// reference's 8-bit slot field.
// Descriptors name pages relative to the mesh's first page: the caller adds
// the first virtual page the cluster world gave the mesh. The input is
// cooked data, so every range and index is checked and a bad one is refused
// with the cluster it was found in. Pure function; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik_virtualized_geometry {

inline constexpr std::uint32_t kClusterMaxVertices = 64;
inline constexpr std::uint32_t kClusterMaxTriangles = 128;
inline constexpr std::uint32_t kClusterDescWords = 16;
inline constexpr std::uint32_t kClusterPageMaxClusters = 256;
inline constexpr std::uint32_t kNoFinerGroup = 0xFFFFFFFF;

// One cluster of the cooked meshlet data.
struct ClusterSource {
  std::uint32_t first_vertex = 0;         // into `MeshClusters::vertex_indices`
  std::uint32_t vertex_count = 0;         // at most 64
  std::uint32_t first_triangle_byte = 0;  // into `MeshClusters::triangle_corners`, three bytes a triangle
  std::uint32_t triangle_count = 0;       // at most 128
  std::array<float, 4> sphere{};          // centre and radius in the mesh's space
  float error = 0.0F;
  float parent_error = 0.0F;
  std::uint32_t level = 0;                    // 0 = finest
  std::uint32_t finer_group = kNoFinerGroup;  // the group that replaces the cluster
};

struct MeshClusters {
  std::span<const std::array<float, 3>> positions;  // the mesh's vertex positions
  std::span<const std::uint32_t> vertex_indices;    // per cluster, its vertices' mesh indices
  std::span<const std::uint8_t> triangle_corners;   // per triangle, three cluster-local vertices
  std::span<const ClusterSource> clusters;
  // The mesh's unit vertex normals and first texture coordinates, one per
  // position each; a mesh without them (empty) stores +z and (0, 0).
  std::span<const std::array<float, 3>> normals;
  std::span<const std::array<float, 2>> tex_coords;
};

// The bytes a cluster of `vertices` and `triangles` takes in its page.
constexpr std::uint32_t cluster_packed_bytes(std::uint32_t vertices, std::uint32_t triangles) {
  return vertices * 24 + triangles * 4;
}

// A unit normal as the pages store it, and back (within 1e-4 of the normal).
std::uint32_t encode_cluster_normal(const std::array<float, 3>& normal);
std::array<float, 3> decode_cluster_normal(std::uint32_t word);

struct PackedClusters {
  std::uint32_t page_count = 0;
  std::vector<std::byte> pages;      // page_count x 128 KiB
  std::vector<std::uint32_t> descs;  // 16 words a cluster; word 0 the page within the mesh
  friend bool operator==(const PackedClusters&, const PackedClusters&) = default;
};

struct ClusterPackError {
  enum class Kind { TooManyVertices, TooManyTriangles, VertexRange, TriangleRange, VertexIndex, Corner, Attributes };
  Kind kind = Kind::TooManyVertices;
  std::uint32_t cluster = 0;
  friend bool operator==(const ClusterPackError&, const ClusterPackError&) = default;
};
std::string format_as(const ClusterPackError& error);

std::expected<PackedClusters, ClusterPackError> pack_clusters(const MeshClusters& mesh);

}  // namespace tavik_virtualized_geometry
