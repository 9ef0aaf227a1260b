// The trace pass's bindings and the shadow ray of one traced pixel: from the
// surface of its full-resolution pixel, lifted along the geometric normal,
// towards the sun. A pixel without geometry is lit without a ray; a surface
// facing away from the sun is in shadow without one. The first tuning value
// adds to the lift, the second is the ray's minimum distance.
//
// Both forms treat a candidate hit on a non-opaque (cut-out) triangle alike:
// the first "Max allowed any-hit invocations" of them are tested, and a ray
// goes on through a cut-out texel; every further one blocks untested. With
// "Force opaque rays" every triangle blocks. Water blocks no sun-shadow ray.
// A virtual base-colour map's alpha is read from what of it is resident,
// through the pass's virtual-texturing set; while none is, the hit blocks.
#ifndef SHADOW_TRACE_GLSL
#define SHADOW_TRACE_GLSL

#include "shadow_common.glsl"
#include "ray_cut_out.glsl"
#include "ray_masks.glsl"

struct Bindings {
  Tlas tlas;
#ifdef FEATURE_MESHLET_RENDERING
  uint world[7];  // world variant 1
#else
  uint world[8];
#endif
  ShadowSkySlots sky;
  uint scene[1];
  RawBuffer blueNoise[3];
  uint cameraRecord[9];
  float camera[SHADOW_CAMERA_WORDS];
  uint hardShadows;
  uint forceOpaqueRays;
  uint maxAnyHitInvocations;
  uint downscale;
  float tuningA;
  float tuningB;
  uint frameValue;
  uint hitTextureRows;
  uint width;
  uint height;
  uint materialModel;  // of the scene's records; 0xFFFFFFFF for none
  Texture depth;  // reversed: 0 where nothing is drawn
  Texture geometricNormal;
  Texture inputB;
  Texture inputC;
  RwTexture hits;
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

const float kShadowRayLift = 1e-3;
const float kShadowRayMaxT = 10000.0;

uvec2 tracedExtent(Bindings b) { return uvec2(b.width, b.height) / b.downscale; }

struct ShadowRay {
  bool trace;
  bool blocked;  // the outcome when nothing is traced
  vec3 origin;
  vec3 direction;
  float tMin;
};

ShadowRay shadowRay(Bindings b, uvec2 traced) {
  ShadowRay ray;
  uvec2 full = uvec2(b.width, b.height);
  uvec2 pixel = shadowFullPixel(traced, b.downscale, full);
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  vec3 normal = shadowOctDecode(textureLoad(b.geometricNormal, ivec2(pixel), 0).xy);
  ray.direction = shadowSunDirection(b.sky);
  ray.origin = shadowWorldPosition(SHADOW_CAMERA_MATRIX(b.camera, SHADOW_CAMERA_CLIP_TO_WORLD), pixel, full, depth) + normal * (kShadowRayLift + b.tuningA);
  ray.tMin = max(b.tuningB, 0.0);
  bool facing = dot(normal, ray.direction) > 0.0;
  ray.trace = depth > 0.0 && facing;
  ray.blocked = depth > 0.0 && !facing;
  return ray;
}

// Whether the ray goes on through a candidate hit on a non-opaque triangle of
// node `node` (the instance's custom index).
bool shadowCandidatePasses(Bindings b, uint node, uint geometry, uint primitive, vec2 barycentrics) {
#ifdef FEATURE_MESHLET_RENDERING
  return false;
#else
  const uint world[4] = uint[4](b.world[0], b.world[1], b.world[2], b.world[3]);
  vtUseKernelSet(b.virtualTextures);
  return rayPassesCutOut(world, RawBuffer(b.scene[0]), b.materialModel, node, geometry, primitive, barycentrics);
#endif
}

uint shadowRayFlags(Bindings b) {
  return gl_RayFlagsTerminateOnFirstHitEXT | (b.forceOpaqueRays != 0u ? gl_RayFlagsOpaqueEXT : 0u);
}

#endif  // SHADOW_TRACE_GLSL
