// The trace pass's bindings and what the inline and the pipeline kernels
// share around the ray: thread i traces ray i mod R of probe i / R (logical
// order) and stores, in texel (ray, probe) of the ray data, the radiance the
// ray brings back and its hit distance (negated for a back face; the largest
// probe distance for a miss). A miss sees the sky cubemap; a front-face hit
// sees the surface lit by the probes' last irradiance, the surface taken to
// face the ray and to reflect kHitAlbedo; a back face is black. Inactive
// probes trace nothing.
#ifndef PROBE_TRACE_GLSL
#define PROBE_TRACE_GLSL

#include "probes.glsl"

#ifdef FEATURE_MESHLET_RENDERING
#define PROBE_WORLD_SLOTS 7
#else
#define PROBE_WORLD_SLOTS 8
#endif

struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

struct Bindings {
  ProbeVolumeRecord volume;
  uint frameValue;
  uint reset;
  Tlas tlas;
  uint world[PROBE_WORLD_SLOTS];
  uint scene[1];
  SkySlots sky;
  RawBuffer state;
  Texture irradiance;
  Texture visibility;
  RwTexture rayData;
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube probeCubeTextures[];

const uint kLinearClampSampler = 3u;
const float kHitAlbedo = 0.5;
const float kRayMaxT = 10000.0;

struct ProbeRay {
  bool valid;   // the thread has a ray of the volume
  bool traced;  // its probe is active
  uint probe;
  uint ray;
  vec3 origin;
  vec3 direction;
};

ProbeRay probeRay(Bindings b, uint thread) {
  ProbeRay r;
  uint rays = unpackVolume(b.volume).raysPerProbe;
  r.valid = thread < unpackVolume(b.volume).probeCount * rays;
  r.probe = thread / rays;
  r.ray = thread % rays;
  r.traced = false;
  if (!r.valid) return r;
  uvec3 coord = probeCoord(unpackVolume(b.volume), r.probe);
  uint state = rawLoad(b.state, storageIndex(unpackVolume(b.volume), coord) * 4u);
  r.traced = (state & kProbeActive) != 0u;
  r.origin = probePosition(unpackVolume(b.volume), coord);
  r.direction = rayDirection(r.ray, rays, b.frameValue);
  return r;
}

vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(probeCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}

// The last update's irradiance of the probe nearest `point`, towards `normal`.
vec3 lastIrradiance(Bindings b, vec3 point, vec3 normal) {
  if (b.reset != 0u) return vec3(0.0);
  vec3 cell = round((point - unpackVolume(b.volume).origin) / unpackVolume(b.volume).spacing);
  uvec3 coord = uvec3(clamp(cell, vec3(0.0), vec3(unpackVolume(b.volume).counts) - 1.0));
  uvec2 texel = tileOrigin(unpackVolume(b.volume), coord, kIrradianceTile) + directionTexel(normal, kIrradianceTile);
  vec3 encoded = textureLoad(b.irradiance, ivec2(texel), 0).rgb;
  return pow(max(encoded, vec3(0.0)), vec3(unpackVolume(b.volume).irradianceGamma));
}

// `t` negative: a miss.
void storeRay(Bindings b, ProbeRay r, float t, bool frontFace) {
  float maxDistance = maxProbeDistance(unpackVolume(b.volume));
  vec4 texel = vec4(0.0, 0.0, 0.0, maxDistance);
  if (r.traced) {
    if (t < 0.0) {
      texel = vec4(skyRadiance(b.sky, r.direction), maxDistance);
    } else if (frontFace) {
      vec3 hit = r.origin + r.direction * t;
      texel = vec4(kHitAlbedo * lastIrradiance(b, hit, -r.direction), t);
    } else {
      texel = vec4(0.0, 0.0, 0.0, -t);
    }
  }
  textureStore(b.rayData, ivec2(r.ray, r.probe), texel);
}

#endif  // PROBE_TRACE_GLSL
