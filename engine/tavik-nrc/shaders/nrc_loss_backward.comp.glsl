#version 460
// The gradient of the training loss with respect to each predicted element,
// scaled by the explicit scale (push constant) or by the upstream gradient's
// first element when one is bound. The relative losses hold their
// denominators constant.
#include "nn.glsl"

#define LOSS_MAE 0u
#define LOSS_MSE 1u
#define LOSS_RMSE 2u
#define LOSS_RMSE_LUMINANCE 3u

struct Bindings {
  RawBuffer constants;  // rows, loss
  RawBuffer prediction;
  RawBuffer target;
  RawBuffer upstreamGradient;
  RwRawBuffer predictionGradient;
  RwRawBuffer targetGradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const uint rows = rawLoad(bindings.constants, 0u);
  const uint loss = rawLoad(bindings.constants, 4u);
  const uint elements = rows * 4u;
  float scale = uintBitsToFloat(userData0);
  if (handleIsValid(bindings.upstreamGradient.handle)) scale *= loadHalf(bindings.upstreamGradient, 0u);
  for (uint k = 0u; k < 8u; ++k) {
    const uint index = gl_WorkGroupID.x * 2048u + k * 256u + gl_LocalInvocationID.x;
    if (index >= elements) return;
    const float p = loadHalf(bindings.prediction, index);
    const float t = loadHalf(bindings.target, index);
    const float difference = p - t;
    float gradient;
    if (loss == LOSS_MAE) {
      gradient = sign(difference);
    } else if (loss == LOSS_MSE) {
      gradient = 2.0 * difference;
    } else if (loss == LOSS_RMSE) {
      gradient = 2.0 * difference / (p * p + 0.01);
    } else {
      const uint base = index / 4u * 4u;
      const float y = 0.2126 * loadHalf(bindings.prediction, base) + 0.7152 * loadHalf(bindings.prediction, base + 1u) +
                      0.0722 * loadHalf(bindings.prediction, base + 2u);
      gradient = 2.0 * difference / (y * y + 0.01);
    }
    storeHalf(bindings.predictionGradient, index, gradient * scale / float(elements));
  }
}
