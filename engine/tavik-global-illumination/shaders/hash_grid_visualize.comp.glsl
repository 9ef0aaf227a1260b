#version 460
// What the hash-grid radiance cache holds for the surface seen through each
// pixel: the mean radiance of the slot of the surface's cell, alpha 1; a cell
// without a slot or without samples shows 0 with alpha 0, and so do pixels of
// the sky.
#include "bindless.glsl"
#include "radiance_cache.glsl"

struct ViewConstants {
  uint width;
  uint height;
  uint zero[2];
  float clipToWorld[16];  // column-major
  float cameraPosition[3];
  uint zeroAfter;
};

struct Bindings {
  ViewConstants k;
  RadianceCacheBindings cache;
  Texture depth;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.k.width || pixel.y >= b.k.height) return;
  vec4 color = vec4(0.0);
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  if (depth > 0.0) {
    mat4 clipToWorld;
    for (uint c = 0u; c < 4u; ++c) {
      for (uint r = 0u; r < 4u; ++r) clipToWorld[c][r] = b.k.clipToWorld[c * 4u + r];
    }
    vec2 uv = (vec2(pixel) + 0.5) / vec2(b.k.width, b.k.height);
    vec4 p = clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    uint entry = rcFindEntry(b.cache, p.xyz / p.w);
    if (entry != kRcNoEntry && rawLoad(b.cache.radiance, entry * 16u + 12u) != 0u) {
      color = vec4(rcRadiance(b.cache, p.xyz / p.w), 1.0);
    }
  }
  textureStore(b.target, ivec2(pixel), color);
}
