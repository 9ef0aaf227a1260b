#version 460
// Copies the range of one axis into the output: one thread per output
// element. The range start arrives in pairs of channels on the channel axis
// (1 for NCHW, 3 for NHWC), in elements on the others; every element of the
// range is copied (the step is not applied).
#include "nn.glsl"

struct Bindings {
  uint axis;
  uint start;
  uint end;
  uint step;
  TensorShape inputShape;
  RawBuffer inputs;
  RawBuffer inputGradient;
  TensorShape outputShape;
  RwRawBuffer outputs;
  RwRawBuffer outputGradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const TensorShape i = bindings.inputShape;
  const TensorShape o = bindings.outputShape;
  const uint index = elementWiseGroup() * 256u + gl_LocalInvocationID.x;
  if (index >= o.n * o.h * o.w * o.c) return;
  const bool nchw = o.memoryLayout == 1u;
  // Coordinates in layout order: a0 outermost, a3 innermost.
  uint extents[4] = nchw ? uint[4](o.n, o.c, o.h, o.w) : uint[4](o.n, o.h, o.w, o.c);
  uint inExtents[4] = nchw ? uint[4](i.n, i.c, i.h, i.w) : uint[4](i.n, i.h, i.w, i.c);
  uint coordinate[4];
  uint rest = index;
  for (int a = 3; a >= 0; --a) {
    coordinate[a] = rest % extents[a];
    rest /= extents[a];
  }
  const uint axis = min(bindings.axis, 3u);
  const bool channelAxis = nchw ? axis == 1u : axis == 3u;
  coordinate[axis] += channelAxis ? bindings.start * 2u : bindings.start;
  uint source = 0u;
  for (uint a = 0u; a < 4u; ++a) source = source * inExtents[a] + coordinate[a];
  storeHalf(bindings.outputs, index, loadHalf(bindings.inputs, source));
}
