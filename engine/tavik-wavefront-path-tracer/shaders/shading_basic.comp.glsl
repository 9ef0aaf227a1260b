#version 460
// "shading-basic": shades the hits of the input queue. A miss adds the sky
// towards the ray, weighted by the path's throughput, and ends the path. A
// hit adds its material's emission, sends a shadow ray towards the sun (its
// contribution the Lambertian reflection of the sun's radiance, added by the
// shadow pass if nothing blocks it), and continues the path into the output
// queue along a cosine-distributed direction about the hit's normal: the
// throughput takes the base colour, which is the Lambertian weight of that
// sampling. From the third bounce on, with Russian roulette in the settings
// flags, a path survives with the probability of its largest throughput
// channel (at least 1/20) and is reweighted by it (path_tracing.glsl, shared
// with the pipeline tracer). Materials are the scene's diffuse-specular
// records, taken as diffuse.
//
// With emissive lights bound (path_tracing_lights.glsl, the sampler chosen by
// the constants), every hit also sends a shadow ray towards a point drawn on
// an emissive triangle; the shadow pass adds the emission it meets there.
// Emission met by a path ray then counts for camera rays only, so no light is
// counted twice.
#include "wavefront_common.glsl"
#include "path_tracing_geometry.glsl"
#include "path_tracing_lights.glsl"

struct Bindings {
  WorldGeometry geometry;
  uint mesh[8];
  RawBuffer materials;
  LightHierarchySlots lightHierarchy;
  LightBvhSlots lightBvh;
  SkySlots sky;
  uint blueNoise[3];
  Constants c;
  uint bounce;
  uint sampleIndex;
  uint sceneToggle;
  Queue rays;
  RawBuffer hits;
  uint isNeuralHit;
  RwRawBuffer rng;
  Queue next;
  RwRawBuffer lastPdf;
  RwRawBuffer pathIor;
  RwRawBuffer shadowPixelMapping;
  RwRawBuffer throughput;
  RwRawBuffer accumulated;
  RwRawBuffer shadowRays;
  RwRawBuffer shadowCounter;
  uint nrc[18];
  uint nrcPathTracing[10];
  uint hashGrid[22];
  uint cacheIndices;
  uint cacheNeeContributions;
  uint selectedRoughness;
  uint water[4];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint slot = threadIndex();
  if (slot >= rawLoad(b.rays.counter, 0u)) return;
  const uint pixel = queuePixel(b.rays, slot);
  const vec3 direction = queueDirection(b.rays, slot);
  const vec3 throughput = unpackRgb9e5(rawLoad(b.throughput, pixel * 4u));
  const float t = uintBitsToFloat(rawLoad(b.hits, slot * kHitBytes));
  if (t < 0.0) {
    addRadiance(b.accumulated, pixel, throughput * skyRadiance(b.sky, direction));
    return;
  }
  const uint part = rawLoad(b.hits, slot * kHitBytes + 4u);
  const vec3 normal = unpackDirection(rawLoad(b.hits, slot * kHitBytes + 8u));
  vec3 albedo, emission;
  if (!diffuseMaterial(b.materials, part, albedo, emission)) return;
  const bool useBvh = b.c.w[kWordLightSampling] != 0u;
  const bool lights = emissiveLightsPresent(b.lightHierarchy, b.lightBvh, useBvh);
  if (b.bounce == 0u || !lights) addRadiance(b.accumulated, pixel, throughput * emission);

  const vec3 surface = loadVec3(b.rays.positions, slot * 12u) + direction * t + normal * kSurfaceOffset;
  const uint stream = rawLoad(b.rng, pixel * 4u);
  if (lights) {
    const EmissiveLightSample ls =
        sampleEmissiveLight(b.lightHierarchy, b.lightBvh, useBvh, surface, normal, pixel, stream, b.bounce);
    if (ls.valid) {
      const uint shadow = rawAtomicAdd(b.shadowCounter, 0u, 1u);
      const uint at = shadow * kShadowRayBytes;
      storeVec3(b.shadowRays, at, surface);
      rawStore(b.shadowRays, at + 12u, packDirection(ls.direction));
      rawStore(b.shadowRays, at + 16u, floatBitsToUint(-ls.distance));
      storeVec3(b.shadowRays, at + 20u, throughput * albedo * (dot(normal, ls.direction) / kPi) * ls.weight);
      rawStore(b.shadowPixelMapping, shadow * 4u, pixel);
    }
  }
  vec3 toSun, contribution;
  if (sunShadowRay(b.sky, normal, throughput, albedo, toSun, contribution)) {
    const uint shadow = rawAtomicAdd(b.shadowCounter, 0u, 1u);
    const uint at = shadow * kShadowRayBytes;
    storeVec3(b.shadowRays, at, surface);
    rawStore(b.shadowRays, at + 12u, packDirection(toSun));
    rawStore(b.shadowRays, at + 16u, floatBitsToUint(kRayMaxDistance));
    storeVec3(b.shadowRays, at + 20u, contribution);
    rawStore(b.shadowPixelMapping, shadow * 4u, pixel);
  }

  const PathContinuation next =
      continuePath(pixel, stream, b.bounce, b.c.w[kWordSettingsFlags], throughput, albedo, normal);
  if (!next.alive) return;
  rawStore(b.throughput, pixel * 4u, packRgb9e5(next.throughput));
  rawStore(b.lastPdf, pixel * 4u, floatBitsToUint(next.pdf));
  const uint nextSlot = rawAtomicAdd(b.next.counter, 0u, 1u);
  storeVec3(b.next.positions, nextSlot * 12u, surface);
  rawStore(b.next.directions, nextSlot * 4u, packDirection(next.direction));
  rawStore(b.next.pixelMapping, nextSlot * 4u, pixel);
}
