#version 460
// Starts this frame's list of used entries empty.
#include "bindless.glsl"
#include "hash_grid.glsl"

struct Bindings {
  RwRawBuffer tileIndex;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings bindings = loadBindings();
  rawStore(bindings.tileIndex, 0u, 0u);
}
