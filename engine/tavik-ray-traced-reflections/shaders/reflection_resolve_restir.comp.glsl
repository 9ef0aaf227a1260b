#version 460
// The full-resolution reflection from the reservoirs' kept samples: each full
// pixel takes the sample pixel it lies in. The average ray length blends the
// kept hit distance into last frame's by the push-constant weight.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  CameraWords camera;
  uint cameraBlock[9];
  Extent2 fullExtent;
  Extent2 sampleExtent;
  Extent2 traceExtent;
  uint resolveCount;
  uint seed;
  uint frameValue;
  uint mesh[8];
  uint scene[1];
  uint world[REFLECTION_WORLD_SLOTS];
  uint blueNoise[3];
  Texture inputA;
  Texture texCoords;
  Texture velocity;
  Texture reservoirs;
  Texture samples;
  Texture depth;
  Texture shadingNormals;
  Texture roughness;
  Texture hitTCosTheta;
  Texture hitDirection;
  Texture reprojection;
  Texture previousRayLength;
  RwTexture rayLength;
  RwTexture resolve;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 q = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(q, extentOf(b.fullExtent)))) return;
  ivec2 s = ivec2(min(q * extentOf(b.sampleExtent) / extentOf(b.fullExtent), extentOf(b.sampleExtent) - 1u));
  ivec2 t = ivec2(min(q * extentOf(b.traceExtent) / extentOf(b.fullExtent), extentOf(b.traceExtent) - 1u));
  textureStore(b.resolve, ivec2(q), vec4(textureLoad(b.samples, s, 0).rgb, 0.0));
  float length = textureLoad(b.hitTCosTheta, t, 0).x;
  float weight = clamp(uintBitsToFloat(userData0), 0.0, 1.0);
  if (handleIsValid(b.previousRayLength.handle)) {
    length = mix(length, textureLoad(b.previousRayLength, ivec2(q), 0).x, weight);
  }
  textureStore(b.rayLength, ivec2(q), vec4(length));
}
