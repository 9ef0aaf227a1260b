#version 460
// One thread per instance: records the instance's level-of-detail bound and
// starts its descent at its mesh's coarsest group. With paging the root group
// is written only when the pages of all its clusters are resident; the
// missing ones are asked for (the cluster world pins and fetches roots
// itself, but a refused pin leaves them to demand). `pagingFrame` holds the
// frame's paging stamp and the debug-spheres flag. An instance none of whose
// root clusters lies in the culling frustum is counted invisible.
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
  RawBuffer clusterDescs;
  RawBuffer groupRecords;
  RawBuffer groupChildren;
  RawBuffer pageTable;
  RawBuffer pagingFrame;
  RwRawBuffer queueMeta;
  RwRawBuffer queue;
  RwRawBuffer lodBounds;
  RwRawBuffer overflow;
  RwRawBuffer counters;
  RwRawBuffer pageRequests;
  RwRawBuffer requestStamps;
  RwRawBuffer requestSpheres;
};

#define MESHLET_ROOT_PAGE_PRIORITY 0xC0u
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint instance = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 64u;
  if (instance >= b.instanceCount) return;
  meshletCount(b.counters, MESHLET_COUNT_INSTANCES, 1u);
  const uint at = instance * MESHLET_INSTANCE_DESC_WORDS * 4u;
  const uint node = rawLoad(b.instanceDescs, at);
  const uint mesh = rawLoad(b.instanceDescs, at + MESHLET_INSTANCE_MESH * 4u);
  const uint firstCluster = rawLoad(b.instanceDescs, at + MESHLET_INSTANCE_FIRST_CLUSTER * 4u);
  // A released slot (handle 0xFFFFFFFF) or a handle past the records has no clusters.
  const bool known =
      mesh < meshletWordCount(b.clusterRoots) / MESHLET_MESH_RECORD_WORDS && mesh < meshletWordCount(b.rootGroups);
  const uint recordAt = mesh * MESHLET_MESH_RECORD_WORDS + MESHLET_MESH_CLUSTER_COUNT;
  const uint clusterCount = known ? rawLoad(b.clusterRoots, recordAt * 4u) : 0u;
  const float scale = meshletNodeScale(b.nodeTransforms, node);
  const uvec4 bound = uvec4(floatBitsToUint(scale), node, firstCluster, clusterCount);
  rawStore(b.lodBounds, instance * 16u, bound.x);
  rawStore(b.lodBounds, instance * 16u + 4u, bound.y);
  rawStore(b.lodBounds, instance * 16u + 8u, bound.z);
  rawStore(b.lodBounds, instance * 16u + 12u, bound.w);
  if (firstCluster == 0xFFFFFFFFu || clusterCount == 0u) return;
  const uint group = rawLoad(b.rootGroups, mesh * 4u);
  meshletCount(b.counters, MESHLET_COUNT_ROOTS_CONSIDERED, 1u);
  const uvec4 record = rawLoad4(b.groupRecords, group * 16u);
  bool visible = false;
  bool resident = true;
  uint asked = 0u;
  for (uint i = 0u; i < min(record.y, MESHLET_MAX_GROUP_CHILDREN); ++i) {
    const uint child = rawLoad(b.groupChildren, (record.x + i) * 4u);
    if (child >= clusterCount) continue;
    const uint cluster = firstCluster + child;
    const vec4 sphere = meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, cluster);
    visible = visible || meshletSphereInFrustum(b.planes, sphere);
    if (b.streaming == 0u) continue;
    const uint page = rawLoad(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u);
    if (clusterPageIsMapped(meshletPhysicalPage(b.pageTable, page))) continue;
    resident = false;
    const uvec2 frame = uvec2(rawLoad(b.pagingFrame, 0u), rawLoad(b.pagingFrame, 4u));
    if (meshletRequestPage(b.pageRequests, b.counters, b.requestStamps, b.requestSpheres, page,
                           MESHLET_ROOT_PAGE_PRIORITY, frame.x, frame.y != 0u, b.planes,
                           vec3(b.cameraX, b.cameraY, b.cameraZ), sphere)) {
      ++asked;
    }
  }
  meshletCount(b.counters, MESHLET_COUNT_PREFETCH + 2u, asked);
  if (!visible) meshletCount(b.counters, MESHLET_COUNT_INSTANCES_INVISIBLE, 1u);
  if (!resident) return;
  meshletCount(b.counters, MESHLET_COUNT_ROOTS_RESIDENT, 1u);
  const bool written = meshletQueuePush(b.queue, b.queueMeta, b.overflow, 0u, b.capacity, uvec2(instance, group));
  meshletCount(b.counters, written ? MESHLET_COUNT_ROOTS_WRITTEN : MESHLET_COUNT_ROOTS_REFUSED, 1u);
}
