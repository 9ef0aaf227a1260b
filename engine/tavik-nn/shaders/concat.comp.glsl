#version 460
// Concatenation of the leading channels of two tensors, row by row, and its
// two gradients: FORWARD writes the output, BACKWARD_LHS / BACKWARD_RHS write
// one input's gradient (zero for the channels the output did not take).
#include "nn.glsl"

struct Bindings {
  uint lhsFeatures;
  uint rhsFeatures;
  uint batch;
  uint outputLayout;
  TensorShape lhsShape;
#ifdef BACKWARD_LHS
  RwRawBuffer lhs;
  RwRawBuffer lhsGradient;
#else
  RawBuffer lhs;
  RawBuffer lhsGradient;
#endif
  TensorShape rhsShape;
#ifdef BACKWARD_RHS
  RwRawBuffer rhs;
  RwRawBuffer rhsGradient;
#else
  RawBuffer rhs;
  RawBuffer rhsGradient;
#endif
  TensorShape outputShape;
#ifdef FORWARD
  RwRawBuffer outputs;
  RwRawBuffer outputGradient;
#else
  RawBuffer outputs;
  RawBuffer outputGradient;
#endif
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const uint outFeatures = bindings.lhsFeatures + bindings.rhsFeatures;
  for (uint k = 0u; k < 4u; ++k) {
    const uint index = elementWiseGroup() * 1024u + k * 256u + gl_LocalInvocationID.x;
#if defined(FORWARD)
    if (index >= bindings.batch * outFeatures) return;
    const uint row = index / outFeatures, channel = index % outFeatures;
    const float value = channel < bindings.lhsFeatures
                            ? loadHalf(bindings.lhs, row * bindings.lhsShape.c + channel)
                            : loadHalf(bindings.rhs, row * bindings.rhsShape.c + channel - bindings.lhsFeatures);
    storeHalf(bindings.outputs, index, value);
#elif defined(BACKWARD_LHS)
    const uint width = bindings.lhsShape.c;
    if (index >= bindings.batch * width) return;
    const uint row = index / width, channel = index % width;
    const float gradient =
        channel < bindings.lhsFeatures ? loadHalf(bindings.outputGradient, row * outFeatures + channel) : 0.0;
    storeHalf(bindings.lhsGradient, index, loadHalf(bindings.lhsGradient, index) + gradient);
#else
    const uint width = bindings.rhsShape.c;
    if (index >= bindings.batch * width) return;
    const uint row = index / width, channel = index % width;
    const float gradient = channel < bindings.rhsFeatures
                               ? loadHalf(bindings.outputGradient, row * outFeatures + bindings.lhsFeatures + channel)
                               : 0.0;
    storeHalf(bindings.rhsGradient, index, loadHalf(bindings.rhsGradient, index) + gradient);
#endif
  }
}
