// What the ReSTIR kernels share: the constant record, the layouts of the
// records they pass to one another, the surface under a pixel, the target
// function and the shading, which the tests' CPU references re-derive from
// the layouts below on their own.
//
// Light-bag entry (44 bytes, 11 words): a triangle's first corner, its two
// edges from it (three floats each), its emitted radiance as the light
// record keeps it (rgb9e5) and the probability with which the light-sampling
// hierarchy drew it (0: no light was drawn). A triangle emits from both
// sides, as a path ray's hit reads it.
//
// Light sample (20 bytes, 5 words): a point on a light, the light's unit
// normal as two octahedral snorm16 components, its radiance (rgb9e5). The
// target function weighs a sample by its radiance's luminance; the shading
// takes the radiance in colour.
//
// Reservoir (one R32G32Uint texel): the unbiased contribution weight W of the
// reservoir's light sample and its confidence M, both as float bits. W = 0
// means the sample brings nothing (none found, or hidden); M = 0 means no
// surface. A cleared texel is empty.
//
// Temporal index (4 bytes): the linear index of the previous frame's pixel a
// temporal reuse read, 0xFFFFFFFF where it read none.
#ifndef TAVIK_RESTIR_COMMON_GLSL
#define TAVIK_RESTIR_COMMON_GLSL

#include "bindless.glsl"
#include "gbuffer_common.glsl"
#include "vbuffer_layout.glsl"

const float kRestirPi = 3.14159265358979;
const uint kRestirLightBagEntryWords = 11u;
const uint kRestirLightSampleBytes = 20u;
const uint kRestirNoIndex = 0xFFFFFFFFu;
// Candidates drawn from the pixel's light bag.
const uint kRestirCandidates = 8u;
// A pixel's history counts at most this many times its new candidates.
const float kRestirTemporalConfidenceCap = 20.0;
const float kRestirConfidenceCap = 1000.0;
const uint kRestirSpatialNeighbours = 3u;
const float kRestirSpatialRadius = 16.0;
// Pixels of a tile share one light bag, so neighbouring threads read the same entries.
const uint kRestirBagTile = 8u;

// The ray-tracing world (variant 0), the scene's mesh slots and its material
// records: how every pass that reads the scene begins. The kernels reach the
// surfaces' positions and normals through the caller's textures; the kernels
// that shade read a surface's material record and, through the world's
// geometry slots, its texture coordinates (restir_albedo.glsl).
#define RESTIR_SCENE_SLOTS \
  uint world[8];           \
  uint mesh[8];            \
  RawBuffer materials;

// 344 bytes; the matrices are column-major, as the CPU writes them. The
// vectors are float triples: a vec3 there would straddle a 16-byte line,
// which storage-buffer layout rules refuse.
struct RestirConstants {
  mat4 clipToWorld;
  mat4 worldToClip;
  float cameraPosition[3];
  float cameraDirection[3];
  uint cameraRecord[9];
  float previousClipToWorld[16];  // a mat4 at offset 188 would break the 16-byte alignment rule
  float previousCameraPosition[3];
  float previousCameraDirection[3];
  uint previousCameraRecord[9];
  uint width;
  uint height;
  uint lightBagCount;
  uint lightsPerBag;
  uint estimateCount;  // (1 + temporal + spatial) per ReSTIR pass
  uint spatialReuse;
  uint temporalReuse;
  uint lastSearch;
};

layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) readonly buffer
    RestirConstantsBuffer {
  RestirConstants value;
} restirConstantBuffers[];
RestirConstants restirLoadConstants(RawBuffer block) {
  return restirConstantBuffers[nonuniformEXT(handleIndex(block.handle))].value;
}

mat4 restirPreviousClipToWorld(RestirConstants c) {
  mat4 m;
  for (int column = 0; column < 4; ++column) {
    m[column] = vec4(c.previousClipToWorld[column * 4], c.previousClipToWorld[column * 4 + 1],
                     c.previousClipToWorld[column * 4 + 2], c.previousClipToWorld[column * 4 + 3]);
  }
  return m;
}

vec3 restirCameraPosition(RestirConstants c) {
  return vec3(c.cameraPosition[0], c.cameraPosition[1], c.cameraPosition[2]);
}

// The number of ReSTIR passes of the frame, each of which adds 1 / passes of its estimate.
float restirPassCount(RestirConstants c) {
  return float(c.estimateCount) / float(1u + c.temporalReuse + c.spatialReuse);
}

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D restirUintImages[];

struct RestirReservoir {
  float w;  // unbiased contribution weight
  float m;  // confidence
};
RestirReservoir restirEmptyReservoir() { return RestirReservoir(0.0, 0.0); }
RestirReservoir restirLoadReservoir(Texture reservoirs, ivec2 texel) {
  const uvec2 v = textureLoadUint(reservoirs, texel, 0).xy;
  return RestirReservoir(uintBitsToFloat(v.x), uintBitsToFloat(v.y));
}
void restirStoreReservoir(RwTexture reservoirs, ivec2 texel, RestirReservoir r) {
  // A weight that is not a finite positive number holds nothing; the
  // confidence stays, as it still counts in its neighbours' normalisation.
  const float w = (r.w > 0.0 && !isinf(r.w)) ? r.w : 0.0;
  const float m = (r.m > 0.0 && !isinf(r.m)) ? min(r.m, kRestirConfidenceCap) : 0.0;
  imageStore(restirUintImages[nonuniformEXT(handleIndex(reservoirs.handle))], texel,
             uvec4(floatBitsToUint(w), floatBitsToUint(m), 0u, 0u));
}

struct RestirLightSample {
  vec3 position;
  vec3 normal;
  uint radiance;  // rgb9e5
};
RestirLightSample restirNoLightSample() { return RestirLightSample(vec3(0.0), vec3(0.0, 0.0, 1.0), 0u); }

vec3 restirRadiance(RestirLightSample s) {
  const float scale = exp2(float(s.radiance >> 27) - 24.0);
  return vec3(float(s.radiance & 0x1FFu), float((s.radiance >> 9) & 0x1FFu), float((s.radiance >> 18) & 0x1FFu)) *
         scale;
}

RestirLightSample restirUnpackLightSample(uint w0, uint w1, uint w2, uint w3, uint w4) {
  RestirLightSample s;
  s.position = uintBitsToFloat(uvec3(w0, w1, w2));
  s.normal = decodeNormal(unpackSnorm2x16(w3));
  s.radiance = w4;
  return s;
}
RestirLightSample restirLoadLightSample(RawBuffer samples, uint pixelIndex) {
  const uint at = pixelIndex * kRestirLightSampleBytes;
  return restirUnpackLightSample(rawLoad(samples, at), rawLoad(samples, at + 4u), rawLoad(samples, at + 8u),
                                 rawLoad(samples, at + 12u), rawLoad(samples, at + 16u));
}
RestirLightSample restirLoadLightSample(RwRawBuffer samples, uint pixelIndex) {
  const uint at = pixelIndex * kRestirLightSampleBytes;
  return restirUnpackLightSample(rawLoad(samples, at), rawLoad(samples, at + 4u), rawLoad(samples, at + 8u),
                                 rawLoad(samples, at + 12u), rawLoad(samples, at + 16u));
}
void restirStoreLightSample(RwRawBuffer samples, uint pixelIndex, RestirLightSample s) {
  const uint at = pixelIndex * kRestirLightSampleBytes;
  const uvec3 p = floatBitsToUint(s.position);
  rawStore(samples, at, p.x);
  rawStore(samples, at + 4u, p.y);
  rawStore(samples, at + 8u, p.z);
  rawStore(samples, at + 12u, packSnorm2x16(encodeNormal(s.normal)));
  rawStore(samples, at + 16u, s.radiance);
}

// This invocation's pixel and its linear index; false outside the frame.
bool restirPixel(RestirConstants c, out uvec2 pixel, out uint index) {
  pixel = gl_GlobalInvocationID.xy;
  index = pixel.y * c.width + pixel.x;
  return all(lessThan(pixel, uvec2(c.width, c.height)));
}

// Carries a pixel's reservoir and light sample from one slot to another.
void restirCopyReservoir(Texture fromReservoirs, RawBuffer fromSamples, RwTexture toReservoirs, RwRawBuffer toSamples,
                         uvec2 pixel, uint index) {
  restirStoreReservoir(toReservoirs, ivec2(pixel), restirLoadReservoir(fromReservoirs, ivec2(pixel)));
  restirStoreLightSample(toSamples, index, restirLoadLightSample(fromSamples, index));
}

// The surface under a pixel: its world position and shading normal. The
// shading pass reads its material.
struct RestirSurface {
  bool valid;
  vec3 position;
  vec3 normal;
};

vec3 restirWorldPosition(mat4 clipToWorld, vec2 pixelCentre, uvec2 extent, float depth) {
  const vec2 uv = pixelCentre / vec2(extent);
  const vec4 p = clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  return p.xyz / p.w;
}

// A pixel holds a surface where its visibility word is covered (the whole
// word: triangle 0 of part 0 has its first channel 0) and its depth is set.
RestirSurface restirLoadSurface(RestirConstants c, Texture visibility, Texture depth, Texture normal, ivec2 pixel) {
  RestirSurface s;
  s.valid = false;
  s.position = vec3(0.0);
  s.normal = vec3(0.0, 1.0, 0.0);
  const float d = textureLoad(depth, pixel, 0).r;
  if (!vbuffer_decode(textureLoadUint(visibility, pixel, 0)).covered || !(d > 0.0)) return s;
  s.valid = true;
  s.position = restirWorldPosition(c.clipToWorld, vec2(pixel) + 0.5, uvec2(c.width, c.height), d);
  s.normal = decodeNormal(textureLoad(normal, pixel, 0).xy);
  return s;
}

// cos(surface) |cos(light)| / d² of the sample, the light lit from either side.
float restirGeometry(vec3 position, vec3 normal, RestirLightSample s) {
  const vec3 toLight = s.position - position;
  const float d2 = dot(toLight, toLight);
  if (!(d2 > 0.0)) return 0.0;
  const vec3 l = toLight * inversesqrt(d2);
  const float cosSurface = dot(normal, l);
  const float cosLight = abs(dot(s.normal, l));
  if (cosSurface <= 0.0 || cosLight <= 0.0) return 0.0;
  return cosSurface * cosLight / d2;
}

// The unshadowed irradiance the sample brings, per unit of the light's area
// measure, as luminance: L cos(surface) |cos(light)| / d².
float restirTarget(vec3 position, vec3 normal, RestirLightSample s) {
  const float luminance = dot(restirRadiance(s), vec3(0.2126, 0.7152, 0.0722));
  if (!(luminance > 0.0)) return 0.0;
  return luminance * restirGeometry(position, normal, s);
}
float restirTarget(RestirSurface surface, RestirLightSample s) {
  return restirTarget(surface.position, surface.normal, s);
}

// The Lambertian reflection of the sample towards the camera for a surface
// of diffuse albedo `albedo`, before its weight.
vec3 restirShade(RestirSurface surface, vec3 albedo, RestirLightSample s) {
  return albedo / kRestirPi * restirRadiance(s) * restirGeometry(surface.position, surface.normal, s);
}

// Random numbers: a PCG hash of the pixel and the pass's stream word.
uint restirHash(uint v) {
  const uint state = v * 747796405u + 2891336453u;
  const uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}
struct RestirRandom {
  uint state;
};
RestirRandom restirRandom(uint pixelIndex, uint stream) {
  return RestirRandom(restirHash(pixelIndex ^ restirHash(stream)));
}
float restirNext(inout RestirRandom r) {
  r.state = restirHash(r.state);
  return float(r.state >> 8u) * (1.0 / 16777216.0);
}

// Streaming resampling: each candidate is kept with the probability of its
// weight among all weights seen so far.
struct RestirPick {
  float weightSum;
  RestirLightSample chosen;
  float chosenTarget;
};
RestirPick restirNoPick() { return RestirPick(0.0, restirNoLightSample(), 0.0); }
void restirOffer(inout RestirPick pick, inout RestirRandom rng, RestirLightSample s, float target, float weight) {
  if (!(weight > 0.0) || isinf(weight)) return;
  pick.weightSum += weight;
  if (restirNext(rng) * pick.weightSum < weight) {
    pick.chosen = s;
    pick.chosenTarget = target;
  }
}

// The colour channels of the output hold unsigned floats; the estimates add up in it.
void restirAddToOutput(RwTexture target, ivec2 pixel, vec3 value) {
  const vec3 sum = textureLoad(target, pixel).rgb + value;
  textureStore(target, pixel, vec4(clamp(sum, vec3(0.0), vec3(65000.0)), 1.0));
}

#ifdef TAVIK_BINDLESS_RAY_QUERY
// Whether nothing lies between the surface and the light sample.
bool restirVisible(Tlas tlas, RestirSurface surface, RestirLightSample s) {
  const vec3 origin = surface.position + surface.normal * 1e-3;
  const vec3 toLight = s.position - origin;
  const float distance = length(toLight);
  if (!(distance > 2e-3)) return true;
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(tlas), gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFF,
                        origin, 0.0, toLight / distance, distance * (1.0 - 1e-3));
  while (rayQueryProceedEXT(query)) {
  }
  return rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT;
}
#endif

#endif  // TAVIK_RESTIR_COMMON_GLSL
