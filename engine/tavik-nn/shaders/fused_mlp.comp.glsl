#version 460
// The whole perceptron for one batch element per thread: HIDDEN (16, 32 or 64)
// is the hidden width, MODE_INFERENCE / MODE_TRAINING / MODE_BACKWARD the
// direction. Weights are row-major halves (row o holds output o's weights);
// training keeps each layer's pre-activations in row order ("linear"
// intermediates) and its activations and the input feature-major
// ("transposed"), which is what the weight-gradient kernel reads; backward
// writes each pre-activation's gradient feature-major too.
#include "nn.glsl"
#include "unary.glsl"

#define MAX_LAYERS 8

struct Bindings {
  RawBuffer constants;  // batch, in, out, hidden layers, hidden, activation, out activation, padded out
  RawBuffer activationParams;
  RawBuffer outActivationParams;
  RawBuffer inputs;
  RawBuffer weights[MAX_LAYERS];
  RawBuffer biases[MAX_LAYERS];  // always empty
#if defined(MODE_INFERENCE)
  RwRawBuffer outputs;
  RawBuffer unusedLinear[MAX_LAYERS];
  RawBuffer unusedInput;
#elif defined(MODE_TRAINING)
  RwRawBuffer outputs;
  RwRawBuffer linear[MAX_LAYERS];
  RwRawBuffer transposed[MAX_LAYERS];
  RwRawBuffer inputTransposed;
#else
  RawBuffer outputs;
  RawBuffer linear[MAX_LAYERS];
  RawBuffer outputGradient;
  RwRawBuffer inputGradient;
  RwRawBuffer linearGradient[MAX_LAYERS];
#endif
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  const uint batch = rawLoad(bindings.constants, 0u);
  const uint inFeatures = rawLoad(bindings.constants, 4u);
  const uint outFeatures = rawLoad(bindings.constants, 8u);
  const uint layers = rawLoad(bindings.constants, 12u) + 2u;
  const uint act = rawLoad(bindings.constants, 20u);
  const uint outAct = rawLoad(bindings.constants, 24u);
  const uint paddedOut = rawLoad(bindings.constants, 28u);
  const uvec4 actParams = loadUnaryParams(bindings.activationParams);
  const uvec4 outActParams = loadUnaryParams(bindings.outActivationParams);
  const uint b = gl_GlobalInvocationID.x;
  if (b >= batch) return;

#if defined(MODE_INFERENCE) || defined(MODE_TRAINING)
  float a[HIDDEN];
  float next[HIDDEN];
  for (uint o = 0u; o < HIDDEN; ++o) {
    float z = 0.0;
    for (uint i = 0u; i < inFeatures; ++i) {
      z += loadHalf(bindings.inputs, b * inFeatures + i) * loadHalf(bindings.weights[0], o * inFeatures + i);
    }
    a[o] = z;
  }
#if defined(MODE_TRAINING)
  for (uint i = 0u; i < inFeatures; ++i) {
    storeHalf(bindings.inputTransposed, i * batch + b, loadHalf(bindings.inputs, b * inFeatures + i));
  }
#endif
  // a holds layer j's pre-activations on entry to iteration j.
  for (uint j = 0u; j + 1u < layers; ++j) {
    for (uint o = 0u; o < HIDDEN; ++o) {
#if defined(MODE_TRAINING)
      storeHalf(bindings.linear[j], b * HIDDEN + o, a[o]);
#endif
      a[o] = unaryForward(act, actParams, a[o]);
#if defined(MODE_TRAINING)
      storeHalf(bindings.transposed[j], o * batch + b, a[o]);
#endif
    }
    const uint width = j + 2u < layers ? HIDDEN : outFeatures;
    for (uint o = 0u; o < width; ++o) {
      float z = 0.0;
      for (uint i = 0u; i < HIDDEN; ++i) z += a[i] * loadHalf(bindings.weights[j + 1u], o * HIDDEN + i);
      next[o] = z;
    }
    for (uint o = 0u; o < width; ++o) a[o] = next[o];
  }
  const uint last = layers - 1u;
  for (uint c = 0u; c < paddedOut; ++c) {
    float y = 0.0;
    if (c < outFeatures) {
#if defined(MODE_TRAINING)
      storeHalf(bindings.linear[last], b * outFeatures + c, a[c]);
#endif
      y = unaryForward(outAct, outActParams, a[c]);
#if defined(MODE_TRAINING)
      storeHalf(bindings.transposed[last], c * batch + b, y);
#endif
    }
    storeHalf(bindings.outputs, b * paddedOut + c, y);
  }
#else
  // g holds the gradient of layer j's pre-activations on entry to iteration j.
  float g[HIDDEN];
  float previous[HIDDEN];
  const uint last = layers - 1u;
  for (uint c = 0u; c < outFeatures; ++c) {
    const float z = loadHalf(bindings.linear[last], b * outFeatures + c);
    g[c] = loadHalf(bindings.outputGradient, b * paddedOut + c) * unaryDerivative(outAct, outActParams, z);
    storeHalf(bindings.linearGradient[last], c * batch + b, g[c]);
  }
  for (uint j = last; j >= 1u; --j) {
    const uint width = j == last ? outFeatures : HIDDEN;
    for (uint i = 0u; i < HIDDEN; ++i) {
      float da = 0.0;
      for (uint o = 0u; o < width; ++o) da += loadHalf(bindings.weights[j], o * HIDDEN + i) * g[o];
      const float z = loadHalf(bindings.linear[j - 1u], b * HIDDEN + i);
      previous[i] = da * unaryDerivative(act, actParams, z);
      storeHalf(bindings.linearGradient[j - 1u], i * batch + b, previous[i]);
    }
    for (uint i = 0u; i < HIDDEN; ++i) g[i] = previous[i];
  }
  if (handleIsValid(bindings.inputGradient.handle)) {
    for (uint i = 0u; i < inFeatures; ++i) {
      float dx = 0.0;
      for (uint o = 0u; o < HIDDEN; ++o) dx += loadHalf(bindings.weights[0], o * inFeatures + i) * g[o];
      storeHalf(bindings.inputGradient, b * inFeatures + i, loadHalf(bindings.inputGradient, b * inFeatures + i) + dx);
    }
  }
#endif
}
