// The specular-occlusion trace's bindings and what its inline and pipeline
// kernels share: from each reflection hit one shadow ray towards the sun,
// which passes through water as every sun-shadow ray does (ray_masks.glsl).
// The mask is 1 where the sun reaches the hit (and for misses, which see the
// sky), the occlusion value where something blocks it, and 0 without a ray.
#ifndef REFLECTION_OCCLUSION_GLSL
#define REFLECTION_OCCLUSION_GLSL

#include "reflections.glsl"
#include "ray_masks.glsl"

struct Bindings {
  Tlas tlas;
  uint world[REFLECTION_WORLD_SLOTS];
  uint scene[1];
  SkySlots sky;
  CameraWords camera;
  Extent2 traceExtent;
  uint shadingFlagA;
  uint frameValue;
  uint traceMask;
  float occlusionValue;
  Texture hitVbuffer;
  Texture hitNormals;
  Texture hitDistance;
  Texture directions;
  Texture roughness;
  RwTexture shadowMask;
};
TAVIK_DECLARE_BINDINGS()

struct ShadowRay {
  bool traced;
  float mask;  // when not traced
  vec3 origin;
  vec3 direction;
};

ShadowRay shadowRay(Bindings b, uvec2 p) {
  ShadowRay ray;
  vec4 hit = textureLoad(b.hitDistance, ivec2(p), 0);
  ray.traced = hit.w >= 0.0;
  ray.mask = hit.w == kMissT ? 1.0 : 0.0;
  vec3 direction = unpackDirection(textureLoadUint(b.directions, ivec2(p), 0).x);
  // Back off along the reflection ray so the shadow ray starts in front of the hit surface.
  ray.origin = hit.xyz + toCamera(b.camera).position + direction * max(hit.w - kRayOffset, 0.0);
  ray.direction = sunDirection(b.sky);
  return ray;
}

void storeMask(Bindings b, uvec2 p, float value) { textureStore(b.shadowMask, ivec2(p), vec4(value)); }

#endif  // REFLECTION_OCCLUSION_GLSL
