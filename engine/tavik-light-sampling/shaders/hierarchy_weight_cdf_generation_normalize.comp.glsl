#version 460
// One thread per leaf CDF: its total (its last slot) over the largest total.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

struct Bindings {
  RawBuffer hierarchyConstants;
  RawBuffer maxWeight;
  RawBuffer cdfOutput;
  RwRawBuffer weights;
  RwRawBuffer debugWeights;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;

void main() {
  Bindings b = loadBindings();
  const uint n = rawLoad(b.hierarchyConstants, 0u);
  const uint triangles = rawLoad(b.hierarchyConstants, 4u);
  const uint leaves = rawLoad(b.hierarchyConstants, 8u);
  const uint c = gl_GlobalInvocationID.x;
  if (c >= leaves) return;
  const uint last = min(n, triangles - c * n) - 1u;
  const float total = uintBitsToFloat(rawLoad(b.cdfOutput, (c * n + last) * 4u));
  const float largest = uintBitsToFloat(rawLoad(b.maxWeight, 0u));
  const float weight = largest > 0.0 ? total / largest : 0.0;
  rawStore(b.weights, c * 4u, floatBitsToUint(weight));
  rawStore(b.debugWeights, c * 4u, floatBitsToUint(weight));
}
