#version 460
// One thread per surviving cluster: a cluster whose world-space sphere lies
// outside the culling frustum (meshlet-cull-lod-flag) or whose projected
// radius is below meshlet-cull-threshold pixels is dropped; the rest are
// appended to the drawable list, whose mesh-task record (entry count, then
// one task group per entry as x, y, z) the cluster draw reads.
#include "meshlet_lod_common.glsl"

struct Bindings {
  vec4 planes[6];
  vec3 cameraPosition;
  uint cullLodFlag;
  uint visibilityMask;
  float projectionScale;
  float threshold;
  RawBuffer surviving;
  RawBuffer survivingCount;
  RawBuffer instanceDescs;
  RawBuffer clusterDescs;
  RawBuffer poolPageTable;
  RawBuffer poolPageHandles;
  RawBuffer skinnedRootPages;
  RawBuffer skinnedPageTable;
  RawBuffer skinnedPoolPageTable;
  RawBuffer nodeTransforms;
  RwRawBuffer drawableArgs;
  RwRawBuffer drawables;
};
TAVIK_DECLARE_BINDINGS()

bool meshletListHolds(RawBuffer list, uint entry) {
  return entry * 2u + 1u < uint(tavik_rawBuffers[nonuniformEXT(handleIndex(list.handle))].words.length());
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint entry = meshletQueueEntry();
  // The surviving count goes on past the list's capacity when entries were
  // refused; the list is as long as its buffer.
  if (entry >= rawLoad(b.survivingCount, 0u) || !meshletListHolds(b.surviving, entry)) return;
  const uvec2 item = rawLoad2(b.surviving, entry * 8u);
  const uint at = item.x * MESHLET_INSTANCE_DESC_WORDS * 4u;
  const uint node = rawLoad(b.instanceDescs, at);
  const uint firstCluster = rawLoad(b.instanceDescs, at + MESHLET_INSTANCE_FIRST_CLUSTER * 4u);
  const uvec4 bound = uvec4(floatBitsToUint(meshletNodeScale(b.nodeTransforms, node)), node, firstCluster, 0u);
  const vec4 sphere = meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, firstCluster + item.y);
  if (b.cullLodFlag != 0u && !meshletSphereInFrustum(b.planes, sphere)) return;
  if (b.threshold > 0.0) {
    const float distance = max(length(sphere.xyz - b.cameraPosition) - sphere.w, 1e-6);
    if (sphere.w * b.projectionScale / distance < b.threshold) return;
  }
  const uint slot = rawAtomicAdd(b.drawableArgs, 0u, 1u);
  if (!tavikRwWordInBounds(b.drawables, slot * 8u + 4u)) return;
  rawStore(b.drawables, slot * 8u, item.x);
  rawStore(b.drawables, slot * 8u + 4u, item.y);
  meshletAtomicMax(b.drawableArgs, 4u, slot + 1u);
  meshletAtomicMax(b.drawableArgs, 8u, 1u);
  meshletAtomicMax(b.drawableArgs, 12u, 1u);
}
