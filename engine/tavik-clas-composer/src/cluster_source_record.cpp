/*
 * Packs one cluster's counts, flags and GPU addresses into the words of its build record, leaving
 * the micromap fields zero and the geometry flagged opaque for a cluster without micromaps.
 */
#include "tavik_clas_composer/cluster_source_record.hpp"

namespace tavik_clas_composer {
namespace {

// Low half first: 0x100000002 becomes the words 2 and 1.
void put64(ClusterSourceRecord& out, std::size_t word, std::uint64_t value) {
  out[word] = static_cast<std::uint32_t>(value);
  out[word + 1] = static_cast<std::uint32_t>(value >> 32);
}

}  // namespace

ClusterSourceRecord pack(const TriangleClusterSource& cluster) {
  ClusterSourceRecord out{};
  out[0] = cluster.id;
  out[1] = 0;
  // Nine bits per count, since the limit of 256 needs 0x100.
  out[2] = (cluster.triangle_count & 0x1FF) | ((cluster.vertex_count & 0x1FF) << 9) | (kClusterIndexFormat8Bit << 24) |
           ((cluster.micromaps ? cluster.micromap_index_format & 0xF : 0u) << 28);
  out[3] = cluster.micromaps ? 0u : kClusterGeometryOpaque;
  out[4] = 1u | (kClusterVertexStride << 16);
  out[5] = cluster.micromaps ? (cluster.micromap_index_stride & 0xFFFF) << 16 : 0u;
  put64(out, 6, cluster.index_address);
  put64(out, 8, cluster.vertex_address);
  put64(out, 10, 0);
  put64(out, 12, cluster.micromaps ? cluster.micromap_array_address : 0);
  put64(out, 14, cluster.micromaps ? cluster.micromap_index_address : 0);
  return out;
}

}  // namespace tavik_clas_composer
