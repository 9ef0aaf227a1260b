#version 460
// One thread per chosen cluster: clusters outside the culling frustum are
// dropped (meshlet-cull-lod-flag), the rest join the surviving list (those of
// water instances the water list instead, when the frame draws water apart:
// MESHLET_FRAME_WATER), and the level-of-detail histogram counts each
// survivor's level; a full water list refuses its entry as a full surviving
// list does (the surviving stage's counter, not its peak); with paging the
// survivor's page is marked drawn in its use age. An entry whose page is not
// mapped is counted (the descent only queues clusters of mapped pages, and
// nothing evicts in the middle of a frame) and dropped.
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
  RawBuffer frameWords;
  RwRawBuffer surviving;
  RwRawBuffer survivingCount;
  RwRawBuffer waterSurviving;
  RwRawBuffer waterSurvivingCount;
  RwRawBuffer histogram;
  RwRawBuffer overflow;
  RwRawBuffer useAges;
  RwRawBuffer counters;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint entry = meshletQueueEntry();
  if (entry >= min(rawLoad(b.queueMeta, 0u), b.capacity)) return;
  meshletCount(b.counters, MESHLET_COUNT_EMITTED, 1u);
  const uvec2 item = rawLoad2(b.queue, entry * 8u);
  const bool frontier = (item.y & 0x80000000u) != 0u;
  const uint within = item.y & 0x7FFFFFFFu;
  const uvec4 bound = rawLoad4(b.lodBounds, item.x * 16u);
  const uint cluster = bound.z + within;
  uint physical = kClusterPageUnmapped;
  if (b.streaming != 0u) {
    physical = meshletPhysicalPage(b.pageTable, rawLoad(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u));
    if (!clusterPageIsMapped(physical)) {
      meshletCount(b.counters, MESHLET_COUNT_OWN_PAGE_MISSING, 1u);
      return;
    }
  }
  if (b.cullLodFlag != 0u &&
      !meshletSphereInFrustum(b.planes, meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, cluster))) {
    return;
  }
  const uint flags = rawLoad(b.instanceDescs, item.x * MESHLET_INSTANCE_DESC_WORDS * 4u + MESHLET_INSTANCE_FLAGS * 4u);
  const bool water = rawLoad(b.frameWords, MESHLET_FRAME_WATER * 4u) != 0u && (flags & MESHLET_INSTANCE_FLAG_WATER) != 0u;
  if (water) {
    const uint waterSlot = rawAtomicAdd(b.waterSurvivingCount, 0u, 1u);
    if (waterSlot >= rwRawWordCount(b.waterSurviving) / 2u) {
      rawAtomicAdd(b.overflow, 8u, 1u);
      return;
    }
    rawStore(b.waterSurviving, waterSlot * 8u, item.x);
    rawStore(b.waterSurviving, waterSlot * 8u + 4u, within);
  } else {
    const uint slot = rawAtomicAdd(b.survivingCount, 0u, 1u);
    if (slot >= b.capacity) {
      rawAtomicAdd(b.overflow, 8u, 1u);
      meshletAtomicMax(b.overflow, 20u, b.capacity);
      return;
    }
    rawStore(b.surviving, slot * 8u, item.x);
    rawStore(b.surviving, slot * 8u + 4u, within);
    meshletAtomicMax(b.overflow, 20u, slot + 1u);
  }
  if (b.streaming != 0u) meshletTouchPage(b.useAges, physical, b.pagingStamp, true);
  meshletCount(b.counters, MESHLET_COUNT_DRAWN, 1u);
  if (frontier) meshletCount(b.counters, MESHLET_COUNT_FRONTIER_DRAWN, 1u);
  const uint level = min(rawLoad(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u + 12u), 63u);
  rawAtomicAdd(b.histogram, level * 4u, 1u);
}
