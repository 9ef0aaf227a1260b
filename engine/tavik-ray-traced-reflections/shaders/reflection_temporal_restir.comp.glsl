#version 460
// Temporal reuse at trace resolution, one reservoir per pixel: the reservoir
// word holds the number of samples it has seen (capped at kMaxHistory). With
// a previous reservoir at the same pixel the current sample replaces the
// kept one with probability 1 / count, so the kept sample is a uniform pick
// of the history; without one (first frame, resize) the current sample
// starts it. The hit records of the kept sample travel with it.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

const uint kMaxHistory = 20u;

struct Bindings {
  CameraWords currentCamera;
  CameraWords previousCamera;
  uint cameraBlock[9];
  uint frameValue;
  Extent2 fullExtent;
  Extent2 traceExtent;
  uint seed;
  uint frameVector[2];
  uint zero[2];
  Texture reprojection;
  Texture incomingRadiance;
  Texture directions;
  Texture hitDistance;
  RwTexture reservoirs;
  RwTexture samples;
  Texture previousReservoirs;
  Texture previousSamples;
  Texture depth;
  Texture optionalA;
  Texture shadingNormals;
  Texture previousShadingNormals;
  RwTexture hitTCosTheta;
  Texture previousHitTCosTheta;
  RwTexture hitDirection;
  Texture previousHitDirection;
  Texture hitVbuffer;
  RwTexture meshPart;
  Texture previousMeshPart;
  Texture hitNormals;
  Texture roughness;
  RwTexture hitNormal;
  Texture previousHitNormal;
  RwTexture subpixel;
  Texture previousSubpixel;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, extentOf(b.traceExtent)))) return;
  ivec2 t = ivec2(p);
  bool history = handleIsValid(b.previousReservoirs.handle) && handleIsValid(b.previousSamples.handle) &&
                 handleIsValid(b.previousHitTCosTheta.handle) && handleIsValid(b.previousHitDirection.handle) &&
                 handleIsValid(b.previousMeshPart.handle) && handleIsValid(b.previousHitNormal.handle) &&
                 handleIsValid(b.previousSubpixel.handle);
  // The previous reservoir is read in a branch of its own: `history ?
  // textureLoad(...) : 1` can be compiled into an unconditional load, and
  // lavapipe then reads the descriptor of an empty slot on the first frame.
  uint count = 1u;
  if (history) count = min(textureLoadUint(b.previousReservoirs, t, 0).x + 1u, kMaxHistory);
  bool takeCurrent = !history || random01(p, b.seed) * float(count) < 1.0;

  vec4 hit = textureLoad(b.hitDistance, t, 0);
  vec3 direction = unpackDirection(textureLoadUint(b.directions, t, 0).x);
  vec3 normal = octDecode(textureLoad(b.shadingNormals, ivec2(min(p * extentOf(b.fullExtent) / extentOf(b.traceExtent), extentOf(b.fullExtent) - 1u)), 0).xy);
  storeUint(b.reservoirs, t, uvec4(count));
  if (takeCurrent) {
    textureStore(b.samples, t, vec4(textureLoad(b.incomingRadiance, t, 0).rgb, 0.0));
    textureStore(b.hitTCosTheta, t, vec4(max(hit.w, 0.0), abs(dot(direction, normal)), 0.0, 0.0));
    storeUint(b.hitDirection, t, uvec4(textureLoadUint(b.directions, t, 0).x, floatBitsToUint(1.0), 0u, 0u));
    storeUint(b.meshPart, t, uvec4(textureLoadUint(b.hitVbuffer, t, 0).x & 0xFFFFu));
    textureStore(b.hitNormal, t, vec4(textureLoad(b.hitNormals, t, 0).xy, 0.0, 0.0));
    textureStore(b.subpixel, t, vec4(0.5, 0.5, 0.0, 0.0));
  } else {
    textureStore(b.samples, t, vec4(textureLoad(b.previousSamples, t, 0).rgb, 0.0));
    textureStore(b.hitTCosTheta, t, textureLoad(b.previousHitTCosTheta, t, 0));
    storeUint(b.hitDirection, t, textureLoadUint(b.previousHitDirection, t, 0));
    storeUint(b.meshPart, t, textureLoadUint(b.previousMeshPart, t, 0));
    textureStore(b.hitNormal, t, textureLoad(b.previousHitNormal, t, 0));
    textureStore(b.subpixel, t, textureLoad(b.previousSubpixel, t, 0));
  }
}
