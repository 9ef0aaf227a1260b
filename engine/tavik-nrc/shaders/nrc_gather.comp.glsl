#version 460
// Rows of a tensor picked as the training selection picks them, one thread
// per element; the counter bounds a random draw as it bounds the vertex
// gathers', so the three gathers of a step take the same rows.
#include "nn.glsl"
#include "nrc_vertex.glsl"

struct Bindings {
  uint rows;
  uint channels;
  uint random;
  uint selection;
  uint start;
  uint total;
  RawBuffer source;
  RawBuffer counter;
  RwRawBuffer destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1024) in;
void main() {
  Bindings bindings = loadBindings();
  const uint index = elementWiseGroup() * 1024u + gl_LocalInvocationID.x;
  if (index >= bindings.rows * bindings.channels) return;
  const uint row = index / bindings.channels, channel = index % bindings.channels;
  const uint available = min(rawLoad(bindings.counter, 0u), bindings.total);
  const uint source = nrcSelectedRow(row, bindings.selection, bindings.random, bindings.start, available);
  storeHalf(bindings.destination, index, loadHalf(bindings.source, source * bindings.channels + channel));
}
