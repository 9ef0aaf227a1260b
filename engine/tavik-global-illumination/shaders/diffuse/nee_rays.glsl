// The NEE pass's bindings: an entry of seven words (origin, octahedral
// direction, the longest distance, the light's reflected radiance as four
// halves) asks for one shadow ray; a distance of 0 asks for none. The result
// is that radiance where the light is seen, else 0, in shared-exponent RGB.
// The trace extent comes as the first two push-constant words, the model of
// the scene's material records as the third: a shadow ray goes on through
// the cut-out texels of a non-opaque triangle (ray_cut_out.glsl; a virtual
// map's through the frame's virtual-texturing set) and meets no water
// (ray_masks.glsl).
#ifndef NEE_RAYS_GLSL
#define NEE_RAYS_GLSL

#include "diffuse_gi.glsl"
#include "ray_cut_out.glsl"
#include "ray_masks.glsl"

struct Bindings {
  Tlas tlas;
  uint geometry[8];
  uint mesh[3];
  uint scene[1];
  RawBuffer nee;
  RwRawBuffer neeResults;
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

// Whether a shadow ray goes on through a candidate hit on a non-opaque
// triangle of node `node` (the instance's custom index).
bool cutOutCandidatePasses(Bindings b, uint node, uint geometry, uint primitive, vec2 barycentrics) {
  const uint world[4] = uint[4](b.geometry[0], b.geometry[1], b.geometry[2], b.geometry[3]);
  vtUseKernelSet(b.virtualTextures);  // a virtual map's alpha from what is resident
  return rayPassesCutOut(world, RawBuffer(b.scene[0]), userData2, node, geometry, primitive, barycentrics);
}

struct ShadowRay {
  vec3 origin;
  vec3 direction;
  float maxT;
  vec3 radiance;
};
ShadowRay loadShadowRay(Bindings b, uint i) {
  ShadowRay ray;
  ray.origin = vec3(loadFloat(b.nee, i * 7u), loadFloat(b.nee, i * 7u + 1u), loadFloat(b.nee, i * 7u + 2u));
  ray.direction = octDecode(unpackSnorm2x16(rawLoad(b.nee, (i * 7u + 3u) * 4u)));
  ray.maxT = loadFloat(b.nee, i * 7u + 4u);
  ray.radiance = vec3(unpackHalf2x16(rawLoad(b.nee, (i * 7u + 5u) * 4u)),
                      unpackHalf2x16(rawLoad(b.nee, (i * 7u + 6u) * 4u)).x);
  return ray;
}

#endif  // NEE_RAYS_GLSL
