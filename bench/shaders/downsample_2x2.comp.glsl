#version 460
// The plain way to fill a mip chain: one dispatch per level, each thread
// averaging the 2×2 texels of the level above (clamped at an edge of extent 1).
#include "bindless.glsl"

struct Bindings {
  RwTexture source;
  RwTexture destination;
  uint sourceWidth;
  uint sourceHeight;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uvec2 extent = uvec2(max(b.sourceWidth / 2u, 1u), max(b.sourceHeight / 2u, 1u));
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, extent))) return;
  ivec2 last = ivec2(b.sourceWidth, b.sourceHeight) - 1;
  ivec2 s = ivec2(p) * 2;
  vec4 sum = (textureLoad(b.source, min(s, last)) + textureLoad(b.source, min(s + ivec2(1, 0), last))) +
             (textureLoad(b.source, min(s + ivec2(0, 1), last)) + textureLoad(b.source, min(s + ivec2(1, 1), last)));
  textureStore(b.destination, ivec2(p), sum * 0.25);
}
