#version 460
// One thread per light of the light list (28-byte emissive triangles of
// cdf_hierarchy.glsl, already in world space): copies the light, gives it its
// list index as stable id and as sort payload, writes its bounds record and
// grows the scene extent by its box. The mesh and scene slots keep the
// binding layout shared with the cluster source; the list needs none of them.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"
#include "light_bvh.glsl"

struct Bindings {
  uint numLights;
  RawBuffer meshLightSlots[8];
  RawBuffer meshSlots[8];
  uint sceneSlots[39];
  RawBuffer lightList;
  RwRawBuffer lights;
  RwRawBuffer stableIds;
  RwRawBuffer lightIndices;
  RwRawBuffer bounds;
  RwRawBuffer extent;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void growExtent(RwRawBuffer extent, uint word, uint value, bool minimum) {
  const uint handle = handleIndex(extent.handle);
  if (minimum) {
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(handle)].words[word], value);
  } else {
    atomicMax(tavik_rwRawBuffers[nonuniformEXT(handle)].words[word], value);
  }
}

void main() {
  Bindings b = loadBindings();
  const uint i = gl_GlobalInvocationID.x;
  if (i >= b.numLights) return;
  uint w[CDF_LIGHT_WORDS];
  for (uint k = 0u; k < CDF_LIGHT_WORDS; ++k) {
    w[k] = rawLoad(b.lightList, (i * CDF_LIGHT_WORDS + k) * 4u);
    rawStore(b.lights, (i * CDF_LIGHT_WORDS + k) * 4u, w[k]);
  }
  const CdfTriangleLight light = unpackCdfTriangleLight(w);
  rawStore(b.stableIds, i * 8u, i);
  rawStore(b.stableIds, i * 8u + 4u, 0u);
  rawStore(b.lightIndices, i * 4u, i);

  const vec3 v1 = light.v0 + light.edge1;
  const vec3 v2 = light.v0 + light.edge2;
  LightBvhBounds bd;
  bd.lo = min(light.v0, min(v1, v2));
  bd.hi = max(light.v0, max(v1, v2));
  const vec3 normal = cross(light.edge1, light.edge2);
  const float length2 = dot(normal, normal);
  // A degenerate triangle has no side: its cone covers every direction.
  bd.axis = length2 > 0.0 ? normal * inversesqrt(length2) : vec3(0.0, 0.0, 1.0);
  bd.spread = length2 > 0.0 ? 0.0 : LIGHT_BVH_PI;
  bd.falloff = LIGHT_BVH_PI * 0.5;
  bd.power = cdfTriangleWeight(light);
  uint words[LIGHT_BVH_CHILD_WORDS];
  lightBvhPackBounds(bd, words);
  for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) rawStore(b.bounds, (i * LIGHT_BVH_BOUNDS_WORDS + k) * 4u, words[k]);
  for (uint k = LIGHT_BVH_CHILD_WORDS; k < LIGHT_BVH_BOUNDS_WORDS; ++k) {
    rawStore(b.bounds, (i * LIGHT_BVH_BOUNDS_WORDS + k) * 4u, 0u);
  }
  for (uint k = 0u; k < 3u; ++k) {
    growExtent(b.extent, k, lightBvhOrderedWord(bd.lo[k]), true);
    growExtent(b.extent, 3u + k, lightBvhOrderedWord(bd.hi[k]), false);
  }
}
