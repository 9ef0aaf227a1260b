#version 460
// Cluster skinning: one work group per cluster of every skinned meshlet
// instance of the frame, laid out 32768 groups a row. A group finds its
// instance's record by the records' first items, reads the cluster's rest
// vertices from the main pool's page and writes them, posed by the four
// weighted bone matrices of each vertex, to the same place in the instance's
// copy of the mesh's pages in the skinned pool. Only positions and normals
// change; a cluster whose page is not mapped in either pool is left alone.
#include "animation_common.glsl"
#include "cluster_skinning_record.h"
#include "meshlet_cluster_layout.glsl"

struct Bindings {
  uint recordCount;
  uint itemCount;
  RawBuffer records;
  RawBuffer pageTable;        // main pool
  RawBuffer pageDataHandles;  // main pool: one render handle per slice
  RawBuffer skinnedPageTable;
  RwRawBuffer skinnedPages;   // the skinned pool's single slice
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

const uint kRowWidth = 32768u;

uint recordWord(Bindings b, uint record, uint field) { return rawLoad(b.records, record * kClusterSkinRecordSize + field); }

// The inverse of meshletDecodeNormal: two signed normalised 16-bit halves, x low.
uint encodeNormal(vec3 n) {
  const float sum = abs(n.x) + abs(n.y) + abs(n.z);
  if (!(sum > 0.0)) return 0u;  // +z
  vec2 e = n.xy / sum;
  if (n.z < 0.0) e = (1.0 - abs(e.yx)) * vec2(e.x >= 0.0 ? 1.0 : -1.0, e.y >= 0.0 ? 1.0 : -1.0);
  const ivec2 q = ivec2(round(clamp(e, vec2(-1.0), vec2(1.0)) * 32767.0));
  return (uint(q.x) & 0xFFFFu) | (uint(q.y) << 16);
}

void main() {
  const Bindings b = loadBindings();
  const uint item = gl_WorkGroupID.y * kRowWidth + gl_WorkGroupID.x;
  if (item >= b.itemCount || b.recordCount == 0u) return;

  uint lo = 0u, hi = b.recordCount;
  while (hi - lo > 1u) {
    const uint mid = (lo + hi) / 2u;
    if (recordWord(b, mid, kClusterSkinFirstItem) <= item) lo = mid; else hi = mid;
  }
  const uint record = lo;
  const uint cluster = item - recordWord(b, record, kClusterSkinFirstItem);
  const RawBuffer skin = RawBuffer(recordWord(b, record, kClusterSkinBuffer));
  const uint entry = cluster * kClusterSkinEntrySize;
  const uint page = rawLoad(skin, entry);
  const uint byteOffset = rawLoad(skin, entry + 4u);
  const uint counts = rawLoad(skin, entry + 8u);
  const uint firstSkinVertex = rawLoad(skin, entry + 12u);
  const uint vertexCount = counts & 0xFFFFu, triangleCount = counts >> 16;
  const uint vertex = gl_LocalInvocationID.x;
  if (vertex >= vertexCount) return;

  const uint sourcePages = recordWord(b, record, kClusterSkinSourcePages);
  const uint sliceShift = sourcePages >> kClusterSkinSliceShiftBit;
  const uint sourceEntry = rawLoad(b.pageTable, ((sourcePages & kClusterSkinPageMask) + page) * 4u);
  const uint copyEntry =
      rawLoad(b.skinnedPageTable, (recordWord(b, record, kClusterSkinSkinnedFirstPage) + page) * 4u);
  if (!clusterPageIsMapped(sourceEntry) || !clusterPageIsMapped(copyEntry)) return;
  const RawBuffer source = RawBuffer(rawLoad(b.pageDataHandles, clusterPageSlice(sourceEntry, sliceShift) * 4u));
  const uint sourceBase = clusterPageByteOffset(sourceEntry, sliceShift) + byteOffset;
  // Every page of a skinned pool lies in its one slice.
  const uint copyBase = (copyEntry << kClusterPageSizeLog2) + byteOffset;

  // The vertex list follows the clusters' entries.
  const uint vertexSkin = recordWord(b, record, kClusterSkinItemCount) * kClusterSkinEntrySize +
                          (firstSkinVertex + vertex) * kClusterSkinVertexSize;
  const uint jointWord = rawLoad(skin, vertexSkin);
  const uint weightWord = rawLoad(skin, vertexSkin + 4u);
  vec4 r0, r1, r2;
  blendBones(RawBuffer(recordWord(b, record, kClusterSkinBoneTransforms)), unpackBytes(jointWord),
             unpackUnorm8x4(weightWord), r0, r1, r2);

  const vec4 p = vec4(loadVec3(source, sourceBase + vertex * 12u), 1.0);
  storeVec3(b.skinnedPages, copyBase + vertex * 12u, vec3(dot(r0, p), dot(r1, p), dot(r2, p)));

  const uint normalAt = meshletClusterNormals(vertexCount, triangleCount) + vertex * 4u;
  const vec3 n = transpose(mat3(r0.xyz, r1.xyz, r2.xyz)) * meshletDecodeNormal(rawLoad(source, sourceBase + normalAt));
  rawStore(b.skinnedPages, copyBase + normalAt, encodeNormal(dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0)));
}
