#version 460
// One thread per queued group: every child cluster whose error shows on
// screen and that has a finer group goes down to that group in the next
// queue; the others are fine enough (or the finest there is) and are queued
// for emission. With paging a cluster whose page is not resident is asked
// for and skipped, and a descent waits, drawing the coarser cluster, until
// the pages of all the finer group's clusters are resident. Such a waiting
// cluster is queued for emission marked as drawn at the frontier (bit 31 of
// its cluster word). A finer group that another cluster already took the
// instance into this frame is not pushed again (the dedup table).
#include "meshlet_lod_common.glsl"

struct Bindings {
  MESHLET_SELECT_CONSTANTS
  RawBuffer queue;
  RawBuffer queueMeta;
  RawBuffer instanceDescs;
  RawBuffer lodBounds;
  RawBuffer clusterDescs;
  RawBuffer groupRecords;
  RawBuffer groupChildren;
  RawBuffer nodeTransforms;
  RawBuffer pageTable;
  RwRawBuffer nextQueue;
  RwRawBuffer nextMeta;
  RwRawBuffer emitQueue;
  RwRawBuffer emitMeta;
  RwRawBuffer overflow;
  RwRawBuffer pageRequests;
  RwRawBuffer pageRequestCount;
  RwRawBuffer requestStamps;
  RwRawBuffer useAges;
  RwRawBuffer requestSpheres;
  RwRawBuffer dedup;
};
TAVIK_DECLARE_BINDINGS()

#define MESHLET_OWN_PAGE_PRIORITY 0xC0u
#define MESHLET_FINER_PAGE_PRIORITY 0x80u

#define MESHLET_FRONTIER_BIT 0x80000000u

// Whether every cluster of the group lies in a resident page; the missing
// pages are asked for (on behalf of `sphere`, the waiting cluster).
bool finerGroupResident(Bindings b, uvec4 bound, uint group, vec4 sphere) {
  const uvec4 record = rawLoad4(b.groupRecords, group * 16u);
  bool resident = true;
  uint asked = 0u;
  for (uint i = 0u; i < min(record.y, MESHLET_MAX_GROUP_CHILDREN); ++i) {
    const uint child = rawLoad(b.groupChildren, (record.x + i) * 4u);
    if (child >= bound.w) continue;
    const uint page = rawLoad(b.clusterDescs, (bound.z + child) * MESHLET_CLUSTER_DESC_WORDS * 4u);
    if (clusterPageIsMapped(meshletPhysicalPage(b.pageTable, page))) continue;
    resident = false;
    if (meshletRequestPage(b.pageRequests, b.pageRequestCount, b.requestStamps, b.requestSpheres, page,
                           MESHLET_FINER_PAGE_PRIORITY, b.pagingStamp, b.debugSpheres != 0u, b.planes, b.cameraPosition,
                           sphere)) {
      ++asked;
    }
  }
  meshletCount(b.pageRequestCount, MESHLET_COUNT_PREFETCH + 1u, asked);
  return resident;
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint entry = meshletQueueEntry();
  if (entry >= min(rawLoad(b.queueMeta, 0u), b.capacity)) return;
  meshletCount(b.pageRequestCount, MESHLET_COUNT_POPS, 1u);
  const uvec2 item = rawLoad2(b.queue, entry * 8u);
  const uvec4 bound = rawLoad4(b.lodBounds, item.x * 16u);
  const uvec4 group = rawLoad4(b.groupRecords, item.y * 16u);
  const uint children = min(group.y, MESHLET_MAX_GROUP_CHILDREN);
  uvec3 walk = uvec3(0u);
  uvec3 prefetch = uvec3(0u);
  uint descended = 0u;
  uint pushed = 0u;
  uint dropped = 0u;
  for (uint i = 0u; i < children; ++i) {
    const uint child = rawLoad(b.groupChildren, (group.x + i) * 4u);
    if (child >= bound.w) continue;
    ++walk.x;
    const uint cluster = bound.z + child;
    const uint descAt = cluster * MESHLET_CLUSTER_DESC_WORDS * 4u;
    const vec4 sphere = meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, cluster);
    if (b.streaming != 0u) {
      const uint page = rawLoad(b.clusterDescs, descAt);
      const uint physical = meshletPhysicalPage(b.pageTable, page);
      if (!clusterPageIsMapped(physical)) {
        ++walk.y;
        if (meshletRequestPage(b.pageRequests, b.pageRequestCount, b.requestStamps, b.requestSpheres, page,
                               MESHLET_OWN_PAGE_PRIORITY, b.pagingStamp, b.debugSpheres != 0u, b.planes,
                               b.cameraPosition, sphere)) {
          ++prefetch.z;
        }
        continue;
      }
      meshletTouchPage(b.useAges, physical, b.pagingStamp, false);
    }
    const float error = uintBitsToFloat(rawLoad(b.clusterDescs, descAt + 32u)) * uintBitsToFloat(bound.x);
    const uint finer = rawLoad(b.clusterDescs, descAt + 40u);
    if (finer == MESHLET_NO_GROUP) ++walk.z;
    const float projected = meshletProjectedError(error, sphere, b.cameraPosition, b.projectionScale, b.nearDistance);
    const bool wanted = finer != MESHLET_NO_GROUP && meshletErrorShows(projected, b.errorScale);
    bool descend = wanted;
    if (descend && b.streaming != 0u) descend = finerGroupResident(b, bound, finer, sphere);
    if (descend) {
      ++descended;
      if (!meshletClaimDescent(b.dedup, b.dedupMask, item.x, finer)) {
        ++dropped;
      } else if (meshletQueuePush(b.nextQueue, b.nextMeta, b.overflow, 1u, b.capacity, uvec2(item.x, finer))) {
        ++pushed;
      }
    } else {
      if (wanted) ++prefetch.x;
      meshletQueuePush(b.emitQueue, b.emitMeta, b.overflow, 1u, b.capacity,
                       uvec2(item.x, child | (wanted ? MESHLET_FRONTIER_BIT : 0u)));
    }
  }
  meshletCount(b.pageRequestCount, MESHLET_COUNT_DESCENDED, descended);
  meshletCount(b.pageRequestCount, MESHLET_COUNT_CHILDREN, pushed);
  meshletCount(b.pageRequestCount, MESHLET_COUNT_DEDUP_DROPPED, dropped);
  meshletCount(b.pageRequestCount, MESHLET_COUNT_PREFETCH, prefetch.x);
  meshletCount(b.pageRequestCount, MESHLET_COUNT_PREFETCH + 2u, prefetch.z);
  for (uint i = 0u; i < 3u; ++i) meshletCount(b.pageRequestCount, MESHLET_COUNT_WALK + i, walk[i]);
}
