#version 460
// Replaces local transforms from override records: per record the node's slot
// (u32) and its new local transform (16 f32, column-major), 68 bytes.
#include "bindless.glsl"
#include "hierarchy_common.glsl"

struct Bindings {
  RawBuffer overrides;
  RwRawBuffer localTransforms;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint record = gl_GlobalInvocationID.x;
  uint count = userData0;
  if (record >= count) return;
  uint base = record * 68u;
  uint slot = rawLoad(bindings.overrides, base);
  // A slot past the local transforms would write outside the buffer (the
  // first test keeps slot * 64 from wrapping).
  if (slot >= 0x04000000u || !tavikRwWordInBounds(bindings.localTransforms, slot * 64u + 60u)) return;
  for (uint word = 0u; word < 16u; ++word) {
    rawStore(bindings.localTransforms, slot * 64u + word * 4u, rawLoad(bindings.overrides, base + 4u + word * 4u));
  }
}
