#version 460
// 2-D upsampling of NCHW tensors by a whole factor: one thread per output
// pixel, looping over images and channels (the image count is the output
// buffer's length over one image). Mode 0 nearest, 1 bilinear at pixel centres.
#include "nn.glsl"

struct Bindings {
  uint outWidth;
  uint outHeight;
  uint channels;
  uint scale;
  uint mode;
  RawBuffer inputs;
  RwRawBuffer outputs;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
void main() {
  Bindings bindings = loadBindings();
  const uint ow = bindings.outWidth, oh = bindings.outHeight, channels = bindings.channels;
  const uint pixel = gl_GlobalInvocationID.x;
  if (pixel >= ow * oh || bindings.scale == 0u) return;
  const uint x = pixel % ow, y = pixel / ow;
  const uint iw = max(ow / bindings.scale, 1u), ih = max(oh / bindings.scale, 1u);
  const uint images =
      uint(tavik_rwHalfBuffers[nonuniformEXT(handleIndex(bindings.outputs.handle))].values.length()) /
      max(ow * oh * channels, 1u);
  const float s = float(bindings.scale);
  for (uint plane = 0u; plane < images * channels; ++plane) {
    const uint base = plane * iw * ih;
    float value;
    if (bindings.mode == 0u) {
      value = loadHalf(bindings.inputs, base + min(y / bindings.scale, ih - 1u) * iw + min(x / bindings.scale, iw - 1u));
    } else {
      const vec2 source = clamp((vec2(x, y) + 0.5) / s - 0.5, vec2(0.0), vec2(iw - 1u, ih - 1u));
      const uvec2 low = uvec2(floor(source));
      const uvec2 high = min(low + 1u, uvec2(iw - 1u, ih - 1u));
      const vec2 t = source - vec2(low);
      const float top = mix(loadHalf(bindings.inputs, base + low.y * iw + low.x),
                            loadHalf(bindings.inputs, base + low.y * iw + high.x), t.x);
      const float bottom = mix(loadHalf(bindings.inputs, base + high.y * iw + low.x),
                               loadHalf(bindings.inputs, base + high.y * iw + high.x), t.x);
      value = mix(top, bottom, t.y);
    }
    storeHalf(bindings.outputs, plane * ow * oh + pixel, value);
  }
}
