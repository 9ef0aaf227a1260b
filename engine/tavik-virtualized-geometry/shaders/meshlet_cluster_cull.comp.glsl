#version 460
// One thread per surviving cluster: a cluster whose world-space sphere lies
// outside the culling frustum (meshlet-cull-lod-flag) or whose projected
// radius is below meshlet-cull-threshold pixels is dropped; the rest are
// appended to the drawable list, whose mesh-task record (entry count, then
// one task group per entry as x, y, z) the cluster draw reads.
//
// Two-phase culling (CULL_PHASE): phase 1 keeps only the clusters whose
// visibility flag (meshletVisibilitySlot) last frame's final visibility
// buffer set; phase 2 only the others, and of those only the ones whose
// sphere the depth pyramid built from phase 1's depth does not hide. So
// phase 2 draws what came into view this frame, and a cluster is never
// dropped by both phases unless this frame's depth hides it.
#include "meshlet_lod_common.glsl"
#if CULL_PHASE == 2
#include "depth_pyramid_test.glsl"
#endif

struct Bindings {
  vec4 planes[6];
#if CULL_PHASE == 2
  mat4 viewProjection;  // the culling view's
#endif
  vec3 cameraPosition;
  uint cullLodFlag;
  uint visibilityMask;
  float projectionScale;
  float threshold;
#if CULL_PHASE == 2
  uint depthWidth;  // the depth target the pyramid was built from
  uint depthHeight;
  uint pyramidTest;  // 0: the pyramid does not hold this culling view's depth
#endif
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
#if CULL_PHASE != 0
  RawBuffer visibilityFlags;
#endif
#if CULL_PHASE == 2
  Texture depthPyramid;
#endif
  RwRawBuffer drawableArgs;
  RwRawBuffer drawables;
};
TAVIK_DECLARE_BINDINGS()

bool meshletListHolds(RawBuffer list, uint entry) {
  return entry * 2u + 1u < uint(tavik_rawBuffers[nonuniformEXT(handleIndex(list.handle))].words.length());
}

#if CULL_PHASE != 0
bool visibleLastFrame(Bindings b, uint instance, uint cluster) {
  const uint slot = meshletVisibilitySlot(instance, cluster, b.visibilityMask);
  const uint word = slot >> 5u;
  return word < meshletWordCount(b.visibilityFlags) &&
         ((rawLoad(b.visibilityFlags, word * 4u) >> (slot & 31u)) & 1u) != 0u;
}
#endif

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
#if CULL_PHASE != 0
  if (visibleLastFrame(b, item.x, firstCluster + item.y) != (CULL_PHASE == 1)) return;
#endif
  const uvec4 bound = uvec4(floatBitsToUint(meshletNodeScale(b.nodeTransforms, node)), node, firstCluster, 0u);
  const vec4 sphere = meshletClusterSphere(b.clusterDescs, b.nodeTransforms, bound, firstCluster + item.y);
  if (b.cullLodFlag != 0u && !meshletSphereInFrustum(b.planes, sphere)) return;
  if (b.threshold > 0.0) {
    const float distance = max(length(sphere.xyz - b.cameraPosition) - sphere.w, 1e-6);
    if (sphere.w * b.projectionScale / distance < b.threshold) return;
  }
#if CULL_PHASE == 2
  if (b.pyramidTest != 0u && depthPyramidHidesBox(b.depthPyramid, uvec2(b.depthWidth, b.depthHeight), b.viewProjection,
                                                  sphere.xyz - sphere.w, sphere.xyz + sphere.w)) {
    return;
  }
#endif
  const uint slot = rawAtomicAdd(b.drawableArgs, 0u, 1u);
  if (!tavikRwWordInBounds(b.drawables, slot * 8u + 4u)) return;
  rawStore(b.drawables, slot * 8u, item.x);
  rawStore(b.drawables, slot * 8u + 4u, item.y);
  meshletAtomicMax(b.drawableArgs, 4u, slot + 1u);
  meshletAtomicMax(b.drawableArgs, 8u, 1u);
  meshletAtomicMax(b.drawableArgs, 12u, 1u);
}
