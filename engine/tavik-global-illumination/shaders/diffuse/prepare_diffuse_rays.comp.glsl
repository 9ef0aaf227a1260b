#version 460
// One cosine-weighted diffuse ray per trace pixel, from the surface of the
// full-extent pixel the trace pixel stands for. An entry holds the ray's
// origin and its octahedral direction; a pixel that sees no surface gets none.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint traceWidth, traceHeight, frameIndex, validation;
  mat4 previousClipToWorld, clipToWorld;
  uint width, height, scaleFactor, zero;
  Texture depth;
  Texture previousDepth;
  Texture geometricNormals;
  RawBuffer sobol, scrambling, ranking;
  Texture reprojection;
  Texture previousTemporalOutput;
  RwRawBuffer rays;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  uint i = t.y * b.traceWidth + t.x;
  uvec2 extent = uvec2(b.width, b.height);
  uvec2 pixel = min(t * b.scaleFactor, extent - 1u);
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  vec3 origin = vec3(0.0);
  uint direction = kNoRay;
  if (depth > 0.0) {
    vec3 n = octDecode(textureLoad(b.geometricNormals, ivec2(pixel), 0).xy);
    vec3 position = worldPosition(b.clipToWorld, pixel, extent, depth);
    origin = position + n * kRayOffset;
    direction = packSnorm2x16(octEncode(cosineDirection(n, random2(i, b.frameIndex))));
  }
  storeFloat(b.rays, i * 4u + 0u, origin.x);
  storeFloat(b.rays, i * 4u + 1u, origin.y);
  storeFloat(b.rays, i * 4u + 2u, origin.z);
  rawStore(b.rays, i * 16u + 12u, direction);
}
