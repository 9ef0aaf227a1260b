#version 460
// "fill_shading_neubtf_indirect_args": per neural material (thread i), the
// group counts of the neural shading dispatch over its bucket's hits
// (storeDispatchArgs), 12 bytes at 12 i. Push constant: the material count.
#include "wavefront_common.glsl"

struct Bindings {
  RawBuffer counters;
  RwRawBuffer args;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32) in;
void main() {
  Bindings b = loadBindings();
  const uint material = gl_GlobalInvocationID.x;
  if (material >= userData0) return;
  storeDispatchArgs(b.args, material * 12u, rawLoad(b.counters, material * 4u));
}
