#version 460
// One triangle-cluster build record per cluster of the frame's static CLAS
// batch, from the main pool's pages, one group per cluster. The table, the
// scratch layout and the rules are described with the CPU reference in
// include/tavik_clas_composer/static_fill.hpp; the two must stay equal.
// userData0: clusters in the table; userData1: the main pool's page-to-slice shift.
#include "bindless.glsl"
#include "cluster_page_layout.h"
#include "clas_cluster_record.glsl"

struct Bindings {
  RawBuffer poolAddresses;  // u64: the position scratch, then the main pool's slices
  RawBuffer clusterTable;   // 48 bytes a cluster
  RawBuffer mainPageTable;
  RawBuffer mainPageHandles;  // one word per main-pool slice
  RwRawBuffer srcInfos;       // 64 bytes a cluster
  RwRawBuffer positionScratch;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

#define TABLE_ENTRY_BYTES 48u

void main() {
  Bindings b = loadBindings();
  const uint i = gl_WorkGroupID.x;
  const uint lane = gl_LocalInvocationID.x;
  if (i >= userData0) return;
  const uint at = i * TABLE_ENTRY_BYTES;
  const uvec4 head = rawLoad4(b.clusterTable, at);
  const uvec2 micromapArray = rawLoad2(b.clusterTable, at + 16u);
  const uvec2 micromapIndices = rawLoad2(b.clusterTable, at + 24u);
  const uvec4 tail = rawLoad4(b.clusterTable, at + 32u);
  const uint clusterRef = head.x;
  const uint firstVertex = head.z;
  const uint micromapSizeWord = head.w;
  const uint pageOffset = tail.x;
  const uint vertices = tail.y & 0xFFFFu;
  const uint triangles = tail.y >> 16;
  const uint firstIndexByte = tail.z;

  const uint physical = clasPageEntry(b.mainPageTable, clusterRef >> 8);
  const uint slice = clusterPageSlice(physical, userData1);
  const bool found = clusterPageIsMapped(physical) && rawHasWord(b.mainPageHandles, slice * 4u) &&
                     rawHasWord(b.poolAddresses, (slice + 1u) * 8u + 4u);
  const uint indexWords = clasPackedIndexWords(triangles);
  const uint scratchWords = rwRawWordCount(b.positionScratch);
  // Checked in 32-bit words with each bound first, so that no sum wraps.
  const bool fits = vertices <= CLAS_DEVICE_CLUSTER_LIMIT && triangles <= CLAS_DEVICE_CLUSTER_LIMIT &&
                    pageOffset % 4u == 0u && pageOffset <= kClusterPageSize &&
                    kClusterPageSize - pageOffset >= vertices * CLAS_VERTEX_STRIDE + triangles * 4u &&
                    firstVertex <= scratchWords / 3u && scratchWords / 3u - firstVertex >= vertices &&
                    firstIndexByte % 4u == 0u && firstIndexByte / 4u <= scratchWords &&
                    scratchWords - firstIndexByte / 4u >= indexWords;
  if (!found || !fits) {
    if (lane == 0u) clasStoreZeroRecord(b.srcInfos, i);
    return;
  }

  const RawBuffer page = RawBuffer(rawLoad(b.mainPageHandles, slice * 4u));
  const uint data = clusterPageByteOffset(physical, userData1) + pageOffset;
  for (uint w = lane; w < vertices * 3u; w += gl_WorkGroupSize.x) {
    rawStore(b.positionScratch, (firstVertex * 3u + w) * 4u, rawLoad(page, data + w * 4u));
  }
  clasPackTriangleIndices(page, data + vertices * CLAS_VERTEX_STRIDE, triangles, b.positionScratch, firstIndexByte,
                          lane, gl_WorkGroupSize.x);
  if (lane != 0u) return;
  const uvec2 scratch = rawLoad2(b.poolAddresses, 0u);
  const bool micromaps = micromapArray != uvec2(0u);
  clasStoreClusterRecord(b.srcInfos, i, clusterRef, triangles, vertices, micromaps, micromapSizeWord & 0xFu,
                         micromapSizeWord & 0xFFFFu, clasAddAddress(scratch, firstIndexByte),
                         clasAddAddress(scratch, firstVertex * CLAS_VERTEX_STRIDE), micromapArray, micromapIndices);
}
