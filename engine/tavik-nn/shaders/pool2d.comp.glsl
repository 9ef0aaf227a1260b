#version 460
// Max or average pooling of NCHW images: one thread per output pixel and
// batch entry, looping over the channels. Window pixels outside the input
// (through the padding) take no part; an average divides by those inside.
#include "nn.glsl"

struct Bindings {
  // output width, height, channels, kernel size, stride, padding, op (0 max,
  // 1 average), input width, input height, batch
  RawBuffer constants;
  RawBuffer inputs;
  RwRawBuffer outputs;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec4 outSize = rawLoad4(bindings.constants, 0u);
  const uint outWidth = outSize.x, outHeight = outSize.y, channels = outSize.z, kernelSize = outSize.w;
  const uvec4 window = rawLoad4(bindings.constants, 16u);
  const uint stride = window.x, padding = window.y, op = window.z, inWidth = window.w;
  const uint inHeight = rawLoad(bindings.constants, 32u), batch = rawLoad(bindings.constants, 36u);
  const uint index = elementWiseGroup() * 128u + gl_LocalInvocationID.x;
  if (index >= batch * outHeight * outWidth) return;
  const uint n = index / (outHeight * outWidth), pixel = index % (outHeight * outWidth);
  const uint oy = pixel / outWidth, ox = pixel % outWidth;
  for (uint c = 0u; c < channels; ++c) {
    float result = 0.0f;
    uint count = 0u;
    for (uint ky = 0u; ky < kernelSize; ++ky) {
      const int iy = int(oy * stride + ky) - int(padding);
      if (iy < 0 || iy >= int(inHeight)) continue;
      for (uint kx = 0u; kx < kernelSize; ++kx) {
        const int ix = int(ox * stride + kx) - int(padding);
        if (ix < 0 || ix >= int(inWidth)) continue;
        const float value = loadHalf(bindings.inputs, ((n * channels + c) * inHeight + uint(iy)) * inWidth + uint(ix));
        result = op == 0u ? (count == 0u ? value : max(result, value)) : result + value;
        ++count;
      }
    }
    if (op != 0u && count > 0u) result /= float(count);
    storeHalf(bindings.outputs, ((n * channels + c) * outHeight + oy) * outWidth + ox, result);
  }
}
