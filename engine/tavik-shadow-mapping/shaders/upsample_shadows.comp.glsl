#version 460
// The half-resolution term back at the depth's resolution: of the 3 × 3 low
// texels around a pixel, those whose depth texel (the one the resolve read)
// lies within a relative tolerance of the pixel's depth, weighted by distance;
// the nearest low texel when none does.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  uint scale;
  float tolerance;
  Texture low;
  Texture depth;
  RwTexture result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 full = ivec2(b.width, b.height);
  if (pixel.x >= full.x || pixel.y >= full.y) return;
  ivec2 lowSize = (full + int(b.scale) - 1) / int(b.scale);
  ivec2 centre = pixel / int(b.scale);
  float depth = textureLoad(b.depth, pixel, 0).r;
  float sum = 0.0;
  float weights = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 at = clamp(centre + ivec2(x, y), ivec2(0), lowSize - 1);
      float guide = textureLoad(b.depth, min(at * int(b.scale), full - 1), 0).r;
      if (abs(guide - depth) > b.tolerance * max(depth, 1e-6)) continue;
      vec2 offset = (vec2(at) + 0.5) * float(b.scale) - (vec2(pixel) + 0.5);
      float weight = 1.0 / (1.0 + dot(offset, offset));
      sum += weight * textureLoad(b.low, at, 0).r;
      weights += weight;
    }
  }
  float term = weights > 0.0 ? sum / weights : textureLoad(b.low, clamp(centre, ivec2(0), lowSize - 1), 0).r;
  textureStore(b.result, pixel, vec4(term));
}
