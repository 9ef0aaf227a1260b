#version 460
// One thread per queued group: every child cluster whose error shows on
// screen and that has a finer group goes down to that group in the next
// queue; the others are fine enough (or the finest there is) and are queued
// for emission.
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
  RwRawBuffer nextQueue;
  RwRawBuffer nextMeta;
  RwRawBuffer emitQueue;
  RwRawBuffer emitMeta;
  RwRawBuffer overflow;
};
TAVIK_DECLARE_BINDINGS()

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
    const float error = uintBitsToFloat(rawLoad(b.clusterDescs, descAt + 32u)) * uintBitsToFloat(bound.x);
    const uint finer = rawLoad(b.clusterDescs, descAt + 40u);
    const vec4 sphere = meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, cluster);
    const float projected =
        meshletProjectedError(error, sphere, b.cameraPosition, b.projectionScale, b.errorScale, b.nearDistance);
    if (finer != MESHLET_NO_GROUP && projected > MESHLET_PIXEL_ERROR) {
      meshletQueuePush(b.nextQueue, b.nextMeta, b.overflow, 1u, b.capacity, uvec2(item.x, finer));
    } else {
      meshletQueuePush(b.emitQueue, b.emitMeta, b.overflow, 1u, b.capacity, uvec2(item.x, child));
    }
  }
}
