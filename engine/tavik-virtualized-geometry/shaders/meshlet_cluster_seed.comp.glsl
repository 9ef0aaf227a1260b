#version 460
// One thread per instance: records the instance's level-of-detail bound and
// starts its descent at its mesh's coarsest group. With paging the root group
// is written only when the pages of all its clusters are resident; the
// missing ones are asked for (the cluster world pins and fetches roots
// itself, but a refused pin leaves them to demand). `frameWords` holds the
// frame's values the constants have no room for (MESHLET_FRAME_*). An
// instance none of whose root clusters lies in the culling frustum is counted
// invisible; its seed-state word shifts in whether it was visible (bit 0 this
// frame, bit i i frames ago). A skinned instance with a posed copy in the
// frame's skinned pool gets the world sphere around every vertex of the
// copy's resident clusters in its posed-bounds record (written only when
// skinned instances are present: otherwise the skinned pool's bindings are
// placeholders).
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
  RawBuffer frameWords;
  RawBuffer skinnedRootPages;
  RawBuffer skinnedSliceHandles;
  RawBuffer skinnedPoolPageTable;
  RwRawBuffer queueMeta;
  RwRawBuffer queue;
  RwRawBuffer lodBounds;
  RwRawBuffer overflow;
  RwRawBuffer counters;
  RwRawBuffer pageRequests;
  RwRawBuffer requestStamps;
  RwRawBuffer requestSpheres;
  RwRawBuffer seedState;
  RwRawBuffer posedBounds;
};

#define MESHLET_ROOT_PAGE_PRIORITY 0xC0u
TAVIK_DECLARE_BINDINGS()

void recordVisibility(Bindings b, uint instance, bool visible) {
  if (instance >= rwRawWordCount(b.seedState)) return;
  const uint history = rawLoad(b.seedState, instance * 4u);
  rawStore(b.seedState, instance * 4u, (history << 1) | (visible ? 1u : 0u));
}

// The world sphere around every vertex of the instance's posed clusters that
// are resident in the skinned pool; zeros without a copy or a resident one.
void recordPosedBounds(Bindings b, uint instance, uint node, uint firstCluster, uint clusterCount) {
  if (rawLoad(b.frameWords, MESHLET_FRAME_SKINNED * 4u) == 0u || (instance + 1u) * 4u > rwRawWordCount(b.posedBounds)) {
    return;
  }
  const uint flags = rawLoad(b.instanceDescs, instance * MESHLET_INSTANCE_DESC_WORDS * 4u + MESHLET_INSTANCE_FLAGS * 4u);
  if ((flags & MESHLET_INSTANCE_FLAG_SKINNED) == 0u) return;
  const uint sliceShift = rawLoad(b.frameWords, MESHLET_FRAME_SLICE_SHIFT * 4u);
  vec3 low = vec3(3.4e38);
  vec3 high = vec3(-3.4e38);
  for (uint i = 0u; i < clusterCount; ++i) {
    const uint cluster = firstCluster + i;
    if (cluster >= meshletWordCount(b.clusterDescs) / MESHLET_CLUSTER_DESC_WORDS) break;
    const uvec4 desc = rawLoad4(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u);
    bool skinnedCopy = false;
    const uint physical = meshletClusterPageEntry(b.instanceDescs, b.clusterDescs, b.pageTable, b.skinnedRootPages,
                                                  b.skinnedPoolPageTable, instance, desc.x, skinnedCopy);
    const uint vertexCount = min(desc.z & 0xFFFFu, MESHLET_MAX_VERTICES);
    if (!skinnedCopy || !clusterPageIsMapped(physical) || desc.y + vertexCount * 12u > kClusterPageSize) continue;
    const uint slice = clusterPageSlice(physical, sliceShift);
    if (slice >= meshletWordCount(b.skinnedSliceHandles)) continue;
    const RawBuffer data = RawBuffer(rawLoad(b.skinnedSliceHandles, slice * 4u));
    const uint base = clusterPageByteOffset(physical, sliceShift) + desc.y;
    for (uint v = 0u; v < vertexCount; ++v) {
      const uint at = base + v * 12u;
      const vec3 p = uintBitsToFloat(uvec3(rawLoad(data, at), rawLoad(data, at + 4u), rawLoad(data, at + 8u)));
      const vec3 world = meshletToWorld(b.nodeTransforms, node, p);
      low = min(low, world);
      high = max(high, world);
    }
  }
  if (any(greaterThan(low, high))) return;
  const vec3 centre = (low + high) * 0.5;
  const uvec4 record = floatBitsToUint(vec4(centre, length(high - centre)));
  for (uint i = 0u; i < 4u; ++i) rawStore(b.posedBounds, instance * 16u + i * 4u, record[i]);
}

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
  if (firstCluster == 0xFFFFFFFFu || clusterCount == 0u) {
    recordVisibility(b, instance, false);
    return;
  }
  recordPosedBounds(b, instance, node, firstCluster, clusterCount);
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
    const uvec2 frame = uvec2(rawLoad(b.frameWords, MESHLET_FRAME_PAGING_STAMP * 4u),
                              rawLoad(b.frameWords, MESHLET_FRAME_DEBUG_SPHERES * 4u));
    if (meshletRequestPage(b.pageRequests, b.counters, b.requestStamps, b.requestSpheres, page,
                           MESHLET_ROOT_PAGE_PRIORITY, frame.x, frame.y != 0u, b.planes,
                           vec3(b.cameraX, b.cameraY, b.cameraZ), sphere)) {
      ++asked;
    }
  }
  meshletCount(b.counters, MESHLET_COUNT_PREFETCH + 2u, asked);
  recordVisibility(b, instance, visible);
  if (!visible) meshletCount(b.counters, MESHLET_COUNT_INSTANCES_INVISIBLE, 1u);
  if (!resident) return;
  meshletCount(b.counters, MESHLET_COUNT_ROOTS_RESIDENT, 1u);
  const bool written = meshletQueuePush(b.queue, b.queueMeta, b.overflow, 0u, b.capacity, uvec2(instance, group));
  meshletCount(b.counters, written ? MESHLET_COUNT_ROOTS_WRITTEN : MESHLET_COUNT_ROOTS_REFUSED, 1u);
}
