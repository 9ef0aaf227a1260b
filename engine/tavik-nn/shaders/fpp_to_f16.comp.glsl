#version 460
// Turns the latent grid's fixed-point gradient accumulator into 16-bit
// gradients: one thread per pair of values.
#include "nn.glsl"
#include "latent_grid_index.h"

struct Bindings {
  uint count;
  RawBuffer accumulator;
  RwRawBuffer gradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
void main() {
  Bindings bindings = loadBindings();
  const uint first = gl_GlobalInvocationID.x * 2u;
  const float unit = 1.0f / float(1u << kLatentGridFixedPointBits);
  for (uint e = first; e < min(first + 2u, bindings.count); ++e) {
    storeHalf(bindings.gradient, e, float(int(rawLoad(bindings.accumulator, e * 4u))) * unit);
  }
}
