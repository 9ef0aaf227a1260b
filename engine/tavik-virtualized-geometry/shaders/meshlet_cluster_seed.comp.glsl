#version 460
// One thread per instance: records the instance's level-of-detail bound and
// starts its descent at its mesh's coarsest group.
#include "meshlet_lod_common.glsl"

struct Bindings {
  vec4 planes[6];
  uint instanceCount;
  uint waterFlag;
  float projectionScale;
  float errorScale;
  float nearDistance;
  float doubling;
  float cameraX;  // vec3 would straddle a 16-byte line here
  float cameraY;
  float cameraZ;
  float sceneParam;
  uint capacity;
  uint worldParam;
  uint fixedScale;
  uint streaming;
  uint seedCount;
  float seedAngle;
  uint seedLodFlag;
  RawBuffer instanceDescs;
  RawBuffer clusterRoots;
  RawBuffer rootGroups;
  RawBuffer nodeTransforms;
  RwRawBuffer queueMeta;
  RwRawBuffer queue;
  RwRawBuffer lodBounds;
  RwRawBuffer overflow;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint instance = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 64u;
  if (instance >= b.instanceCount) return;
  const uint at = instance * MESHLET_INSTANCE_DESC_WORDS * 4u;
  const uint node = rawLoad(b.instanceDescs, at);
  const uint mesh = rawLoad(b.instanceDescs, at + MESHLET_INSTANCE_MESH * 4u);
  const uint firstCluster = rawLoad(b.instanceDescs, at + MESHLET_INSTANCE_FIRST_CLUSTER * 4u);
  // A released slot (handle 0xFFFFFFFF) or a handle past the records has no clusters.
  const bool known = mesh < meshletWordCount(b.clusterRoots) / MESHLET_MESH_RECORD_WORDS &&
                     mesh < meshletWordCount(b.rootGroups);
  const uint recordAt = mesh * MESHLET_MESH_RECORD_WORDS + MESHLET_MESH_CLUSTER_COUNT;
  const uint clusterCount = known ? rawLoad(b.clusterRoots, recordAt * 4u) : 0u;
  const float scale = meshletNodeScale(b.nodeTransforms, node);
  rawStore(b.lodBounds, instance * 16u, floatBitsToUint(scale));
  rawStore(b.lodBounds, instance * 16u + 4u, node);
  rawStore(b.lodBounds, instance * 16u + 8u, firstCluster);
  rawStore(b.lodBounds, instance * 16u + 12u, clusterCount);
  if (firstCluster == 0xFFFFFFFFu || clusterCount == 0u) return;
  const uint group = rawLoad(b.rootGroups, mesh * 4u);
  meshletQueuePush(b.queue, b.queueMeta, b.overflow, 0u, b.capacity, uvec2(instance, group));
}
