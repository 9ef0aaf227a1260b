#version 460
// Turns each trace pixel's ray result into its candidate: the irradiance
// estimate pi L of the cosine-weighted sample (x, y, z as float bits, w 1 for
// a surface), the radiance brought back (with the sunlight the hit reflects,
// from the NEE results), its sample (the ray's direction and hit distance, as
// "Candidate hit normals") and the validity the reuse passes read.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint traceWidth, traceHeight, frameIndex, validation, width, height, scaleFactor;
  Texture depth;
  Texture previousDepth;
  Texture reprojection;
  RwTexture candidateOutput;
  RwTexture candidateRadiance;
  RwTexture candidateHitNormals;
  uint previousReservoirsA;
  uint previousReservoirsB;
  Texture previousTemporalOutput;
  RwTexture restirValidity;
  RawBuffer rays;
  RawBuffer neeResults;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  uint i = t.y * b.traceWidth + t.x;
  vec3 radiance = vec3(loadFloat(b.rays, i * 4u), loadFloat(b.rays, i * 4u + 1u), loadFloat(b.rays, i * 4u + 2u));
  // The sun's light the hit reflects, where its shadow ray saw the sun.
  radiance += unpackRgb9e5(rawLoad(b.neeResults, i * 4u));
  uint ray = rawLoad(b.rays, i * 16u + 12u);
  bool surface = sampleHasRay(ray);
  vec3 irradiance = surface ? kPi * radiance : vec3(0.0);
  storeUint(b.candidateOutput, ivec2(t), uvec4(floatBitsToUint(irradiance), surface ? 1u : 0u));
  storeUint(b.candidateRadiance, ivec2(t), uvec4(packRgb9e5(radiance), 0u, 0u, 0u));
  storeUint(b.candidateHitNormals, ivec2(t), uvec4(ray, 0u, 0u, 0u));
  textureStore(b.restirValidity, ivec2(t), vec4(surface ? 1.0 : 0.0));
}
