#version 460
// "neubtf_shading": shades the hits the trace pass put into one neural
// material's bucket, in place of the shading pass (thread t: entry t of the
// bucket). The material's networks give its response to the sun
// (neubtfResponse): a shadow ray towards a point on the sun's disk carries
// the path's throughput times the response, the cosine and the sun's
// irradiance, weighted against the continuation's own rays as a Lambertian
// surface's sun sample is. The path then continues as from a Lambertian
// surface of the material's albedo texel (ptContinuePath: the same random
// dimensions, the same Russian roulette). No emissive light is sampled here,
// so the emission the continuation meets counts (its pdf is stored
// negative). Push constants: the material, the offset network's frequency
// factor, the bounce, the ray slots of a bucket.
#define TAVIK_BINDLESS_RAY_QUERY
#include "wavefront_common.glsl"
#include "path_tracing_geometry.glsl"
#include "path_tracing_lights.glsl"
#include "path_tracing_surface.glsl"
#include "neubtf.glsl"
#include "wavefront_neubtf.glsl"

struct Bindings {
  WorldGeometry geometry;
  uint mesh[8];
  RawBuffer materials;
  LightHierarchySlots lightHierarchy;
  SkySlots sky;
  Constants c;
  RawBuffer counters;
  NeuBtfBindings material;
  RawBuffer shadingData;
  RwRawBuffer rng;
  Queue next;
  RwRawBuffer lastPdf;
  RwRawBuffer throughput;
  RwRawBuffer shadowPixelMapping;
  RwRawBuffer shadowRays;
  RwRawBuffer shadowCounter;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint materialIndex = userData0;
  const float offsetOmega = uintBitsToFloat(userData1);
  const uint bounce = userData2;
  const uint entry = threadIndex();
  if (entry >= rawLoad(b.counters, materialIndex * 4u)) return;
  const uint at = wfNeuralRecordAt(materialIndex, entry, userData3);
  const uint pixel = rawLoad(b.shadingData, at);
  const vec3 hitPoint = loadVec3(b.shadingData, at + 4u);
  const vec3 toViewer = -unpackDirection(rawLoad(b.shadingData, at + 16u));
  const vec3 normal = unpackDirection(rawLoad(b.shadingData, at + 20u));
  const HitTexCoord texCoord = unpackHitTexCoord(rawLoad(b.shadingData, at + 24u));
  const vec2 uv = texCoord.held ? texCoord.at : vec2(0.0);
  const vec3 surface = hitPoint + normal * kSurfaceOffset;
  const vec3 throughput = unpackRgb9e5(rawLoad(b.throughput, pixel * 4u));
  const uint stream = rawLoad(b.rng, pixel * 4u);

  vec3 toSun, sun;
  float sunPdf;
  const bool sunSampled = ptSampleSun(b.sky, pixel, stream, bounce, toSun, sun, sunPdf);
  vec4 albedo;
  const vec3 response = neubtfResponse(b.material, uv, sunSampled ? toSun : normal, toViewer, offsetOmega, albedo);
  const float cosine = sunSampled ? dot(normal, toSun) : 0.0;
  if (cosine > 0.0 && dot(normal, toViewer) > 0.0) {
    const float weight = sunPdf > 0.0 ? ptPowerHeuristic(sunPdf, cosine / kPi) : 1.0;
    const vec3 contribution = throughput * response * cosine * sun * weight;
    if (max(contribution.r, max(contribution.g, contribution.b)) > 0.0) {
      addShadowRay(b.shadowCounter, b.shadowRays, b.shadowPixelMapping, pixel, surface, toSun, kRayMaxDistance,
                   contribution);
    }
  }

  PtSurface lambertian = ptBlankSurface(normal);
  lambertian.diffuse = albedo.rgb;
  const PathContinuation next = ptContinuePath(lambertian, normal, toViewer, 1.0, pixel, stream, bounce,
                                               b.c.w[kWordSettingsFlags], throughput);
  if (!next.alive) return;
  rawStore(b.throughput, pixel * 4u, packRgb9e5(next.throughput));
  rawStore(b.lastPdf, pixel * 4u, floatBitsToUint(-abs(next.pdf)));
  const uint nextSlot = rawAtomicAdd(b.next.counter, 0u, 1u);
  storeVec3(b.next.positions, nextSlot * 12u, surface);
  rawStore(b.next.directions, nextSlot * 4u, packDirection(next.direction));
  rawStore(b.next.pixelMapping, nextSlot * 4u, pixel);
}
