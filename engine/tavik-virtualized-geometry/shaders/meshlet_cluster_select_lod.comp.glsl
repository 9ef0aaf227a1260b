#version 460
// One thread per queued group: every child cluster whose error shows on
// screen and that has a finer group goes down to that group in the next
// queue; the others are fine enough (or the finest there is) and are queued
// for emission. With paging a cluster whose page is not resident is asked
// for and skipped, and a descent waits, drawing the coarser cluster, until
// the pages of all the finer group's clusters are resident.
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
};
TAVIK_DECLARE_BINDINGS()

#define MESHLET_OWN_PAGE_PRIORITY 0xC0u
#define MESHLET_FINER_PAGE_PRIORITY 0x80u

// Whether every cluster of the group lies in a resident page; the missing
// pages are asked for.
bool finerGroupResident(Bindings b, uvec4 bound, uint group) {
  const uvec4 record = rawLoad4(b.groupRecords, group * 16u);
  bool resident = true;
  for (uint i = 0u; i < min(record.y, MESHLET_MAX_GROUP_CHILDREN); ++i) {
    const uint child = rawLoad(b.groupChildren, (record.x + i) * 4u);
    if (child >= bound.w) continue;
    const uint page = rawLoad(b.clusterDescs, (bound.z + child) * MESHLET_CLUSTER_DESC_WORDS * 4u);
    if (clusterPageIsMapped(meshletPhysicalPage(b.pageTable, page))) continue;
    resident = false;
    meshletRequestPage(b.pageRequests, b.pageRequestCount, b.requestStamps, page, MESHLET_FINER_PAGE_PRIORITY,
                       b.pagingStamp);
  }
  return resident;
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint entry = meshletQueueEntry();
  if (entry >= min(rawLoad(b.queueMeta, 0u), b.capacity)) return;
  const uvec2 item = rawLoad2(b.queue, entry * 8u);
  const uvec4 bound = rawLoad4(b.lodBounds, item.x * 16u);
  const uvec4 group = rawLoad4(b.groupRecords, item.y * 16u);
  const uint children = min(group.y, MESHLET_MAX_GROUP_CHILDREN);
  for (uint i = 0u; i < children; ++i) {
    const uint child = rawLoad(b.groupChildren, (group.x + i) * 4u);
    if (child >= bound.w) continue;
    const uint cluster = bound.z + child;
    const uint descAt = cluster * MESHLET_CLUSTER_DESC_WORDS * 4u;
    if (b.streaming != 0u) {
      const uint page = rawLoad(b.clusterDescs, descAt);
      const uint physical = meshletPhysicalPage(b.pageTable, page);
      if (!clusterPageIsMapped(physical)) {
        meshletRequestPage(b.pageRequests, b.pageRequestCount, b.requestStamps, page, MESHLET_OWN_PAGE_PRIORITY,
                           b.pagingStamp);
        continue;
      }
      meshletTouchPage(b.useAges, physical, b.pagingStamp, false);
    }
    const float error = uintBitsToFloat(rawLoad(b.clusterDescs, descAt + 32u)) * uintBitsToFloat(bound.x);
    const uint finer = rawLoad(b.clusterDescs, descAt + 40u);
    const vec4 sphere = meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, cluster);
    const float projected =
        meshletProjectedError(error, sphere, b.cameraPosition, b.projectionScale, b.errorScale, b.nearDistance);
    bool descend = finer != MESHLET_NO_GROUP && projected > MESHLET_PIXEL_ERROR;
    if (descend && b.streaming != 0u) descend = finerGroupResident(b, bound, finer);
    if (descend) {
      meshletQueuePush(b.nextQueue, b.nextMeta, b.overflow, 1u, b.capacity, uvec2(item.x, finer));
    } else {
      meshletQueuePush(b.emitQueue, b.emitMeta, b.overflow, 1u, b.capacity, uvec2(item.x, child));
    }
  }
}
