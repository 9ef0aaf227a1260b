#version 460
// "fill_indirect_args": the group counts (groups of 64 over (x, y) pairs, x at
// most 65535) of a dispatch over the rays a counter holds; none for none.
#include "wavefront_common.glsl"

struct Bindings {
  RawBuffer counter;
  RwRawBuffer args;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  storeDispatchArgs(b.args, 0u, rawLoad(b.counter, 0u));
}
