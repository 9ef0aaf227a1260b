// The pipeline path tracer's bindings, as every stage of its ray-tracing
// pipeline reads them, and its two ray payloads. Stages: ray generation 0;
// misses 1 (camera rays), 2 (shadow rays) and 3 (bounce rays); closest hits
// 4 (camera and bounce rays) and 5 (shadow rays). Path rays take miss index 0
// from the camera and 2 from a bounce, hit index 0; shadow rays miss and hit
// index 1. The record stride is 0: every geometry of an instance takes the
// same hit group.
#ifndef PATH_TRACER_PIPELINE_GLSL
#define PATH_TRACER_PIPELINE_GLSL

#extension GL_EXT_ray_tracing : require
#include "path_tracing_geometry.glsl"
#include "path_tracing_lights.glsl"
#include "radiance_cache.glsl"
#include "nrc_path_recording.glsl"

// The 188-byte constant block as words: 0-15 clip to world (camera rays aim at
// its points of depth 0.5; its image of the point at infinity along the view
// axis is the camera's position), 16-31 world to clip.
const uint kWordFrameCounter = 35u;
const uint kWordWidth = 36u;
const uint kWordHeight = 37u;
const uint kWordBounces = 40u;
const uint kWordSamples = 41u;
const uint kWordLightSampling = 43u;
const uint kWordSettingsFlags = 44u;
// Bit 2 of the settings flags: keep accumulating across frames.
const uint kAccumulateFlag = 4u;

struct Bindings {
  Tlas tlas;
  WorldGeometry geometry;
  uint mesh[8];
  RawBuffer materials;
  LightHierarchySlots lightHierarchy;
  LightBvhSlots lightBvh;
  SkySlots sky;
  uint blueNoise[3];
  uint c[47];
  RwTexture target;
  RadianceCacheBindings cache;
  NrcFrameSlots nrc;
  NrcPathTracingSlots nrcPathTracing;
  uint grt[19];
  uint water[4];
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

const uint kPathRay = 0u;
const uint kShadowRay = 1u;
const uint kCameraMiss = 0u;
const uint kShadowMiss = 1u;
const uint kBounceMiss = 2u;

// A path ray's nearest hit: distance (negative for a miss), mesh part, the
// world-space face normal facing the ray and the shading normal on its side
// (triangleShadingNormal). `cut` goes in as kTestCutOut when the ray sees
// through cut-out texels, and comes back as kCutOut when the hit is one of
// them.
struct PathHit {
  float t;
  uint part;
  vec3 normal;
  vec3 shading;
  uint cut;
  uint texCoord;    // packHitTexCoord's word
  float texScale;  // triangleTexCoordScale
};
const uint kOpaqueHit = 0u;
const uint kTestCutOut = 1u;
const uint kCutOut = 2u;

#endif  // PATH_TRACER_PIPELINE_GLSL
