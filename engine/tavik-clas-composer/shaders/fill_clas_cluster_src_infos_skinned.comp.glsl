#version 460
// One triangle-cluster build record per cluster of the frame's skinned CLAS
// batch, from the posed clusters of the frame's skinned pool (the main pool's
// unposed page where the skinned copy is not mapped). The records, the
// locators and the rules are described with the CPU reference in
// include/tavik_clas_composer/skinned_fill.hpp; the two must stay equal.
// userData0: total clusters; userData1: fill records; userData2: the main
// pool's page-to-slice shift.
#include "bindless.glsl"
#include "cluster_page_layout.h"

struct Bindings {
  RawBuffer poolAddresses;  // u64: the skinned pool's slice, then the main pool's slices
  RawBuffer fillRecords;    // 48 bytes each
  RawBuffer mainPageTable;
  RawBuffer mainPageHandles;  // one word per main-pool slice
  RawBuffer skinnedPageTable;
  RwRawBuffer srcInfos;  // 64 bytes per cluster
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

#define FILL_RECORD_BYTES 48u
#define LOCATOR_BYTES 16u
#define SOURCE_RECORD_BYTES 64u
#define NO_HANDLE 0xFFFFFFFFu
#define DEVICE_CLUSTER_LIMIT 256u
#define VERTEX_STRIDE 12u
#define SKINNED_POOL_PAGE_LIMIT 8192u

uvec2 addAddress(uvec2 a, uint b) {
  const uint low = a.x + b;
  return uvec2(low, a.y + (low < a.x ? 1u : 0u));
}

// The page-table entry of `page`, or unmapped past the table's end.
uint pageEntry(RawBuffer table, uint page) {
  if (!rawHasWord(table, page * 4u)) return kClusterPageUnmapped;
  return rawLoad(table, page * 4u);
}

void storeRecord(Bindings b, uint i, uint words[16]) {
  for (uint w = 0u; w < 16u; ++w) rawStore(b.srcInfos, i * SOURCE_RECORD_BYTES + w * 4u, words[w]);
}

void main() {
  Bindings b = loadBindings();
  const uint i = gl_GlobalInvocationID.x;
  if (i >= userData0) return;
  uint words[16];
  for (uint w = 0u; w < 16u; ++w) words[w] = 0u;

  if (userData1 == 0u) {
    storeRecord(b, i, words);
    return;
  }
  // The last fill record whose first cluster is at most i.
  uint lo = 0u;
  uint hi = userData1;
  while (hi - lo > 1u) {
    const uint mid = (lo + hi) / 2u;
    if (rawLoad(b.fillRecords, mid * FILL_RECORD_BYTES) <= i) lo = mid; else hi = mid;
  }
  const uint at = lo * FILL_RECORD_BYTES;
  const uint first = rawLoad(b.fillRecords, at);
  const uint count = rawLoad(b.fillRecords, at + 4u);
  if (i < first || i - first >= count) {
    storeRecord(b, i, words);
    return;
  }
  const uint skinnedFirst = rawLoad(b.fillRecords, at + 8u);
  const uint mainFirst = rawLoad(b.fillRecords, at + 12u);
  const RawBuffer source = RawBuffer(rawLoad(b.fillRecords, at + 16u));
  const uint micromapHandle = rawLoad(b.fillRecords, at + 20u);
  const uint micromapParameter = rawLoad(b.fillRecords, at + 24u);
  const uvec2 micromapArray = rawLoad2(b.fillRecords, at + 32u);
  const uvec2 micromapIndices = rawLoad2(b.fillRecords, at + 40u);

  const uint locator = (i - first) * LOCATOR_BYTES;
  if (!rawHandleHasWord(source, locator + 12u)) {
    storeRecord(b, i, words);
    return;
  }
  const uvec4 cluster = rawLoad4(source, locator);
  const uint vertices = cluster.z & 0xFFFFu;
  const uint triangles = cluster.z >> 16;
  const bool fits = vertices <= DEVICE_CLUSTER_LIMIT && triangles <= DEVICE_CLUSTER_LIMIT &&
                    cluster.y <= kClusterPageSize && kClusterPageSize - cluster.y >= vertices * VERTEX_STRIDE + triangles * 4u;

  bool found = false;
  uvec2 page = uvec2(0u);
  const uint skinned = pageEntry(b.skinnedPageTable, skinnedFirst + cluster.x);
  // A skinned pool is one slice of at most 8192 pages.
  if (clusterPageIsMapped(skinned) && skinned < SKINNED_POOL_PAGE_LIMIT) {
    page = addAddress(rawLoad2(b.poolAddresses, 0u), skinned << kClusterPageSizeLog2);
    found = true;
  } else {
    const uint physical = pageEntry(b.mainPageTable, mainFirst + cluster.x);
    const uint slice = clusterPageSlice(physical, userData2);
    if (clusterPageIsMapped(physical) && rawHasWord(b.mainPageHandles, slice * 4u) &&
        rawHasWord(b.poolAddresses, (slice + 1u) * 8u + 4u)) {
      page = addAddress(rawLoad2(b.poolAddresses, (slice + 1u) * 8u), clusterPageByteOffset(physical, userData2));
      found = true;
    }
  }
  if (!found || !fits) {
    storeRecord(b, i, words);
    return;
  }

  const bool micromaps = micromapHandle != NO_HANDLE;
  const uvec2 vertexAddress = addAddress(page, cluster.y);
  const uvec2 indexAddress = addAddress(vertexAddress, vertices * VERTEX_STRIDE);
  words[0] = cluster.w;
  words[2] = triangles | (vertices << 9) | (1u << 24) | ((micromaps ? micromapParameter & 0xFu : 0u) << 28);
  words[3] = micromaps ? 0u : 0x80000000u;
  words[4] = 1u | (VERTEX_STRIDE << 16);
  words[6] = indexAddress.x;
  words[7] = indexAddress.y;
  words[8] = vertexAddress.x;
  words[9] = vertexAddress.y;
  if (micromaps) {
    words[12] = micromapArray.x;
    words[13] = micromapArray.y;
    words[14] = micromapIndices.x;
    words[15] = micromapIndices.y;
  }
  storeRecord(b, i, words);
}
