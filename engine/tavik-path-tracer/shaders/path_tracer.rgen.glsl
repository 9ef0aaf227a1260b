#version 460
// One launch cell per pixel: the frame's samples of the pixel traced bounce by
// bounce (path_tracing.glsl's arithmetic, as the wavefront kernels do it),
// averaged, and folded into the accumulation texture. Each hit scatters as
// its material's surface does (path_tracing_surface.glsl), shaded about its
// interpolated vertex normal with its rays leaving on its face's side, and, unless it is
// a refracting interface, sends a shadow ray to a point on the sun's disk and
// one to a point on an emissive triangle drawn through the frame's light
// sampler (path_tracing_lights.glsl). The texture's alpha
// counts the frames it holds; the push-constant reset word (word 0), or the
// settings' always-reset (bit 2 clear), makes this frame overwrite it. Push
// constant word 1 is the model of the scene's material records. With alpha
// testing in the settings flags, path, light and sun rays pass through
// cut-out texels (up to kMaxCutOutHits of them along one ray).
//
// With the hash-grid radiance cache bound, paths are at least the cache's
// bounce count long (as the wavefront tracer traces them), each path that
// starts on a surface is recorded into the cache's path buffers (up to its
// first four vertices, each holding the light the rest of the path carried
// back to it, divided by the throughput the path had there), and a path that
// outlives its bounces ends in the cache: its next ray's hit adds the cached
// radiance of that point, weighted by the path's throughput. The light read
// from the cache is not recorded again, so the cache holds traced light only.
//
// The neural-cache permutations (PATH_TRACER_NRC) record the pixel's first
// sample as a training path and end every sample at the hit of its last
// bounce in a cache query (nrc_path_recording.glsl's deferred form): the
// hit adds nothing here, and "nrc-pt-apply-nrc" adds the answers afterwards.
#include "path_tracer_pipeline.glsl"
#include "path_tracing_surface.glsl"
#include "ray_masks.glsl"

#ifdef PATH_TRACER_NRC
const bool kNrcPipeline = true;
#else
const bool kNrcPipeline = false;
#endif

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    pathTracerTlases[];

layout(location = 0) rayPayloadEXT PathHit hit;
layout(location = 1) rayPayloadEXT uint visible;

// A path's hash-grid record, kept in registers while it is traced.
struct CachedPath {
  uint count;
  vec3 positions[kRcMaxVertices];
  vec3 throughputs[kRcMaxVertices];
  vec3 radiance[kRcMaxVertices];
};

void cacheAddVertex(inout CachedPath p, vec3 position, vec3 throughput) {
  if (p.count >= kRcMaxVertices) return;
  p.positions[p.count] = position;
  p.throughputs[p.count] = throughput;
  p.radiance[p.count] = vec3(0.0);
  p.count += 1u;
}

// `weighted`: light the path gathered, times the path's throughput where it was gathered.
void cacheGather(inout CachedPath p, vec3 weighted) {
  for (uint v = 0u; v < p.count; ++v) {
    for (uint k = 0u; k < 3u; ++k) {
      if (p.throughputs[v][k] > 0.0) p.radiance[v][k] += weighted[k] / p.throughputs[v][k];
    }
  }
}

// The nearest hit of a path ray up to `tMax` that is not on a cut-out texel
// when `alphaTested`, into `hit` (a negative distance for none). Each cut-out
// hit traces the ray on from just past it.
// `cullMask` picks the instances the ray meets: every one for a path, all but
// the water for a light's visibility.
void tracePath(uint tlas, uint miss, vec3 origin, vec3 direction, float tMax, bool alphaTested,
               uint cullMask) {
  float tMin = 0.0;
  for (uint passed = 0u;; ++passed) {
    hit.cut = alphaTested && passed < kMaxCutOutHits ? kTestCutOut : kOpaqueHit;
    traceRayEXT(pathTracerTlases[nonuniformEXT(tlas)], gl_RayFlagsOpaqueEXT, cullMask, kPathRay, 0, miss, origin,
                tMin, direction, tMax, 0);
    if (hit.t < 0.0 || hit.cut != kCutOut) return;
    tMin = hit.t + kCutOutStep;
  }
}

// What the water lets through of a light ray's light on its way down to
// `surface`, a point the path reached under water: over the ray's length up
// to where it meets the water's surface, or to its light at `reach`.
vec3 waterPassedToLight(uint tlas, vec4 water, vec3 surface, vec3 direction, float reach) {
  tracePath(tlas, kBounceMiss, surface, direction, reach, false, kWaterInstanceMask);
  return ptWaterPassedToLight(water, hit.t, reach);
}

mat4 constantMatrix(Bindings b, uint first) {
  mat4 m;
  for (uint i = 0u; i < 16u; ++i) m[i / 4u][i % 4u] = uintBitsToFloat(b.c[first + i]);
  return m;
}

void main() {
  Bindings b = loadBindings();
  ptUseVirtualTextures(b.virtualTextures);
  const uint width = b.c[kWordWidth];
  const uint height = b.c[kWordHeight];
  const uvec2 cell = gl_LaunchIDEXT.xy;
  if (cell.x >= width || cell.y >= height) return;
  const uint pixel = cell.y * width + cell.x;
  const uint frame = b.c[kWordFrameCounter];
  const uint samples = b.c[kWordSamples];
  const bool cache = handleIsValid(b.cache.pathData.handle);
  const uint bounces = cache ? max(b.c[kWordBounces], b.cache.bounceCount) : b.c[kWordBounces];
  const uint flags = b.c[kWordSettingsFlags];
  const bool useBvh = b.c[kWordLightSampling] != 0u;
  const bool lights = emissiveLightsPresent(b.lightHierarchy, b.lightBvh, useBvh);
  const bool queries = kNrcPipeline && nrcDeferredInference(b.nrc, b.nrcPathTracing);
  const uint materialModel = userData1;
  const uint tlas = handleIndex(b.tlas.handle);

  const mat4 clipToWorld = constantMatrix(b, 0u);
  const vec2 uv = (vec2(cell) + cameraJitter(pixel, frame)) / vec2(width, height);
  // Towards the pixel's farthest point (depth 0), taken without its division:
  // a point 2 cm from an eye far from the origin carries too few digits.
  const vec4 far = clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
  const vec4 eye = clipToWorld * vec4(0.0, 0.0, 1.0, 0.0);
  const vec3 cameraOrigin = eye.xyz / eye.w;
  const vec3 cameraDirection = normalize(far.xyz - cameraOrigin * far.w);
  const float pixelAngle = ptPixelAngle(clipToWorld, cameraOrigin, width);
  const vec4 water = ptWaterRecord(b.water);

  vec3 radiance = vec3(0.0);
  for (uint s = 0u; s < samples; ++s) {
    const uint stream = frame * samples + s;
    vec3 origin = cameraOrigin;
    vec3 direction = cameraDirection;
    vec3 throughput = vec3(1.0);
    float lastPdf = 0.0;
    float medium = 1.0;
    vec3 gathered = vec3(0.0);
    CachedPath path;
    path.count = 0u;
    bool alive = true;
    const bool training = kNrcPipeline && s == 0u && nrcDeferredTraining(b.nrc);
    // The training path's last vertex.
    uint trainingVertex = NRC_NO_VERTEX;
    if (training) nrcStartDeferredTrainingPath(b.nrc, pixel);
    for (uint bounce = 0u; bounce < bounces; ++bounce) {
      const bool alphaTested = alphaTestedRay(flags, bounce);
      tracePath(tlas, bounce == 0u ? kCameraMiss : kBounceMiss, origin, direction, kRayMaxDistance, alphaTested,
                0xFFu);
      // A path inside water (the only medium a path enters) loses light over the segment.
      if (medium > 1.0) throughput *= ptWaterPassed(water, hit.t < 0.0 ? kRayMaxDistance : hit.t);
      if (hit.t < 0.0) {
        const vec3 escaped = escapedRadiance(b.sky, direction, bounce, lastPdf);
        const vec3 sky = throughput * escaped;
        gathered += sky;
        cacheGather(path, sky);
        if (training && trainingVertex != NRC_NO_VERTEX) {
          nrcAddInfoRadiance(b.nrc.trainingInfos, trainingVertex,
                             nrcInfoThroughput(b.nrc.trainingInfos, trainingVertex) * escaped);
        }
        alive = false;
        break;
      }
      const vec3 normal = hit.normal;
      const vec3 hitPoint = origin + direction * hit.t;
      PtSurface material;
      // Only the camera's hits ask for virtual pages.
      ptVirtualFeedback = bounce == 0u;
      const bool read = ptReadSurface(b.materials, materialModel, hit.part, unpackHitTexCoord(hit.texCoord, hit.texScale), hitPoint,
                                      normal, hit.shading, ptFootprint(bounce, pixelAngle, hit.t, direction, normal),
                                      material);
      ptVirtualFeedback = false;
      if (!read) {
        alive = false;
        break;
      }
      const vec3 albedo = ptReflectance(material);
      const vec3 emission = material.emission;
      const vec3 toViewer = -direction;
      const vec3 surface = hitPoint + normal * kSurfaceOffset;
      if (cache) cacheAddVertex(path, surface, throughput);
      // The last bounce's hit ends the training path in a query and, with
      // the cache answering for it, the sample: the answer stands for all the
      // hit sends back, less its emission when a light sample counted that.
      uint vertex = NRC_NO_VERTEX;
      if (training) {
        if (bounce + 1u == bounces) {
          nrcEndDeferredTrainingPathAtQuery(b.nrc, pixel, trainingVertex, surface, direction, normal, albedo);
        } else {
          vertex = nrcAddDeferredTrainingVertex(b.nrc, pixel, trainingVertex, surface, direction, normal, albedo,
                                                emission);
        }
        trainingVertex = vertex;
      }
      if (queries && bounce + 1u == bounces) {
        const vec3 counted = ptEmissionCounts(bounce, lights, lastPdf) ? vec3(0.0) : throughput * emission;
        if (nrcRecordDeferredQuery(b.nrc, b.nrcPathTracing, pixel, s, surface, direction, normal, albedo, throughput,
                                   counted)) {
          alive = false;
          break;
        }
      }
      // What the training vertex gets itself: its emission and an unblocked sun ray.
      vec3 vertexLight = emission;
      if (ptEmissionCounts(bounce, lights, lastPdf)) {
        gathered += throughput * emission;
        cacheGather(path, throughput * emission);
      }
      if (lights && !material.transmissive) {
        const EmissiveLightSample ls =
            sampleEmissiveLight(b.lightHierarchy, b.lightBvh, useBvh, surface, normal, pixel, stream, bounce);
        if (ls.valid) {
          tracePath(tlas, kBounceMiss, surface, ls.direction, ls.distance * 1.1 + kSurfaceOffset, alphaTested,
                    kSunVisibilityCullMask);
          vec3 lightAlbedo, lightEmission;
          if (emissiveSampleSeen(ls, hit.t) && diffuseMaterial(b.materials, materialModel, hit.part, unpackHitTexCoord(hit.texCoord), lightAlbedo,
                              lightEmission)) {
            vec3 light = throughput * ptLightResponse(material, normal, toViewer, ls.direction, 0.0, true) *
                         lightEmission * ls.weight;
            if (medium > 1.0) light *= waterPassedToLight(tlas, water, surface, ls.direction, ls.distance);
            gathered += light;
            cacheGather(path, light);
          }
        }
      }
      vec3 toSun, sun;
      float sunPdf;
      const bool sunSampled = !material.transmissive && ptSampleSun(b.sky, pixel, stream, bounce, toSun, sun, sunPdf);
      vec3 contribution =
          sunSampled ? throughput * ptLightResponse(material, normal, toViewer, toSun, sunPdf, false) * sun : vec3(0.0);
      if (max(contribution.r, max(contribution.g, contribution.b)) > 0.0) {
        visible = 0u;
        if (alphaTested) {
          tracePath(tlas, kBounceMiss, surface, toSun, kRayMaxDistance, true, kSunVisibilityCullMask);
          visible = hit.t < 0.0 ? 1u : 0u;
        } else {
          traceRayEXT(pathTracerTlases[nonuniformEXT(tlas)], gl_RayFlagsOpaqueEXT, kSunVisibilityCullMask, kShadowRay, 0,
                      kShadowMiss, surface, 0.0, toSun, kRayMaxDistance, 1);
        }
        // The sun's light comes down through the water to a point under it.
        if (visible != 0u && medium > 1.0) {
          contribution *= waterPassedToLight(tlas, water, surface, toSun, kRayMaxDistance);
        }
        if (visible != 0u) {
          gathered += contribution;
          cacheGather(path, contribution);
          vertexLight += contribution / max(throughput, vec3(1e-20));
        }
      }
      const PathContinuation next =
          ptContinuePath(material, normal, toViewer, medium, pixel, stream, bounce, flags, throughput);
      if (vertex != NRC_NO_VERTEX) {
        nrcStoreInfo(b.nrc.trainingInfos, vertex, vertexLight,
                     next.alive ? next.throughput / max(throughput, vec3(1e-20)) : vec3(0.0));
      }
      if (!next.alive) {
        alive = false;
        break;
      }
      throughput = next.throughput;
      lastPdf = next.pdf;
      medium = next.mediumIor;
      origin = next.through ? hitPoint - normal * kSurfaceOffset : surface;
      direction = next.direction;
    }
    if (cache) {
      if (path.count > 0u) rcRecordPath(b.cache, path.count, path.positions, path.radiance);
      if (alive) {
        tracePath(tlas, kBounceMiss, origin, direction, kRayMaxDistance, alphaTestedRay(flags, bounces), 0xFFu);
        if (medium > 1.0 && hit.t >= 0.0) throughput *= ptWaterPassed(water, hit.t);
        if (hit.t >= 0.0) gathered += throughput * rcRadiance(b.cache, origin + direction * hit.t + hit.normal * kSurfaceOffset);
      }
    }
    radiance += gathered;
  }
  radiance /= float(max(samples, 1u));

  const ivec2 texel = ivec2(cell);
  const bool overwrite = userData0 != 0u || (flags & kAccumulateFlag) == 0u;
  vec4 result = vec4(radiance, 1.0);
  if (!overwrite) {
    const vec4 held = textureLoad(b.target, texel);
    result = vec4(mix(held.rgb, radiance, 1.0 / (held.a + 1.0)), held.a + 1.0);
  }
  textureStore(b.target, texel, result);
}
