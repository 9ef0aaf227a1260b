#version 460
// The frame image with the outline over it: pixels outside the selection
// whose nearest selected pixel lies at most `width` away take the outline
// colour (0xRRGGBB, opaque). The nearest seed is looked up once more among
// the eight direct neighbours, the jump step of 1 the passes leave out.
#include "bindless.glsl"
#include "outline_common.glsl"

struct Bindings {
  uint colour;
  uint width;
  uint targetWidth;
  uint targetHeight;
  Texture field;
  Texture target;
  RwTexture result;
  Texture mask;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(b.targetWidth, b.targetHeight);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size))) return;
  vec4 colour = textureLoad(b.target, pixel, 0);
  if (textureLoad(b.mask, pixel, 0).r <= 0.0) {
    uint nearest = 0xFFFFFFFFu;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const ivec2 neighbour = pixel + ivec2(dx, dy);
        if (any(lessThan(neighbour, ivec2(0))) || any(greaterThanEqual(uvec2(neighbour), size))) continue;
        const vec2 seed = textureLoad(b.field, neighbour, 0).rg;
        if (hasSeed(seed)) nearest = min(nearest, distanceSquared(pixel, pixelOfSeed(seed, size)));
      }
    }
    // In 64-bit-free arithmetic: a width beyond 65535 covers every distance on a texture.
    const bool inRing = b.width >= 65535u || nearest <= b.width * b.width;
    if (nearest != 0xFFFFFFFFu && inRing) {
      colour = vec4(float((b.colour >> 16) & 0xFFu), float((b.colour >> 8) & 0xFFu), float(b.colour & 0xFFu), 255.0) /
               255.0;
    }
  }
  textureStore(b.result, pixel, colour);
}
