// The NEE pass's bindings: an entry of seven words (origin, direction, the
// longest distance) asks for one shadow ray; a distance of 0 asks for none.
// The result is 1.0 where the light is seen, else 0.0. The trace extent comes
// as the two push-constant words.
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
};
ShadowRay loadShadowRay(Bindings b, uint i) {
  ShadowRay ray;
  ray.origin = vec3(loadFloat(b.nee, i * 7u), loadFloat(b.nee, i * 7u + 1u), loadFloat(b.nee, i * 7u + 2u));
  ray.direction = vec3(loadFloat(b.nee, i * 7u + 3u), loadFloat(b.nee, i * 7u + 4u), loadFloat(b.nee, i * 7u + 5u));
  ray.maxT = loadFloat(b.nee, i * 7u + 6u);
  return ray;
}

#endif  // NEE_RAYS_GLSL
