/*
 * Packs a mesh's clusters into fixed-size pages and builds a sixteen-word descriptor for each that
 * says where it landed. pack_clusters takes the clusters in order: it checks one against the mesh,
 * opens a new page if needed, writes the vertex and triangle data, then appends the descriptor.
 * The write step does no checking of its own, so the check has to pass first. Normals are stored
 * as two 16-bit octahedral coordinates in one word, and the decoder here reverses that up to
 * rounding.
 */
#include "tavik_virtualized_geometry/cluster_packing.hpp"

#include <fmt/format.h>
#include <tavik_cluster_world/cluster_page_layout.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tavik_virtualized_geometry {

namespace layout = tavik_cluster_world::layout;

namespace {

using Kind = ClusterPackError::Kind;

// Has to equal what write_cluster writes: 24 bytes per vertex (12 position, 4 normal, 8 texture
// coordinate) and 4 per triangle. 64 vertices and 128 triangles make 1536 + 512 = 2048 bytes. A
// mismatch would make neighbours in a page overlap or leave gaps.
std::uint32_t packed_size(const ClusterSource& cluster) {
  return cluster_packed_bytes(cluster.vertex_count, cluster.triangle_count);
}

// Clamping first keeps the result in -32767..32767, so the cast cannot overflow and -32768 is
// never produced. 0.5 scales to 16383.5 and rounds away from zero to 16384.
std::int16_t snorm16(float v) { return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0F, 1.0F) * 32767.0F)); }

// The cluster's ranges and indices, checked against the mesh it comes from.
std::expected<void, Kind> check(const MeshClusters& mesh, const ClusterSource& cluster) {
  // An empty attribute list is allowed and gets a default when written; a list of any other length
  // than the positions would be indexed out of bounds.
  if ((!mesh.normals.empty() && mesh.normals.size() != mesh.positions.size()) ||
      (!mesh.tex_coords.empty() && mesh.tex_coords.size() != mesh.positions.size())) {
    return std::unexpected(Kind::Attributes);
  }
  if (cluster.vertex_count > kClusterMaxVertices) return std::unexpected(Kind::TooManyVertices);
  if (cluster.triangle_count > kClusterMaxTriangles) return std::unexpected(Kind::TooManyTriangles);
  // Summed in 64 bits: a first vertex of 0xFFFFFFFF with a count of 2 would wrap to 1 in 32 bits
  // and pass.
  if (std::uint64_t{cluster.first_vertex} + cluster.vertex_count > mesh.vertex_indices.size()) {
    return std::unexpected(Kind::VertexRange);
  }
  if (std::uint64_t{cluster.first_triangle_byte} + std::uint64_t{cluster.triangle_count} * 3 >
      mesh.triangle_corners.size()) {
    return std::unexpected(Kind::TriangleRange);
  }
  // The range checks above make the list reads in these two loops valid, so they have to stay
  // first.
  for (std::uint32_t v = 0; v < cluster.vertex_count; ++v) {
    if (mesh.vertex_indices[cluster.first_vertex + v] >= mesh.positions.size()) {
      return std::unexpected(Kind::VertexIndex);
    }
  }
  for (std::uint32_t c = 0; c < cluster.triangle_count * 3; ++c) {
    // Corners are numbered within the cluster, so they are held against its own vertex count and
    // not the mesh's.
    if (mesh.triangle_corners[cluster.first_triangle_byte + c] >= cluster.vertex_count) {
      return std::unexpected(Kind::Corner);
    }
  }
  return {};
}

// Writes four consecutive runs: positions, triangles, normals, texture coordinates. Mesh indices
// are resolved here, so a vertex used by two clusters is stored in both. The cluster must have
// passed check, and the destination must have room for its packed size.
void write_cluster(const MeshClusters& mesh, const ClusterSource& cluster, std::byte* at) {
  const std::span<const std::uint32_t> vertices =
      mesh.vertex_indices.subspan(cluster.first_vertex, cluster.vertex_count);
  for (const std::uint32_t v : vertices) {
    std::memcpy(at, mesh.positions[v].data(), 12);
    at += 12;
  }
  for (std::uint32_t t = 0; t < cluster.triangle_count; ++t) {
    const std::uint8_t* corners = &mesh.triangle_corners[cluster.first_triangle_byte + t * 3];
    // Three corners share a word with the top byte zero: corners 1, 2, 3 become 0x030201.
    const std::uint32_t word = corners[0] | (corners[1] << 8) | (corners[2] << 16);
    std::memcpy(at, &word, 4);
    at += 4;
  }
  for (const std::uint32_t v : vertices) {
    // A mesh without normals gets +Z for every vertex.
    const std::uint32_t word =
        encode_cluster_normal(mesh.normals.empty() ? std::array{0.0F, 0.0F, 1.0F} : mesh.normals[v]);
    std::memcpy(at, &word, 4);
    at += 4;
  }
  for (const std::uint32_t v : vertices) {
    // Without texture coordinates the eight bytes are still stepped over and keep the zeros the
    // page was created with, so the layout stays the same for every mesh.
    if (!mesh.tex_coords.empty()) std::memcpy(at, mesh.tex_coords[v].data(), 8);
    at += 8;
  }
}

// The offset is in bytes within the page. The third word holds vertices in the low half and
// triangles in the high half, so 64 and 128 give 0x00800040. Floats keep their bit patterns, and
// the last five words are zero.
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

// Octahedral: the normal projected on |x| + |y| + |z| = 1, the lower half folded over the upper.
std::uint32_t encode_cluster_normal(const std::array<float, 3>& normal) {
  const float sum = std::abs(normal[0]) + std::abs(normal[1]) + std::abs(normal[2]);
  // Written as a negated comparison so that NaN is caught along with a zero vector. The recursion
  // ends after one step because +Z has a sum of 1.
  if (!(sum > 0.0F)) return encode_cluster_normal({0.0F, 0.0F, 1.0F});
  float x = normal[0] / sum;
  float y = normal[1] / sum;
  // Straight down, (0, 0, -1), starts at (0, 0) and folds to the corner (1, 1), stored as
  // 0x7FFF7FFF. Both new coordinates need the old pair, hence the temporaries.
  if (normal[2] < 0.0F) {
    const float fx = (1.0F - std::abs(y)) * (x >= 0.0F ? 1.0F : -1.0F);
    const float fy = (1.0F - std::abs(x)) * (y >= 0.0F ? 1.0F : -1.0F);
    x = fx;
    y = fy;
  }
  // The cast to 16 unsigned bits stops a negative x from sign-extending over y's half.
  return static_cast<std::uint16_t>(snorm16(x)) | (std::uint32_t{static_cast<std::uint16_t>(snorm16(y))} << 16);
}

std::array<float, 3> decode_cluster_normal(std::uint32_t word) {
  const auto half = [](std::uint32_t bits) {
    // The stored value -32768 would come out slightly below -1 and is held at -1.
    return std::max(static_cast<float>(static_cast<std::int16_t>(bits & 0xFFFF)) / 32767.0F, -1.0F);
  };
  float x = half(word);
  float y = half(word >> 16);
  // The third coordinate follows from the other two; a negative one marks the folded lower half,
  // and the same fold undoes itself: (1, 1) gives z = -1 and returns to (0, 0).
  const float z = 1.0F - std::abs(x) - std::abs(y);
  if (z < 0.0F) {
    const float fx = (1.0F - std::abs(y)) * (x >= 0.0F ? 1.0F : -1.0F);
    const float fy = (1.0F - std::abs(x)) * (y >= 0.0F ? 1.0F : -1.0F);
    x = fx;
    y = fy;
  }
  // The absolute coordinates sum to 1 here up to rounding, so the length cannot be zero.
  const float length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z / length};
}

// The texts are picked by the numeric value of the kind, so their order must follow the enum's.
std::string format_as(const ClusterPackError& error) {
  constexpr std::array<const char*, 7> kWhat{"has more than 64 vertices",
                                             "has more than 128 triangles",
                                             "reaches past the vertex list",
                                             "reaches past the triangle list",
                                             "names a vertex the mesh lacks",
                                             "has a triangle corner past its vertices",
                                             "comes with normals or texture coordinates not one per vertex"};
  return fmt::format("cluster {} {}", error.cluster, kWhat[static_cast<std::size_t>(error.kind)]);
}

std::expected<PackedClusters, ClusterPackError> pack_clusters(const MeshClusters& mesh) {
  PackedClusters packed;
  packed.descs.reserve(mesh.clusters.size() * kClusterDescWords);
  std::uint32_t offset = layout::kClusterPageSize;  // no page open yet
  std::uint32_t in_page = 0;
  for (std::size_t i = 0; i < mesh.clusters.size(); ++i) {
    const ClusterSource& cluster = mesh.clusters[i];
    // The first bad cluster ends the packing; its index goes into the error and the pages built so
    // far are dropped.
    if (auto checked = check(mesh, cluster); !checked) {
      return std::unexpected(ClusterPackError{checked.error(), static_cast<std::uint32_t>(i)});
    }
    const std::uint32_t size = packed_size(cluster);
    // A cluster that does not fit in the rest of the page goes to a new one, as does one that
    // would exceed the cluster limit. Earlier pages are not revisited, so their unused tails stay
    // zero.
    if (offset + size > layout::kClusterPageSize || in_page == kClusterPageMaxClusters) {
      ++packed.page_count;
      packed.pages.resize(std::size_t{packed.page_count} * layout::kClusterPageSize);
      offset = 0;
      in_page = 0;
    }
    ++in_page;
    const std::uint32_t page = packed.page_count - 1;
    // The address is taken from the vector again for each cluster because the resize above may
    // have moved the storage.
    write_cluster(mesh, cluster, packed.pages.data() + std::size_t{page} * layout::kClusterPageSize + offset);
    const auto desc = describe(cluster, page, offset);
    packed.descs.insert(packed.descs.end(), desc.begin(), desc.end());
    // Words stay aligned: every item is a multiple of 4 bytes.
    offset += size;
  }
  return packed;
}

}  // namespace tavik_virtualized_geometry
