#version 460
// Merges each trace pixel's candidate with the reservoir its surface had on
// the previous frame, found through the reprojection helper (xy the uv motion
// to the previous frame, z the surface's depth there, w whether it was seen).
// The previous reservoir counts only when the frame has history, the surface
// was seen, and the previous frame's depth at that place is the surface's own;
// its count is capped, so that old samples fade out. Without history the
// reservoir is this frame's candidate alone; so it is where last frame's
// validation found the surface's history stale (its resolve validity 0).
// "Temporal output" keeps the sample the reservoir chose (its ray's direction
// and hit distance), which the validation traces again, and this frame's
// candidate in shared-exponent RGB, from which the patch restarts a
// reservoir.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  Tlas tlas;
  uint traceWidth, traceHeight, seed;
  float ratio;
  float clipToView[16], worldToView[16], clipToWorld[16], previousClipToWorld[16];
  float jitter[2];
  uint zero[2];
  Texture geometricNormals;
  Texture reprojection;
  Texture depth;
  Texture candidateHitNormals;
  Texture previousHitNormals;
  Texture previousDepth;
  Texture previousReservoirsA;
  Texture previousTemporalOutput;
  Texture previousReservoirsB;
  Texture candidateOutput;
  Texture candidateRadiance;
  RwTexture temporalOutput;
  RwTexture hitNormals;
  RwTexture reservoirsB;
  RwTexture reservoirsA;
  Texture previousResolveValidity;
  Texture restirValidity;
  RwTexture outputIrradianceTrace;
  Texture previousOutputIrradianceTrace;
};
TAVIK_DECLARE_BINDINGS()

// A previous reservoir counts as at most this many samples.
const float kMaxPreviousCount = 20.0;
// Depths (reversed) that differ by more than this share belong to another surface.
const float kDepthTolerance = 0.05;

// The previous trace pixel of trace pixel `t`'s surface, or (-1, -1) when it
// has none worth reusing.
ivec2 previousPixel(Bindings b, uvec2 t) {
  if (userData1 == 0u) return ivec2(-1);
  if (!handleIsValid(b.previousReservoirsA.handle)) return ivec2(-1);
  if (textureLoad(b.restirValidity, ivec2(t), 0).r <= 0.0) return ivec2(-1);
  uvec2 traceExtent = uvec2(b.traceWidth, b.traceHeight);
  uvec2 fullExtent = uvec2(textureSize(b.depth, 0));
  uvec2 p = min(uvec2((vec2(t) + 0.5) * b.ratio), fullExtent - 1u);
  vec4 motion = textureLoad(b.reprojection, ivec2(p), 0);
  vec2 previousUv = (vec2(t) + 0.5) / vec2(traceExtent) + motion.xy;
  if (!(motion.w > 0.5)) return ivec2(-1);
  if (any(lessThan(previousUv, vec2(0.0))) || any(greaterThanEqual(previousUv, vec2(1.0)))) return ivec2(-1);
  uvec2 previousFull = min(uvec2(previousUv * vec2(fullExtent)), fullExtent - 1u);
  if (handleIsValid(b.previousDepth.handle)) {
    float seen = textureLoad(b.previousDepth, ivec2(previousFull), 0).r;
    if (!(abs(seen - motion.z) <= kDepthTolerance * max(seen, motion.z))) return ivec2(-1);
  }
  if (handleIsValid(b.previousResolveValidity.handle) &&
      !(textureLoad(b.previousResolveValidity, ivec2(previousFull), 0).r > 0.5)) {
    return ivec2(-1);
  }
  return ivec2(min(uvec2(previousUv * vec2(traceExtent)), traceExtent - 1u));
}

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  uvec4 candidate = loadUint(b.candidateOutput, ivec2(t));
  vec3 irradiance = uintBitsToFloat(candidate.xyz);
  float count = float(candidate.w);
  uint fresh = packRgb9e5(irradiance);
  uint chosenSample = loadUint(b.candidateHitNormals, ivec2(t)).x;
  // A reservoir keeps its sample's irradiance scaled to the reservoir's
  // estimate, and its count: its resampling weight is the estimate's
  // luminance times the count, and its sample's colour is the estimate's.
  ivec2 previous = count > 0.0 ? previousPixel(b, t) : ivec2(-1);
  if (previous.x >= 0) {
    uvec2 stored = loadUint(b.previousReservoirsA, previous).xy;
    vec3 previousIrradiance = reservoirIrradiance(stored);
    float previousCount = min(unpackHalf2x16(stored.y).y, kMaxPreviousCount);
    float currentWeight = luminance(irradiance) * count;
    float previousWeight = max(luminance(previousIrradiance), 0.0) * previousCount;
    float total = currentWeight + previousWeight;
    float u = random2(t.y * b.traceWidth + t.x, pcg(b.seed ^ 0x5bd1e995u)).x;
    bool keepPrevious = u * total < previousWeight;
    vec3 chosen = keepPrevious ? previousIrradiance : irradiance;
    if (keepPrevious && handleIsValid(b.previousTemporalOutput.handle)) {
      chosenSample = loadUint(b.previousTemporalOutput, previous).x;
    }
    float chosenLuminance = luminance(chosen);
    count += previousCount;
    irradiance = chosenLuminance > 0.0 ? chosen * (total / (count * chosenLuminance)) : vec3(0.0);
  }
  uvec2 reservoir = packReservoir(irradiance, count);
  storeUint(b.reservoirsA, ivec2(t), uvec4(reservoir, 0u, 0u));
  storeUint(b.temporalOutput, ivec2(t), uvec4(chosenSample, fresh, 0u, 0u));
  storeUint(b.reservoirsB, ivec2(t), uvec4(candidate.w, 0u, 0u, 0u));
  storeUint(b.hitNormals, ivec2(t), loadUint(b.candidateHitNormals, ivec2(t)));
  textureStore(b.outputIrradianceTrace, ivec2(t), vec4(count, 0.0, 0.0, 0.0));
}
