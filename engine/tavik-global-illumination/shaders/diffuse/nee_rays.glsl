// The NEE pass's bindings: an entry of seven words (origin, octahedral
// direction, the longest distance, the light's reflected radiance as four
// halves) asks for one shadow ray; a distance of 0 asks for none. The result
// is that radiance where the light is seen, else 0, in shared-exponent RGB.
// The trace extent comes as the two push-constant words.
#ifndef NEE_RAYS_GLSL
#define NEE_RAYS_GLSL

#include "diffuse_gi.glsl"

struct Bindings {
  Tlas tlas;
  uint geometry[8];
  uint mesh[3];
  uint scene[1];
  RawBuffer nee;
  RwRawBuffer neeResults;
};
TAVIK_DECLARE_BINDINGS()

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
