#version 460
// One thread per chosen cluster: clusters outside the culling frustum are
// dropped (meshlet-cull-lod-flag), the rest join the surviving list, and the
// level-of-detail histogram counts each survivor's level; with paging the
// survivor's page is marked drawn in its use age.
#include "meshlet_lod_common.glsl"

struct Bindings {
  MESHLET_SELECT_CONSTANTS
  RawBuffer queue;
  RawBuffer queueMeta;
  RawBuffer instanceDescs;
  RawBuffer lodBounds;
  RawBuffer clusterDescs;
  RawBuffer nodeTransforms;
  RawBuffer pageTable;
  RwRawBuffer surviving;
  RwRawBuffer survivingCount;
  RwRawBuffer histogram;
  RwRawBuffer overflow;
  RwRawBuffer useAges;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint entry = meshletQueueEntry();
  if (entry >= min(rawLoad(b.queueMeta, 0u), b.capacity)) return;
  const uvec2 item = rawLoad2(b.queue, entry * 8u);
  const uvec4 bound = rawLoad4(b.lodBounds, item.x * 16u);
  const uint cluster = bound.z + item.y;
  if (b.cullLodFlag != 0u &&
      !meshletSphereInFrustum(b.planes, meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, cluster))) {
    return;
  }
  const uint slot = rawAtomicAdd(b.survivingCount, 0u, 1u);
  if (slot >= b.capacity) {
    rawAtomicAdd(b.overflow, 8u, 1u);
    meshletAtomicMax(b.overflow, 20u, b.capacity);
    return;
  }
  if (b.streaming != 0u) {
    const uint page = rawLoad(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u);
    meshletTouchPage(b.useAges, meshletPhysicalPage(b.pageTable, page), b.pagingStamp, true);
  }
  rawStore(b.surviving, slot * 8u, item.x);
  rawStore(b.surviving, slot * 8u + 4u, item.y);
  meshletAtomicMax(b.overflow, 20u, slot + 1u);
  const uint level = min(rawLoad(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u + 12u), 63u);
  rawAtomicAdd(b.histogram, level * 4u, 1u);
}
