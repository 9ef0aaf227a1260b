#version 460
// One thread: turns a list's entry count into the indirect mesh-task record
// the cluster draw reads (meshlet_cluster_draw.task.glsl): the count, then
// one task group per entry along x, the count held to the list's capacity.
#include "bindless.glsl"

struct Bindings {
  uint capacity;
  RawBuffer count;
  RwRawBuffer args;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  const uint entries = min(rawLoad(b.count, 0u), b.capacity);
  rawStore(b.args, 0u, entries);
  rawStore(b.args, 4u, entries);
  rawStore(b.args, 8u, 1u);
  rawStore(b.args, 12u, 1u);
}
