#version 460
// 3×3 convolution of NCHW images with zero padding (the size is kept), bias
// and a fused activation: one thread per pixel and pair of output channels,
// looping over the batch. Weights are laid out [out][ky][kx][in].
#include "nn.glsl"
#include "unary.glsl"

struct Bindings {
  RawBuffer sizes;  // width, height, input channels, activation, output channels, batch
  RawBuffer activation;
  RawBuffer inputs;
  RawBuffer weights;
  RawBuffer bias;
  RwRawBuffer outputs;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec4 first = rawLoad4(bindings.sizes, 0u);
  const uint width = first.x, height = first.y, inChannels = first.z, op = first.w;
  const uint outChannels = rawLoad(bindings.sizes, 16u), batch = rawLoad(bindings.sizes, 20u);
  const uvec4 params = loadUnaryParams(bindings.activation);
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  for (uint n = 0u; n < batch; ++n) {
    for (uint o = gl_GlobalInvocationID.z * 2u; o < min(gl_GlobalInvocationID.z * 2u + 2u, outChannels); ++o) {
      float sum = loadHalf(bindings.bias, o);
      for (uint ky = 0u; ky < 3u; ++ky) {
        const int sy = int(y + ky) - 1;
        if (sy < 0 || sy >= int(height)) continue;
        for (uint kx = 0u; kx < 3u; ++kx) {
          const int sx = int(x + kx) - 1;
          if (sx < 0 || sx >= int(width)) continue;
          const uint weightRow = ((o * 3u + ky) * 3u + kx) * inChannels;
          for (uint i = 0u; i < inChannels; ++i) {
            const uint pixel = ((n * inChannels + i) * height + uint(sy)) * width + uint(sx);
            sum += loadHalf(bindings.weights, weightRow + i) * loadHalf(bindings.inputs, pixel);
          }
        }
      }
      storeHalf(bindings.outputs, ((n * outChannels + o) * height + y) * width + x, unaryForward(op, params, sum));
    }
  }
}
