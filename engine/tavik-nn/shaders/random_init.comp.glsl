#version 460
// Fills a tensor with random numbers: one counter-based hash per element and
// seed, so the values do not depend on the group layout.
#include "nn.glsl"

struct Bindings {
  RawBuffer constants;  // d0..d3, p0, p1, method, seed
  RwRawBuffer tensor;
};
TAVIK_DECLARE_BINDINGS()

// PCG-style integer hash (Jarzynski and Olano, 2020).
uint pcgHash(uint v) {
  const uint state = v * 747796405u + 2891336453u;
  const uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}
// Uniform in [0, 1) with 24 random bits.
float unitFloat(uint bits) { return float(bits >> 8) * (1.0 / 16777216.0); }

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec4 dims = rawLoad4(bindings.constants, 0u);
  const float p0 = loadFloat(bindings.constants, 16u);
  const float p1 = loadFloat(bindings.constants, 20u);
  const uint method = rawLoad(bindings.constants, 24u);
  const uint seed = rawLoad(bindings.constants, 28u);
  const uint total = dims.x * dims.y * dims.z * dims.w;
  const uint index = gl_GlobalInvocationID.x;
  if (index >= total) return;

  const uint first = pcgHash(seed ^ pcgHash(2u * index));
  const uint second = pcgHash(first ^ pcgHash(2u * index + 1u));
  const float u = unitFloat(first);
  // Box-Muller; 1 - u2 keeps the logarithm's argument above 0.
  const float normal = sqrt(-2.0 * log(1.0 - unitFloat(second))) * cos(6.28318530718 * u);
  float value;
  if (method == 0u) {
    value = p0 + (p1 - p0) * u;
  } else if (method == 1u || method == 3u) {
    value = p0 + p1 * normal;
  } else {
    // Xavier uniform: bounds ±sqrt(6 / fan) = ±sqrt(3)·p1 give the standard deviation p1.
    const float bound = 1.7320508 * p1;
    value = -bound + 2.0 * bound * u;
  }
  storeHalf(bindings.tensor, index, value);
}
