#version 460
// "shading-basic": shades the hits of the input queue. A miss adds the sky
// towards the ray, weighted by the path's throughput, and ends the path. A
// hit reads its material as a surface (path_tracing_surface.glsl: the
// layered model's Lambertian base, GGX coat or reflector, or the dielectric
// interface of glass and water with the water's wave normals) shaded about
// its interpolated vertex normal, its rays leaving on its face's side, adds its
// emission, sends a shadow ray towards a point on the sun's disk (its
// contribution the surface's response to the sun, added by the shadow pass if
// nothing blocks it), and continues the path into the output queue along a
// direction drawn by the surface's lobes; a ray that passes into the surface
// starts on its far side, and the path's medium (its index of refraction)
// follows it through water. From the third bounce on, with Russian roulette
// in the settings flags, a path survives with the probability of its largest
// throughput channel (at least 1/20) and is reweighted by it. Materials are
// the scene's records of the model push constant word 0 names, their maps
// read at the hit's texture coordinates. The paths are recorded into the
// radiance caches the tracer is given (wavefront_cache_recording.glsl).
// Hits the trace pass marked as on a neural material are left to that
// material's own shading pass.
//
// With emissive lights bound (path_tracing_lights.glsl, the sampler chosen by
// the constants), every hit also sends a shadow ray towards a point drawn on
// an emissive triangle; the shadow pass adds the emission it meets there.
// Emission met by a path ray then counts for camera rays and for the lobes
// that take no light samples (ptEmissionCounts, by the stored pdf), so no
// light is counted twice; a neural cache's training path keeps the emission
// it meets.
#include "wavefront_common.glsl"
#include "path_tracing_geometry.glsl"
#include "path_tracing_lights.glsl"
#include "path_tracing_surface.glsl"
#include "wavefront_cache_recording.glsl"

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
  RawBuffer isNeuralHit;  // absent without neural materials
  RwRawBuffer rng;
  Queue next;
  RwRawBuffer lastPdf;
  RwRawBuffer pathIor;
  RwRawBuffer shadowPixelMapping;
  RwRawBuffer throughput;
  RwRawBuffer accumulated;
  RwRawBuffer shadowRays;
  RwRawBuffer shadowCounter;
  NrcFrameSlots nrc;
  NrcPathTracingSlots nrcPathTracing;
  RadianceCacheBindings cache;
  RwRawBuffer cacheIndices;
  RwRawBuffer cacheNeeContributions;
  RwRawBuffer selectedRoughness;
  uint water[4];
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  ptUseVirtualTextures(b.virtualTextures);
  const uint slot = threadIndex();
  if (slot >= rawLoad(b.rays.counter, 0u)) return;
  const uint pixel = queuePixel(b.rays, slot);
  const vec3 direction = queueDirection(b.rays, slot);
  const float t = uintBitsToFloat(rawLoad(b.hits, slot * kHitBytes));
  const float medium = uintBitsToFloat(rawLoad(b.pathIor, pixel * 4u));
  vec3 throughput = unpackRgb9e5(rawLoad(b.throughput, pixel * 4u));
  // A path inside water (the only medium a path enters) lost light over the segment.
  if (medium > 1.0) throughput *= ptWaterPassed(ptWaterRecord(b.water), t < 0.0 ? kRayMaxDistance : t);
  const bool cache = rcPresent(b.cache);
  const bool training = nrcTraining(b.nrc, b.nrcPathTracing);
  if (b.bounce == 0u && training) nrcStartTrainingPath(b.nrc, b.nrcPathTracing, pixel);
  if (t < 0.0) {
    const vec3 sky = escapedRadiance(b.sky, direction, b.bounce, uintBitsToFloat(rawLoad(b.lastPdf, pixel * 4u)));
    addRadiance(b.accumulated, pixel, throughput * sky);
    if (cache) {
      if (b.bounce == 0u) rawStore(b.cacheIndices, pixel * 4u, kRcNoPath);
      else rcAddPathRadiance(b.cache, rawLoad(b.cacheIndices, pixel * 4u), throughput * sky);
    }
    if (training) {
      const uint last = nrcPathVertex(b.nrcPathTracing, pixel);
      if (last != NRC_NO_VERTEX)
        nrcAddInfoRadiance(b.nrc.trainingInfos, last, nrcInfoThroughput(b.nrc.trainingInfos, last) * sky);
    }
    return;
  }
  if (handleIsValid(b.isNeuralHit.handle) && rawLoad(b.isNeuralHit, slot * 4u) != 0u) {
    // The neural shading reads the path's throughput after this pass.
    if (medium > 1.0) rawStore(b.throughput, pixel * 4u, packRgb9e5(throughput));
    return;
  }
  const uint part = rawLoad(b.hits, slot * kHitBytes + 4u);
  const uint normals = rawLoad(b.hits, slot * kHitBytes + 8u);
  const vec3 normal = unpackHitFaceNormal(normals);
  const HitTexCoord texCoord = unpackHitTexCoord(rawLoad(b.hits, slot * kHitBytes + 12u),
                                                 uintBitsToFloat(rawLoad(b.hits, slot * kHitBytes + 16u)));
  const vec3 hitPoint = loadVec3(b.rays.positions, slot * 12u) + direction * t;
  const float footprint = ptFootprint(b.bounce, ptPixelAngle(constantMatrix(b.c, 16u), constantMatrix(b.c, 32u)[3].xyz,
                                                             b.c.w[kWordRenderWidth]),
                                      t, direction, normal);
  PtSurface material;
  // Only the camera's hits ask for virtual pages.
  ptVirtualFeedback = b.bounce == 0u;
  if (!ptReadSurface(b.materials, userData0, part, texCoord, hitPoint, normal, unpackHitShadingNormal(normals),
                     footprint, material))
    return;
  ptVirtualFeedback = false;
  const vec3 albedo = ptReflectance(material);
  const vec3 emission = material.emission;
  const bool useBvh = b.c.w[kWordLightSampling] != 0u;
  const bool lights = emissiveLightsPresent(b.lightHierarchy, b.lightBvh, useBvh);
  const vec3 surface = hitPoint + normal * kSurfaceOffset;
  const vec3 toViewer = -direction;
  const vec3 emitted =
      ptEmissionCounts(b.bounce, lights, uintBitsToFloat(rawLoad(b.lastPdf, pixel * 4u))) ? emission : vec3(0.0);
  // A path's last hit, with the neural cache answering for it: the cache's
  // answer stands for everything the hit sends back, so nothing of the hit
  // is added here or by its shadow rays. Its answer also holds the hit's
  // emission, which an earlier light sample already counted when `emitted`
  // leaves it out; the apply pass takes that share off.
  const bool cacheEnd = nrcPathEnd(b.nrc, b.nrcPathTracing, b.bounce, b.c.w[kWordBounces]) &&
                        nrcRecordPathEnd(b.nrc, b.nrcPathTracing, pixel, surface,
                                         direction, normal, albedo, throughput, throughput * (emission - emitted));
  if (!cacheEnd) addRadiance(b.accumulated, pixel, throughput * emitted);

  uint path = kRcNoPath;
  if (cache) {
    if (b.bounce == 0u) {
      path = rcStartPath(b.cache);
      rawStore(b.cacheIndices, pixel * 4u, path);
    } else {
      path = rawLoad(b.cacheIndices, pixel * 4u);
    }
    rcAddVertex(b.cache, path, surface, throughput);
    rcAddPathRadiance(b.cache, path, throughput * emitted);
  }
  uint trainingVertex = NRC_NO_VERTEX;
  if (training) {
    if (b.bounce + 1u == b.c.w[kWordBounces]) {
      nrcEndTrainingPathAtQuery(b.nrc, b.nrcPathTracing, pixel, surface, direction, normal, albedo);
    } else {
      trainingVertex =
          nrcAddTrainingVertex(b.nrc, b.nrcPathTracing, pixel, surface, direction, normal, albedo, emission);
    }
  }
  const uint stream = rawLoad(b.rng, pixel * 4u);
  if (lights && !material.transmissive) {
    const EmissiveLightSample ls =
        sampleEmissiveLight(b.lightHierarchy, b.lightBvh, useBvh, surface, normal, pixel, stream, b.bounce);
    if (ls.valid) {
      addShadowRay(b.shadowCounter, b.shadowRays, b.shadowPixelMapping, pixel, surface, ls.direction, -ls.distance,
                   throughput * ptLightResponse(material, normal, toViewer, ls.direction, 0.0, true) * ls.weight);
    }
  }
  vec3 toSun, sun;
  float sunPdf;
  const bool sunSampled =
      !material.transmissive && ptSampleSun(b.sky, pixel, stream, b.bounce, toSun, sun, sunPdf);
  const vec3 contribution =
      sunSampled ? throughput * ptLightResponse(material, normal, toViewer, toSun, sunPdf, false) * sun : vec3(0.0);
  if (max(contribution.r, max(contribution.g, contribution.b)) > 0.0) {
    addShadowRay(b.shadowCounter, b.shadowRays, b.shadowPixelMapping, pixel, surface, toSun, kRayMaxDistance,
                 contribution);
    // What the vertex itself gets from the sun, should the ray be unblocked.
    if (trainingVertex != NRC_NO_VERTEX)
      rawStore(b.nrcPathTracing.shadowContribution, pixel * 4u, packRgb9e5(contribution / max(throughput, vec3(1e-20))));
  }

  const PathContinuation next = ptContinuePath(material, normal, toViewer, medium, pixel, stream, b.bounce,
                                               b.c.w[kWordSettingsFlags], throughput);
  if (!next.alive) return;
  if (trainingVertex != NRC_NO_VERTEX) {
    nrcStoreInfo(b.nrc.trainingInfos, trainingVertex, emission,
                 next.throughput / max(throughput, vec3(1e-20)));
  }
  rawStore(b.throughput, pixel * 4u, packRgb9e5(next.throughput));
  rawStore(b.lastPdf, pixel * 4u, floatBitsToUint(next.pdf));
  rawStore(b.pathIor, pixel * 4u, floatBitsToUint(next.mediumIor));
  const uint nextSlot = rawAtomicAdd(b.next.counter, 0u, 1u);
  storeVec3(b.next.positions, nextSlot * 12u, next.through ? hitPoint - normal * kSurfaceOffset : surface);
  rawStore(b.next.directions, nextSlot * 4u, packDirection(next.direction));
  rawStore(b.next.pixelMapping, nextSlot * 4u, pixel);
}
