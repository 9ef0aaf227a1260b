// The device's 64-byte triangle-cluster build record, packed as the CPU packs
// it (include/tavik_clas_composer/cluster_source_record.hpp describes the
// words). Callers include bindless.glsl and cluster_page_layout.h first.
#ifndef CLAS_CLUSTER_RECORD_GLSL
#define CLAS_CLUSTER_RECORD_GLSL

#define CLAS_SOURCE_RECORD_BYTES 64u
#define CLAS_DEVICE_CLUSTER_LIMIT 256u
#define CLAS_VERTEX_STRIDE 12u

uvec2 clasAddAddress(uvec2 a, uint b) {
  const uint low = a.x + b;
  return uvec2(low, a.y + (low < a.x ? 1u : 0u));
}

// The page-table entry of `page`, or unmapped past the table's end
// (cluster_page_layout.h).
uint clasPageEntry(RawBuffer table, uint page) {
  if (!rawHasWord(table, page * 4u)) return kClusterPageUnmapped;
  return rawLoad(table, page * 4u);
}

void clasStoreRecord(RwRawBuffer records, uint i, uint words[16]) {
  for (uint w = 0u; w < 16u; ++w) rawStore(records, i * CLAS_SOURCE_RECORD_BYTES + w * 4u, words[w]);
}

void clasStoreZeroRecord(RwRawBuffer records, uint i) {
  for (uint w = 0u; w < 16u; ++w) rawStore(records, i * CLAS_SOURCE_RECORD_BYTES + w * 4u, 0u);
}

// `micromapIndexFormat` is 4 bits, `micromapIndexStride` in bytes; both, and
// the micromap addresses, only count when `micromaps` is set.
void clasStoreClusterRecord(RwRawBuffer records, uint i, uint id, uint triangles, uint vertices, bool micromaps,
                            uint micromapIndexFormat, uint micromapIndexStride, uvec2 indexAddress,
                            uvec2 vertexAddress, uvec2 micromapArray, uvec2 micromapIndices) {
  uint words[16];
  words[0] = id;
  words[1] = 0u;
  words[2] = (triangles & 0x1FFu) | ((vertices & 0x1FFu) << 9) | (1u << 24) |
             ((micromaps ? micromapIndexFormat & 0xFu : 0u) << 28);
  words[3] = micromaps ? 0u : 0x80000000u;
  words[4] = 1u | (CLAS_VERTEX_STRIDE << 16);
  words[5] = micromaps ? (micromapIndexStride & 0xFFFFu) << 16 : 0u;
  words[6] = indexAddress.x;
  words[7] = indexAddress.y;
  words[8] = vertexAddress.x;
  words[9] = vertexAddress.y;
  words[10] = 0u;
  words[11] = 0u;
  words[12] = micromaps ? micromapArray.x : 0u;
  words[13] = micromaps ? micromapArray.y : 0u;
  words[14] = micromaps ? micromapIndices.x : 0u;
  words[15] = micromaps ? micromapIndices.y : 0u;
  clasStoreRecord(records, i, words);
}

// A page holds one word per triangle (corners in bits 0-7, 8-15, 16-23), the
// device reads a cluster's 8-bit indices tightly packed, three bytes a
// triangle. Repacks the `triangles` words read from `page` at `triangleByte`
// into `scratch` at `firstIndexByte` (word-aligned); lane `lane` of
// `laneCount` writes the packed words lane, lane + laneCount, ...
// `packed_index_word` (cluster_source_record.hpp) is the CPU's.
uint clasPackedIndexWords(uint triangles) { return (triangles * 3u + 3u) / 4u; }

void clasPackTriangleIndices(RawBuffer page, uint triangleByte, uint triangles, RwRawBuffer scratch,
                             uint firstIndexByte, uint lane, uint laneCount) {
  const uint indexBytes = triangles * 3u;
  for (uint w = lane; w < clasPackedIndexWords(triangles); w += laneCount) {
    uint packed = 0u;
    for (uint k = 0u; k < 4u; ++k) {
      const uint p = w * 4u + k;
      if (p >= indexBytes) break;
      const uint triangle = rawLoad(page, triangleByte + (p / 3u) * 4u);
      packed |= ((triangle >> (8u * (p % 3u))) & 0xFFu) << (8u * k);
    }
    rawStore(scratch, firstIndexByte + w * 4u, packed);
  }
}

#endif
