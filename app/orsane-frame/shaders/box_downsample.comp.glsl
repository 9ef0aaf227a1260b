#version 460
// "box_downsample": each output pixel is the mean of the factor x factor block
// of source pixels under it. One thread per output pixel, 8 x 8 per group.
#include "bindless.glsl"

struct Bindings {
  uint outputWidth;
  uint outputHeight;
  uint factor;  // at least 1
  uint unused;  // keeps the texture handles on a 16-byte boundary
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= bindings.outputWidth || pixel.y >= bindings.outputHeight) return;

  const uint factor = bindings.factor;
  const ivec2 base = ivec2(pixel * factor);
  vec4 sum = vec4(0.0);
  for (uint y = 0u; y < factor; ++y) {
    for (uint x = 0u; x < factor; ++x) {
      sum += textureLoad(bindings.source, base + ivec2(x, y), 0);
    }
  }
  textureStore(bindings.destination, ivec2(pixel), sum / float(factor * factor));
}
