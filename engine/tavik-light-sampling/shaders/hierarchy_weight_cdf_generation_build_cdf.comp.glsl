#version 460
// One thread per leaf CDF: with two leaves or more, the top CDF's slot c (in
// the slots of CDF u) is the share of leaves 0 to c in the summed leaf weights.
// Leaves are few (the triangles over the cluster size), so each thread sums
// its own prefix.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

struct Bindings {
  RawBuffer hierarchyConstants;
  RawBuffer weights;
  RwRawBuffer cdfOutput;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;

void main() {
  Bindings b = loadBindings();
  const uint n = rawLoad(b.hierarchyConstants, 0u);
  const uint leaves = rawLoad(b.hierarchyConstants, 8u);
  const uint c = gl_GlobalInvocationID.x;
  if (leaves < 2u || c >= leaves) return;
  float prefix = 0.0;
  float total = 0.0;
  for (uint i = 0u; i < leaves; ++i) {
    const float weight = uintBitsToFloat(rawLoad(b.weights, i * 4u));
    total += weight;
    if (i <= c) prefix += weight;
  }
  const float value = c == leaves - 1u ? 1.0 : (total > 0.0 ? prefix / total : float(c + 1u) / float(leaves));
  rawStore(b.cdfOutput, (leaves * n + c) * 4u, floatBitsToUint(value));
}
