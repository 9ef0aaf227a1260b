#version 460
// Starts this frame's reservoirs from the candidates: one sample each.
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

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  uvec4 candidate = loadUint(b.candidateOutput, ivec2(t));
  vec3 irradiance = uintBitsToFloat(candidate.xyz);
  float count = float(candidate.w);
  uvec2 reservoir = packReservoir(irradiance, count);
  storeUint(b.reservoirsA, ivec2(t), uvec4(reservoir, 0u, 0u));
  storeUint(b.temporalOutput, ivec2(t), uvec4(reservoir, 0u, 0u));
  storeUint(b.reservoirsB, ivec2(t), uvec4(candidate.w, 0u, 0u, 0u));
  storeUint(b.hitNormals, ivec2(t), loadUint(b.candidateHitNormals, ivec2(t)));
  textureStore(b.outputIrradianceTrace, ivec2(t), vec4(count, 0.0, 0.0, 0.0));
}
