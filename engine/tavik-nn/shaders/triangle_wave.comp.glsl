#version 460
// The triangle-wave encoding: output feature f of a row is tri(2^k · x_j) for
// input channel j = f mod c and level k = f div c, tri(t) = 4·|t − floor(t + 1/2)| − 1.
// The forward pass is given no input shape: the input's channel count is its
// bound buffer's length over the row count. BACKWARD sums each input
// channel's levels into its gradient.
#include "nn.glsl"

struct Bindings {
  uint outputFeatures;
  uint count;
#ifdef BACKWARD
  TensorShape outputShape;
  RawBuffer outputs;
  RawBuffer outputGradient;
  TensorShape inputShape;
  RwRawBuffer inputs;
  RwRawBuffer inputGradient;
#else
  RawBuffer inputs;
  RwRawBuffer outputs;
#endif
};
TAVIK_DECLARE_BINDINGS()

// floor(t + 1/2), not round(): GLSL leaves round()'s ties open, and halves
// times powers of two land on them often.
float offset(float t) { return t - floor(t + 0.5); }
float triangle(float t) { return 4.0 * abs(offset(t)) - 1.0; }
// d triangle / dt; at a kink the slope of the rising side.
float triangleSlope(float t) { return offset(t) >= 0.0 ? 4.0 : -4.0; }

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const uint index = gl_GlobalInvocationID.x;
  const uint features = bindings.outputFeatures;
  const uint rows = bindings.count / features;
#ifdef BACKWARD
  // One thread per input element: its gradient sums the levels that read it.
  const uint inFeatures = bindings.inputShape.c;
  if (index >= rows * inFeatures) return;
  const uint row = index / inFeatures, channel = index % inFeatures;
  const float x = loadHalf(bindings.inputs, index);
  float gradient = 0.0;
  for (uint f = channel; f < features; f += inFeatures) {
    const float scale = exp2(float(f / inFeatures));
    gradient += loadHalf(bindings.outputGradient, row * features + f) * scale * triangleSlope(scale * x);
  }
  storeHalf(bindings.inputGradient, index, loadHalf(bindings.inputGradient, index) + gradient);
#else
  if (index >= bindings.count) return;
  const uint inFeatures =
      uint(tavik_halfBuffers[nonuniformEXT(handleIndex(bindings.inputs.handle))].values.length()) / rows;
  const uint row = index / features, f = index % features;
  const float x = loadHalf(bindings.inputs, row * inFeatures + f % inFeatures);
  storeHalf(bindings.outputs, index, triangle(exp2(float(f / inFeatures)) * x));
#endif
}
