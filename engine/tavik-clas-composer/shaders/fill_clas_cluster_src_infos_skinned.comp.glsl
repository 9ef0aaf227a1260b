#version 460
// One triangle-cluster build record per cluster of the frame's skinned CLAS
// batch, from the posed clusters of the frame's skinned pool (the main pool's
// unposed page where the skinned copy is not mapped). The records, the
// locators and the rules are described with the CPU reference in
// include/tavik_clas_composer/skinned_fill.hpp; the two must stay equal.
// userData0: total clusters; userData1: fill records; userData2: the main
// pool's page-to-slice shift; userData3, userData4: the index scratch's GPU
// address (low, high word).
#include "bindless.glsl"
#include "cluster_page_layout.h"
#include "clas_cluster_record.glsl"

struct Bindings {
  RawBuffer poolAddresses;  // u64: the skinned pool's slice, then the main pool's slices
  RawBuffer fillRecords;    // 48 bytes each
  RawBuffer mainPageTable;
  RawBuffer mainPageHandles;  // one word per main-pool slice
  RawBuffer skinnedPageTable;
  RwRawBuffer srcInfos;  // 64 bytes per cluster
  RawBuffer skinnedSlice;     // the skinned pool's one slice
  RwRawBuffer indexScratch;   // CLUSTER_INDEX_BYTES per cluster
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

#define FILL_RECORD_BYTES 48u
#define LOCATOR_BYTES 16u
#define NO_HANDLE 0xFFFFFFFFu
#define SKINNED_POOL_PAGE_LIMIT 8192u
// Room for the device's 256 triangles, three index bytes each.
#define CLUSTER_INDEX_BYTES (CLAS_DEVICE_CLUSTER_LIMIT * 3u)

void main() {
  Bindings b = loadBindings();
  const uint i = gl_GlobalInvocationID.x;
  if (i >= userData0) return;
  if (userData1 == 0u) {
    clasStoreZeroRecord(b.srcInfos, i);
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
    clasStoreZeroRecord(b.srcInfos, i);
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
    clasStoreZeroRecord(b.srcInfos, i);
    return;
  }
  const uvec4 cluster = rawLoad4(source, locator);
  const uint vertices = cluster.z & 0xFFFFu;
  const uint triangles = cluster.z >> 16;
  const uint triangleBytes = vertices * CLAS_VERTEX_STRIDE + triangles * 4u;
  const uint firstIndexByte = i * CLUSTER_INDEX_BYTES;
  // Checked with each bound first, so that no sum wraps.
  const bool fits = vertices <= CLAS_DEVICE_CLUSTER_LIMIT && triangles <= CLAS_DEVICE_CLUSTER_LIMIT &&
                    cluster.y % 4u == 0u && cluster.y <= kClusterPageSize &&
                    kClusterPageSize - cluster.y >= triangleBytes &&
                    i < rwRawWordCount(b.indexScratch) / (CLUSTER_INDEX_BYTES / 4u);

  bool found = false;
  uvec2 page = uvec2(0u);
  RawBuffer pageBuffer = b.skinnedSlice;
  uint pageByte = 0u;
  const uint skinned = clasPageEntry(b.skinnedPageTable, skinnedFirst + cluster.x);
  // A skinned pool is one slice of at most 8192 pages.
  if (clusterPageIsMapped(skinned) && skinned < SKINNED_POOL_PAGE_LIMIT) {
    pageByte = skinned << kClusterPageSizeLog2;
    page = clasAddAddress(rawLoad2(b.poolAddresses, 0u), pageByte);
    found = true;
  } else {
    const uint physical = clasPageEntry(b.mainPageTable, mainFirst + cluster.x);
    const uint slice = clusterPageSlice(physical, userData2);
    if (clusterPageIsMapped(physical) && rawHasWord(b.mainPageHandles, slice * 4u) &&
        rawHasWord(b.poolAddresses, (slice + 1u) * 8u + 4u)) {
      pageByte = clusterPageByteOffset(physical, userData2);
      pageBuffer = RawBuffer(rawLoad(b.mainPageHandles, slice * 4u));
      page = clasAddAddress(rawLoad2(b.poolAddresses, (slice + 1u) * 8u), pageByte);
      found = true;
    }
  }
  // The cluster's data must lie in the slice it is read from.
  if (!found || !fits || (triangleBytes != 0u && !rawHasWord(pageBuffer, pageByte + cluster.y + triangleBytes - 4u))) {
    clasStoreZeroRecord(b.srcInfos, i);
    return;
  }

  const uint triangleByte = pageByte + cluster.y + vertices * CLAS_VERTEX_STRIDE;
  clasPackTriangleIndices(pageBuffer, triangleByte, triangles, b.indexScratch, firstIndexByte, 0u, 1u);
  const bool micromaps = micromapHandle != NO_HANDLE;
  const uvec2 vertexAddress = clasAddAddress(page, cluster.y);
  const uvec2 indexAddress = clasAddAddress(uvec2(userData3, userData4), firstIndexByte);
  clasStoreClusterRecord(b.srcInfos, i, cluster.w, triangles, vertices, micromaps, micromapParameter, 0u,
                         indexAddress, vertexAddress, micromapArray, micromapIndices);
}
