#version 460
// Space-to-depth (SPACE_TO_DEPTH) and depth-to-space rearrangements of NCHW
// tensors: one thread per output pixel (x, y) of image n, looping over the
// output channels. Mode 0 (DCR): deep channel (by·bs + bx)·C + c; mode 1 (CRD):
// c·bs² + by·bs + bx, where C is the shallow tensor's channel count.
#include "nn.glsl"

struct Bindings {
  uint blockSize;
  uint mode;
  TensorShape inputShape;
  RawBuffer inputs;
  RawBuffer inputGradient;
  TensorShape outputShape;
  RwRawBuffer outputs;
  RwRawBuffer outputGradient;
};
TAVIK_DECLARE_BINDINGS()

uint deepChannel(uint c, uint by, uint bx, uint shallowChannels, uint bs, uint mode) {
  return mode == 0u ? (by * bs + bx) * shallowChannels + c : c * bs * bs + by * bs + bx;
}

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  const TensorShape i = bindings.inputShape;
  const TensorShape o = bindings.outputShape;
  const uint x = gl_GlobalInvocationID.x, y = gl_WorkGroupID.y, n = gl_WorkGroupID.z;
  if (x >= o.w) return;
  const uint bs = bindings.blockSize;
  for (uint c = 0u; c < o.c; ++c) {
#ifdef SPACE_TO_DEPTH
    // Output channel c of the deep tensor: which shallow channel and block pixel it holds.
    const uint shallow = i.c;
    const uint sc = bindings.mode == 0u ? c % shallow : c / (bs * bs);
    const uint cell = bindings.mode == 0u ? c / shallow : c % (bs * bs);
    const uint sy = y * bs + cell / bs, sx = x * bs + cell % bs;
    const float value = loadHalf(bindings.inputs, ((n * i.c + sc) * i.h + sy) * i.w + sx);
#else
    const uint deep = deepChannel(c, y % bs, x % bs, o.c, bs, bindings.mode);
    const float value = loadHalf(bindings.inputs, ((n * i.c + deep) * i.h + y / bs) * i.w + x / bs);
#endif
    storeHalf(bindings.outputs, ((n * o.c + c) * o.h + y) * o.w + x, value);
  }
}
