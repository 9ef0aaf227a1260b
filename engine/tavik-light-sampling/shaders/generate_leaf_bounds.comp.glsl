#version 460
// One thread per light of the light list (32-byte emissive triangles of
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

  lightBvhStoreLeaf(b.bounds, b.extent, i, lightBvhTriangleBounds(light), true);
}
