// The validation pass's bindings and what its inline and pipeline kernels
// share. Each trace pixel traces the sample its temporal reservoir chose
// ("Temporal output": the ray's direction and hit distance) once more from its
// surface, as far as the longest visibility distance. The sample is stale when
// the ray now stops well short of it (something moved in front), or when a
// sample that hit a surface within reach finds nothing there any more. A stale
// sample drops the pixel's spatial reservoir (its count becomes
// kDroppedCount, its estimate 0) and clears the pixel in the mask the resolve
// reads, which ends the surface's history; every other reservoir passes on
// unchanged. The one push-constant word is the model of the scene's material
// records: a ray goes on through the cut-out texels of a non-opaque triangle
// (a virtual map's through the frame's virtual-texturing set).
#ifndef VALIDATION_RAYS_GLSL
#define VALIDATION_RAYS_GLSL

#include "diffuse_gi.glsl"
#include "ray_cut_out.glsl"

struct Bindings {
  Tlas tlas;
  uint traceWidth, traceHeight, zero;
  float ratio;
  float clipToWorld[16];
  float cameraPosition[3];
  float maxDistance;
  uint geometry[8];
  uint scene[1];
  Texture depth;
  Texture geometricNormals;
  Texture temporalOutput;
  Texture reservoirs;
  RwTexture validated;
  RwTexture mask;
  Texture spatialMask;
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

bool cutOutCandidatePasses(Bindings b, uint node, uint geometry, uint primitive, vec2 barycentrics) {
  const uint world[4] = uint[4](b.geometry[0], b.geometry[1], b.geometry[2], b.geometry[3]);
  vtUseKernelSet(b.virtualTextures);  // a virtual map's alpha from what is resident
  return rayPassesCutOut(world, RawBuffer(b.scene[0]), userData0, node, geometry, primitive, barycentrics);
}

// A hit from this share of the sample's distance to its inverse is the
// sample's own surface: wide enough for the stored direction's rounding where
// a ray grazes the surface it hit.
const float kSampleNearShare = 0.95;
const float kSampleFarShare = 1.05;

struct ValidationRay {
  bool traced;
  vec3 origin;
  vec3 direction;
  float far;        // the ray's length
  float near;       // a hit closer than this stands in front of the sample
  bool expectsHit;  // the sample's surface lies within reach
};

// The ray of trace pixel `t`, from its surface as the diffuse ray left it.
ValidationRay validationRay(Bindings b, uvec2 t) {
  ValidationRay ray;
  ray.traced = false;
  uvec2 fullExtent = uvec2(textureSize(b.depth, 0));
  uint scale = uint(exp2(round(log2(max(b.ratio, 1.0)))));
  uvec2 p = min(t * scale, fullExtent - 1u);
  float depth = textureLoad(b.depth, ivec2(p), 0).r;
  uint drawn = loadUint(b.temporalOutput, ivec2(t)).x;
  if (!(depth > 0.0) || !sampleHasRay(drawn) || !(b.maxDistance > 0.0)) return ray;
  vec3 n = octDecode(textureLoad(b.geometricNormals, ivec2(p), 0).xy);
  ray.traced = true;
  ray.origin = worldPosition(matrixOf(b.clipToWorld), p, fullExtent, depth) + n * kRayOffset;
  ray.direction = sampleDirection(drawn);
  if (sampleMissed(drawn)) {
    ray.far = b.maxDistance;
    ray.near = b.maxDistance;
    ray.expectsHit = false;
  } else {
    float distance = sampleDistance(drawn);
    ray.far = min(distance * kSampleFarShare, b.maxDistance);
    ray.near = min(distance * kSampleNearShare, b.maxDistance);
    ray.expectsHit = distance * kSampleFarShare <= b.maxDistance;
  }
  return ray;
}

// `hitT` is the nearest hit's distance, negative for none.
void storeValidation(Bindings b, uvec2 t, ValidationRay ray, float hitT) {
  bool stale = ray.traced && (hitT >= 0.0 ? hitT < ray.near : ray.expectsHit);
  uvec4 reservoir = stale ? uvec4(packReservoir(vec3(0.0), kDroppedCount), 0u, 0u) : loadUint(b.reservoirs, ivec2(t));
  storeUint(b.validated, ivec2(t), reservoir);
  textureStore(b.mask, ivec2(t), vec4(stale ? 0.0 : 1.0));
}

#endif  // VALIDATION_RAYS_GLSL
