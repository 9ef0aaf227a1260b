#version 460
// "fallback-upscaler": resamples the input into the output with bilinear
// filtering, texel centres aligned and edges clamped. One thread per output
// pixel, 8 x 8 per group. Filtering is done by hand from four texel fetches so
// the result does not depend on the sampler state the device happens to offer.
#include "bindless.glsl"

struct Bindings {
  uint outputWidth;
  uint outputHeight;
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= bindings.outputWidth || pixel.y >= bindings.outputHeight) return;

  const ivec2 sourceSize = textureSize(bindings.source, 0);
  const vec2 scale = vec2(sourceSize) / vec2(bindings.outputWidth, bindings.outputHeight);
  const vec2 position = (vec2(pixel) + 0.5) * scale - 0.5;
  const vec2 base = floor(position);
  const vec2 weight = position - base;
  const ivec2 maxTexel = sourceSize - 1;
  const ivec2 t0 = clamp(ivec2(base), ivec2(0), maxTexel);
  const ivec2 t1 = clamp(ivec2(base) + 1, ivec2(0), maxTexel);

  const vec4 top = mix(textureLoad(bindings.source, ivec2(t0.x, t0.y), 0),
                       textureLoad(bindings.source, ivec2(t1.x, t0.y), 0), weight.x);
  const vec4 bottom = mix(textureLoad(bindings.source, ivec2(t0.x, t1.y), 0),
                          textureLoad(bindings.source, ivec2(t1.x, t1.y), 0), weight.x);
  textureStore(bindings.destination, ivec2(pixel), mix(top, bottom, weight.y));
}
