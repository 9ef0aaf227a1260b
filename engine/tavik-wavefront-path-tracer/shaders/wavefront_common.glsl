// What the wavefront tracer's kernels share: the 272-byte constant block, the
// ray queues, the per-pixel and per-ray thread indices, the packings of the
// per-path buffers and the 20-byte hit and 32-byte shadow-ray records.
#ifndef WAVEFRONT_COMMON_GLSL
#define WAVEFRONT_COMMON_GLSL

#include "path_tracing.glsl"

// The constant block as words. Words 0-15 world-to-clip, 16-31 clip-to-world,
// 32-47 camera-to-world (column-major; column 3 is the camera's position).
struct Constants {
  uint w[68];
};
const uint kWordFrameCounter = 51u;
const uint kWordRenderWidth = 56u;
const uint kWordRenderHeight = 57u;
const uint kWordBounces = 58u;
const uint kWordSamples = 59u;
// 0 draws emissive lights through the light hierarchy, 1 through the light BVH.
const uint kWordLightSampling = 61u;
const uint kWordSettingsFlags = 62u;

mat4 constantMatrix(Constants c, uint first) {
  mat4 m;
  for (uint i = 0u; i < 16u; ++i) m[i / 4u][i % 4u] = uintBitsToFloat(c.w[first + i]);
  return m;
}
uint renderPixelCount(Constants c) { return c.w[kWordRenderWidth] * c.w[kWordRenderHeight]; }

// A queue as a pass binds it: directions, positions, counter, pixel mapping
// (an empty slot for the primary queue, whose slot i is pixel i), then
// whether directions are packed into one word.
struct Queue {
  RwRawBuffer directions;
  RwRawBuffer positions;
  RwRawBuffer counter;
  RwRawBuffer pixelMapping;
  uint compressed;
};

// Thread index of a dispatch of groups of 64 spread over (x, y) group pairs.
uint threadIndex() { return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationIndex; }

void storeVec3(RwRawBuffer raw, uint at, vec3 v) {
  rawStore(raw, at, floatBitsToUint(v.x));
  rawStore(raw, at + 4u, floatBitsToUint(v.y));
  rawStore(raw, at + 8u, floatBitsToUint(v.z));
}

vec2 wfSignNotZero(vec2 v) { return vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }
// Octahedral unit vectors in two 16-bit unorms.
uint packDirection(vec3 d) {
  vec2 p = d.xy / (abs(d.x) + abs(d.y) + abs(d.z));
  p = d.z >= 0.0 ? p : (1.0 - abs(p.yx)) * wfSignNotZero(p);
  return packUnorm2x16(p * 0.5 + 0.5);
}
vec3 unpackDirection(uint word) {
  const vec2 e = unpackUnorm2x16(word) * 2.0 - 1.0;
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * wfSignNotZero(n.xy);
  return normalize(n);
}

vec3 queueDirection(Queue q, uint slot) {
  return q.compressed != 0u ? unpackDirection(rawLoad(q.directions, slot * 4u)) : loadVec3(q.directions, slot * 12u);
}
// The pixel a queued ray belongs to. The mapping's handle is tested in a
// branch of its own, so the primary queue's empty slot is never read.
uint queuePixel(Queue q, uint slot) {
  if (!handleIsValid(q.pixelMapping.handle)) return slot;
  return rawLoad(q.pixelMapping, slot * 4u);
}

// A hit's two normals in one word: the shading normal (octahedral, 11 bits
// each way, within 0.12 degrees) in bits 0-21, and the face normal by its
// parts along the shading normal's tangent frame (basisAbout), each stored as
// sign(x) sqrt(|x|) in 31 steps from -1 to 1, in bits 22-26 and 27-31: the
// face normal comes back within 0.3 degrees where the two agree, 1.6 where
// they lie 9 degrees apart, 4.6 at 40 degrees. The face normal decides which
// side of the surface a ray leaves on (and shades where the viewer sees the
// shading normal's back); both face the ray, so the face normal lies on the
// shading normal's side.
const float kHitShadingSteps = 2047.0;
const float kHitFaceSteps = 15.0;
vec3 unpackHitShadingNormal(uint word) {
  const vec2 e = vec2(uvec2(word & 0x7FFu, (word >> 11u) & 0x7FFu)) / kHitShadingSteps * 2.0 - 1.0;
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * wfSignNotZero(n.xy);
  return normalize(n);
}
uint packHitNormals(vec3 shading, vec3 face) {
  vec2 p = shading.xy / (abs(shading.x) + abs(shading.y) + abs(shading.z));
  p = shading.z >= 0.0 ? p : (1.0 - abs(p.yx)) * wfSignNotZero(p);
  const uvec2 q = uvec2(round(clamp(p * 0.5 + 0.5, 0.0, 1.0) * kHitShadingSteps));
  const mat3 frame = basisAbout(unpackHitShadingNormal(q.x | (q.y << 11u)));
  const vec2 across = vec2(dot(face, frame[0]), dot(face, frame[1]));
  const vec2 e = sign(across) * sqrt(min(abs(across), vec2(1.0)));
  const uvec2 f = uvec2(round(clamp(e, -1.0, 1.0) * kHitFaceSteps + kHitFaceSteps));
  return q.x | (q.y << 11u) | (f.x << 22u) | (f.y << 27u);
}
vec3 unpackHitFaceNormal(uint word) {
  const vec3 shading = unpackHitShadingNormal(word);
  const mat3 frame = basisAbout(shading);
  const vec2 e = vec2(uvec2((word >> 22u) & 0x1Fu, word >> 27u)) / kHitFaceSteps - 1.0;
  const vec2 across = sign(e) * e * e;
  const vec3 n = frame[0] * across.x + frame[1] * across.y + shading * sqrt(max(1.0 - dot(across, across), 0.0));
  return dot(n, n) > 0.0 ? normalize(n) : shading;
}

// The 20-byte hit record of a traced ray: distance (negative for a miss),
// mesh part (the material slot), the shading and face normals facing the ray
// (packHitNormals), texture coordinates (packHitTexCoord) and the triangle's
// texture-coordinate scale (triangleTexCoordScale, a float).
const uint kHitBytes = 20u;
const float kMissDistance = -1.0;
// The 32-byte shadow ray: origin, packed direction, length, contribution. A
// ray towards the sun adds its contribution when nothing blocks it. A negative
// length marks a ray towards a point drawn on an emissive triangle, that far
// away: it adds its contribution times the emission of what it meets, if it
// meets the point.
const uint kShadowRayBytes = 32u;

// Appends a shadow ray of `pixel` to the list `counter` counts; `reach` is
// its length (kShadowRayBytes).
void addShadowRay(RwRawBuffer counter, RwRawBuffer rays, RwRawBuffer pixelMapping, uint pixel, vec3 origin,
                  vec3 direction, float reach, vec3 contribution) {
  const uint shadow = rawAtomicAdd(counter, 0u, 1u);
  const uint at = shadow * kShadowRayBytes;
  storeVec3(rays, at, origin);
  rawStore(rays, at + 12u, packDirection(direction));
  rawStore(rays, at + 16u, floatBitsToUint(reach));
  storeVec3(rays, at + 20u, contribution);
  rawStore(pixelMapping, shadow * 4u, pixel);
}

// The group counts at byte `at` of `args` of a dispatch over `items` threads:
// groups of 64 over (x, y) pairs, x at most 65535; none for none.
void storeDispatchArgs(RwRawBuffer args, uint at, uint items) {
  const uint groups = (items + 63u) / 64u;
  rawStore(args, at, min(groups, 65535u));
  rawStore(args, at + 4u, groups == 0u ? 0u : (groups + 65534u) / 65535u);
  rawStore(args, at + 8u, 1u);
}

void addRadiance(RwRawBuffer accumulated, uint pixel, vec3 radiance) {
  storeVec3(accumulated, pixel * 12u, loadVec3(accumulated, pixel * 12u) + radiance);
}

#endif  // WAVEFRONT_COMMON_GLSL
