#include "tavik_virtualized_geometry/cluster_packing.hpp"

#include <fmt/format.h>
#include <tavik_cluster_world/cluster_page_layout.h>

#include <bit>
#include <cstring>

namespace tavik_virtualized_geometry {

namespace layout = tavik_cluster_world::layout;

namespace {

using Kind = ClusterPackError::Kind;

std::uint32_t packed_size(const ClusterSource& cluster) {
  return cluster.vertex_count * 12 + cluster.triangle_count * 4;
}

// The cluster's ranges and indices, checked against the mesh it comes from.
std::expected<void, Kind> check(const MeshClusters& mesh, const ClusterSource& cluster) {
  if (cluster.vertex_count > kClusterMaxVertices) return std::unexpected(Kind::TooManyVertices);
  if (cluster.triangle_count > kClusterMaxTriangles) return std::unexpected(Kind::TooManyTriangles);
  if (std::uint64_t{cluster.first_vertex} + cluster.vertex_count > mesh.vertex_indices.size()) {
    return std::unexpected(Kind::VertexRange);
  }
  if (std::uint64_t{cluster.first_triangle_byte} + std::uint64_t{cluster.triangle_count} * 3 >
      mesh.triangle_corners.size()) {
    return std::unexpected(Kind::TriangleRange);
  }
  for (std::uint32_t v = 0; v < cluster.vertex_count; ++v) {
    if (mesh.vertex_indices[cluster.first_vertex + v] >= mesh.positions.size()) {
      return std::unexpected(Kind::VertexIndex);
    }
  }
  for (std::uint32_t c = 0; c < cluster.triangle_count * 3; ++c) {
    if (mesh.triangle_corners[cluster.first_triangle_byte + c] >= cluster.vertex_count) {
      return std::unexpected(Kind::Corner);
    }
  }
  return {};
}

void write_cluster(const MeshClusters& mesh, const ClusterSource& cluster, std::byte* at) {
  for (std::uint32_t v = 0; v < cluster.vertex_count; ++v) {
    std::memcpy(at, mesh.positions[mesh.vertex_indices[cluster.first_vertex + v]].data(), 12);
    at += 12;
  }
  for (std::uint32_t t = 0; t < cluster.triangle_count; ++t) {
    const std::uint8_t* corners = &mesh.triangle_corners[cluster.first_triangle_byte + t * 3];
    const std::uint32_t word = corners[0] | (corners[1] << 8) | (corners[2] << 16);
    std::memcpy(at, &word, 4);
    at += 4;
  }
}

std::array<std::uint32_t, kClusterDescWords> describe(const ClusterSource& cluster, std::uint32_t page,
                                                      std::uint32_t offset) {
  return {page,
          offset,
          cluster.vertex_count | (cluster.triangle_count << 16),
          cluster.level,
          std::bit_cast<std::uint32_t>(cluster.sphere[0]),
          std::bit_cast<std::uint32_t>(cluster.sphere[1]),
          std::bit_cast<std::uint32_t>(cluster.sphere[2]),
          std::bit_cast<std::uint32_t>(cluster.sphere[3]),
          std::bit_cast<std::uint32_t>(cluster.error),
          std::bit_cast<std::uint32_t>(cluster.parent_error),
          cluster.finer_group,
          0,
          0,
          0,
          0,
          0};
}

}  // namespace

std::string format_as(const ClusterPackError& error) {
  constexpr std::array<const char*, 6> kWhat{
      "has more than 64 vertices",      "has more than 128 triangles",   "reaches past the vertex list",
      "reaches past the triangle list", "names a vertex the mesh lacks", "has a triangle corner past its vertices"};
  return fmt::format("cluster {} {}", error.cluster, kWhat[static_cast<std::size_t>(error.kind)]);
}

std::expected<PackedClusters, ClusterPackError> pack_clusters(const MeshClusters& mesh) {
  PackedClusters packed;
  packed.descs.reserve(mesh.clusters.size() * kClusterDescWords);
  std::uint32_t offset = layout::kClusterPageSize;  // no page open yet
  std::uint32_t in_page = 0;
  for (std::size_t i = 0; i < mesh.clusters.size(); ++i) {
    const ClusterSource& cluster = mesh.clusters[i];
    if (auto checked = check(mesh, cluster); !checked) {
      return std::unexpected(ClusterPackError{checked.error(), static_cast<std::uint32_t>(i)});
    }
    const std::uint32_t size = packed_size(cluster);
    if (offset + size > layout::kClusterPageSize || in_page == kClusterPageMaxClusters) {
      ++packed.page_count;
      packed.pages.resize(std::size_t{packed.page_count} * layout::kClusterPageSize);
      offset = 0;
      in_page = 0;
    }
    ++in_page;
    const std::uint32_t page = packed.page_count - 1;
    write_cluster(mesh, cluster, packed.pages.data() + std::size_t{page} * layout::kClusterPageSize + offset);
    const auto desc = describe(cluster, page, offset);
    packed.descs.insert(packed.descs.end(), desc.begin(), desc.end());
    // Words stay aligned: positions and triangle words are 4 bytes each.
    offset += size;
  }
  return packed;
}

}  // namespace tavik_virtualized_geometry
