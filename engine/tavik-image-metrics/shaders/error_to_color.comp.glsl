#version 460
// False colour of an error image through a 256-entry colour map; with the
// flag set the image is a similarity (SSIM) and 1 − value is coloured.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  uint flag;
  RawBuffer colorMap;  // 256 × RGB floats
  Texture error;
  RwTexture colored;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(b.width) || p.y >= int(b.height)) return;
  float v = textureLoad(b.error, p, 0).x;
  if (b.flag != 0u) v = 1.0 - v;
  v = isnan(v) ? 0.0 : clamp(v, 0.0, 1.0);
  uint index = uint(floor(v * 255.0));
  vec3 rgb = uintBitsToFloat(uvec3(rawLoad(b.colorMap, index * 12u), rawLoad(b.colorMap, index * 12u + 4u),
                                   rawLoad(b.colorMap, index * 12u + 8u)));
  textureStore(b.colored, p, vec4(rgb, 1.0));
}
