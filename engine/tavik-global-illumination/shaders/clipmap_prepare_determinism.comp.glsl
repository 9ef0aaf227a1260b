#version 460
// The origin trace's groups from the number of entries listed to test.
#include "clipmap.glsl"

struct Bindings {
  RawBuffer originsToTest;
  RwRawBuffer arguments;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;

void main() {
  Bindings b = loadBindings();
  uint listed = min(rawLoad(b.originsToTest, 0u), 65535u);
  rawStore(b.arguments, 0u, (listed + 63u) / 64u);
  rawStore(b.arguments, 4u, 1u);
  rawStore(b.arguments, 8u, 1u);
}
