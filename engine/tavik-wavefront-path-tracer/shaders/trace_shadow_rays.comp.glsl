#version 460
// "trace_shadow_rays": every shadow ray towards the sun that reaches its
// length unblocked adds its contribution to its pixel's gathered radiance. A
// ray towards a point on an emissive triangle (negative length) takes its
// nearest hit: if that is the point, it adds its contribution times the
// emission of the hit part's material, so the light keeps its colour. What a
// ray adds also goes to the path the radiance caches record
// (wavefront_cache_recording.glsl); a neural cache's training vertex takes
// only the sun's share, which the shading pass kept for it. A path whose
// last hit the neural cache answers for adds nothing here: the answer holds
// that hit's light. A ray from a point its path reached under water (the
// path's medium, which a hit that sends shadow rays leaves as it was) takes
// what the water lets through over its length up to the water's surface
// (path_tracing_water.glsl). Push constant word 0: the model of the scene's
// material records.
#define TAVIK_BINDLESS_RAY_QUERY
#include "wavefront_common.glsl"
#include "path_tracing_geometry.glsl"
#include "path_tracing_lights.glsl"
#include "wavefront_cache_recording.glsl"
#include "path_tracing_water.glsl"

struct Bindings {
  Tlas tlas;
  WorldGeometry geometry;
  RawBuffer materials;
  Constants c;
  RawBuffer shadowRays;
  RawBuffer shadowCounter;
  RawBuffer shadowPixelMapping;
  RwRawBuffer accumulated;
  NrcFrameSlots nrc;
  NrcPathTracingSlots nrcPathTracing;
  RadianceCacheBindings cache;
  RawBuffer cacheIndices;
  RawBuffer cacheNeeContributions;
  uint sampleIndex;
  uint bounce;
  RawBuffer pathIor;
  uint water[4];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint ray = threadIndex();
  if (ray >= rawLoad(b.shadowCounter, 0u)) return;
  const uint at = ray * kShadowRayBytes;
  const vec3 origin = loadVec3(b.shadowRays, at);
  const vec3 direction = unpackDirection(rawLoad(b.shadowRays, at + 12u));
  const float length = uintBitsToFloat(rawLoad(b.shadowRays, at + 16u));
  const bool towardsLight = length < 0.0;
  EmissiveLightSample light;
  light.distance = -length;
  // Without terminate-on-first-hit: with it, lavapipe's traversal of the
  // world's structure crashed the program now and then. Any committed hit
  // still means the sun is hidden.
  // Cut-out texels let the light through, as they do the path's rays.
  const NearestHit nearest =
      traceNearest(b.tlas, b.geometry, b.materials, userData0, origin, direction,
                   towardsLight ? light.distance * 1.1 + kSurfaceOffset : length,
                   alphaTestedRay(b.c.w[kWordSettingsFlags], b.bounce), kSunVisibilityCullMask);
  const bool blocked = nearest.hit;
  vec3 emission = vec3(1.0);
  if (towardsLight) {
    if (!blocked || !emissiveSampleSeen(light, nearest.t)) return;
    const uint part = tracedPart(b.geometry, nearest.node, nearest.geometry);
    if (part == kNoPart) return;
    // Only the emission is wanted, which no map changes.
    const HitTexCoord none = noHitTexCoord();
    vec3 albedo;
    if (!diffuseMaterial(b.materials, userData0, part, none, albedo, emission)) return;
  } else if (blocked) {
    return;
  }
  const uint pixel = rawLoad(b.shadowPixelMapping, ray * 4u);
  vec3 passed = vec3(1.0);
  if (uintBitsToFloat(rawLoad(b.pathIor, pixel * 4u)) > 1.0) {
    const float reach = towardsLight ? light.distance : length;
    const NearestHit surface = traceNearest(b.tlas, b.geometry, b.materials, userData0, origin, direction, reach,
                                            false, kWaterInstanceMask);
    passed = ptWaterPassedToLight(ptWaterRecord(b.water), surface.hit ? surface.t : -1.0, reach);
  }
  const vec3 contribution = loadVec3(b.shadowRays, at + 20u) * emission * passed;
  if (!nrcEndedInCache(b.nrc, b.nrcPathTracing, pixel, b.bounce, b.c.w[kWordBounces]))
    addRadiance(b.accumulated, pixel, contribution);
  if (rcPresent(b.cache)) rcAddPathRadiance(b.cache, rawLoad(b.cacheIndices, pixel * 4u), contribution);
  if (!towardsLight && nrcTraining(b.nrc, b.nrcPathTracing)) {
    const uint vertex = nrcPathVertex(b.nrcPathTracing, pixel);
    if (vertex != NRC_NO_VERTEX)
      nrcAddInfoRadiance(b.nrc.trainingInfos, vertex,
                         unpackRgb9e5(rawLoad(b.nrcPathTracing.shadowContribution, pixel * 4u)) * passed);
  }
}
