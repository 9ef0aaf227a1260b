#pragma once
// The device's 64-byte triangle-cluster build record, which both CLAS fill
// kernels ("cs-fill-clas-cluster-src-infos" for static batches and its
// "-skinned" sibling) write once per cluster, and its packing on the CPU for
// their references. shaders/clas_cluster_record.glsl packs it the same way on
// the GPU; the two must stay equal.
//
// 16 little-endian words: cluster id; cluster flags 0; triangle count (bits
// 0-8), vertex count (9-17), truncated position bits 0 (18-23), index format
// 8-bit (24-27), opacity-micromap index format (28-31); geometry index 0 with
// the opaque flag (bit 31) unless micromaps are attached; index stride 1 and
// vertex stride 12 (two u16); per-triangle geometry stride 0 and the
// micromap index stride (two u16); then the 64-bit addresses of the indices
// (three bytes a triangle, tightly packed), the vertices (three floats
// each), the per-triangle geometry words (0), the micromap array and the
// micromap index buffer. A cluster that cannot be built gets all zeros.

#include <array>
#include <cstdint>

namespace tavik_clas_composer {

inline constexpr std::uint32_t kClusterSourceRecordWords = 16;
inline constexpr std::uint32_t kClusterIndexFormat8Bit = 1;
inline constexpr std::uint32_t kClusterGeometryOpaque = 0x80000000u;
inline constexpr std::uint32_t kClusterVertexStride = 12;
// The device builds clusters of at most this many triangles and vertices.
inline constexpr std::uint32_t kDeviceClusterLimit = 256;

using ClusterSourceRecord = std::array<std::uint32_t, kClusterSourceRecordWords>;

struct TriangleClusterSource {
  std::uint32_t id = 0;
  std::uint32_t triangle_count = 0;
  std::uint32_t vertex_count = 0;
  bool micromaps = false;
  std::uint32_t micromap_index_format = 0;  // 4 bits
  std::uint32_t micromap_index_stride = 0;  // bytes
  std::uint64_t index_address = 0;
  std::uint64_t vertex_address = 0;
  std::uint64_t micromap_array_address = 0;
  std::uint64_t micromap_index_address = 0;
};

ClusterSourceRecord pack(const TriangleClusterSource& cluster);

// A page holds one word per triangle (corners in bits 0-7, 8-15 and 16-23,
// the top byte not an index), while the device reads a cluster's 8-bit
// indices tightly packed, three bytes a triangle. Both fill kernels repack
// them into a scratch buffer with `clasPackTriangleIndices`
// (shaders/clas_cluster_record.glsl); this is the same on the CPU.
inline constexpr std::uint32_t packed_index_words(std::uint32_t triangles) { return (triangles * 3 + 3) / 4; }

// Word `w` of the packed indices of `triangles` triangles, whose page words
// `triangle_word(t)` reads.
template <typename TriangleWord>
std::uint32_t packed_index_word(const TriangleWord& triangle_word, std::uint32_t triangles, std::uint32_t w) {
  const std::uint32_t index_bytes = triangles * 3;
  std::uint32_t packed = 0;
  for (std::uint32_t b = 0; b < 4; ++b) {
    const std::uint32_t p = w * 4 + b;
    if (p >= index_bytes) break;
    const std::uint32_t triangle = triangle_word(p / 3);
    packed |= (triangle >> (8 * (p % 3)) & 0xFFu) << (8 * b);
  }
  return packed;
}

}  // namespace tavik_clas_composer
