#version 460
// Lays the debug spheres over the frame: where a sphere was drawn (alpha 1)
// its colour replaces the frame's, elsewhere the frame stays.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  Texture debugColor;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), uvec2(b.width, b.height)))) return;
  vec4 probe = textureLoad(b.debugColor, pixel, 0);
  if (probe.a <= 0.0) return;
  vec4 frame = textureLoad(b.target, pixel);
  textureStore(b.target, pixel, vec4(mix(frame.rgb, probe.rgb, clamp(probe.a, 0.0, 1.0)), frame.a));
}
