#version 460
// sRGB-encoded input to FLIP's YyCxCz opponent space.
#include "bindless.glsl"
#include "flip_common.glsl"

struct Bindings {
  uint width;
  uint height;
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= b.width || p.y >= b.height) return;
  vec3 srgb = clamp(textureLoad(b.source, ivec2(p), 0).rgb, 0.0, 1.0);
  textureStore(b.destination, ivec2(p), vec4(xyzToYyCxCz(kLinearRgbToXyz * srgbToLinear(srgb)), 0.0));
}
