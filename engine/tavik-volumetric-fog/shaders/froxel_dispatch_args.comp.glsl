#version 460
// The group counts of the two blur passes: one group per 64 listed froxels.
#include "froxel.glsl"

layout(local_size_x = 1) in;

struct Bindings {
  RawBuffer counter;
  RwRawBuffer args;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uint count = rawLoad(b.counter, 0u);
  rawStore(b.args, 0u, (count + FROXEL_BLUR_GROUP - 1u) / FROXEL_BLUR_GROUP);
  rawStore(b.args, 4u, 1u);
  rawStore(b.args, 8u, 1u);
}
