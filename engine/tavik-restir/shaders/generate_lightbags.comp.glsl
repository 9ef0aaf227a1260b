#version 460
// "Generate Light Bags": every entry of every bag is one triangle drawn
// through the CDF hierarchy with its probability, so an entry picked
// uniformly from a bag is distributed as the hierarchy's own draw. With
// LIGHT_BVH the triangle is drawn through the light BVH by its share of the
// power (no shading point is known yet), the same weight the hierarchy gives.
#include "restir_common.glsl"
#include "cdf_hierarchy.glsl"
#ifdef LIGHT_BVH
#include "light_bvh.glsl"
#endif

struct Bindings {
  RESTIR_SCENE_SLOTS
#ifdef LIGHT_BVH
  RawBuffer lights;
  RawBuffer stableIds;
  RawBuffer nodes;
  RawBuffer hashTable;
  uint hashCapacity;
#else
  RawBuffer meshLightIndices;
  RawBuffer lightIndices;
  RawBuffer hierarchyConstants;
  RawBuffer cdf;
  RawBuffer maxWeight;
  RawBuffer lights;
#endif
  RawBuffer constants;
  RwRawBuffer lightBags;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  const uint entry = gl_GlobalInvocationID.x;
  if (entry >= c.lightBagCount * c.lightsPerBag) return;
  RestirRandom rng = restirRandom(entry, userData0);
  const vec2 xi = vec2(restirNext(rng), restirNext(rng));
#ifdef LIGHT_BVH
  const LightBvhSample s = sampleLightBvhByPower(b.nodes, b.hashCapacity, xi.x);
  const uint lightIndex = s.light;
#else
  const CdfHierarchySample s = sampleCdfHierarchy(b.hierarchyConstants, b.cdf, b.lightIndices, xi);
  const uint lightIndex = s.light.y;
#endif
  uint words[kRestirLightBagEntryWords];
  for (uint i = 0u; i < kRestirLightBagEntryWords; ++i) words[i] = 0u;
  if (s.valid && s.pdf > 0.0) {
    uint w[CDF_LIGHT_WORDS];
    for (uint i = 0u; i < CDF_LIGHT_WORDS; ++i) w[i] = rawLoad(b.lights, (lightIndex * CDF_LIGHT_WORDS + i) * 4u);
    const CdfTriangleLight light = unpackCdfTriangleLight(w);
    const uvec3 v0 = floatBitsToUint(light.v0);
    const uvec3 e1 = floatBitsToUint(light.edge1);
    const uvec3 e2 = floatBitsToUint(light.edge2);
    words[0] = v0.x;
    words[1] = v0.y;
    words[2] = v0.z;
    words[3] = e1.x;
    words[4] = e1.y;
    words[5] = e1.z;
    words[6] = e2.x;
    words[7] = e2.y;
    words[8] = e2.z;
    words[9] = w[7];
    words[10] = floatBitsToUint(s.pdf);
  }
  for (uint i = 0u; i < kRestirLightBagEntryWords; ++i) {
    rawStore(b.lightBags, (entry * kRestirLightBagEntryWords + i) * 4u, words[i]);
  }
}
