#version 460
// Looks up a rectangle of texels of one virtual texture at one level, as a
// renderer would: result[i] = (texel as RGBA8, level the data came from).
#include "bindless.glsl"
#include "virtual_texture.glsl"

struct Bindings {
  RawBuffer descriptors;
  RawBuffer pageTable;
  RwRawBuffer feedback;
  Texture cacheTextures[27];
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

// userData0: texture id, userData1: level, userData2: x0 | y0 << 16,
// userData3: width | height << 16, userData4: feedback shift.
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  uvec2 size = uvec2(userData3 & 0xFFFFu, userData3 >> 16);
  uvec2 local = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(local, size))) return;
  ivec2 texel = ivec2(uvec2(userData2 & 0xFFFFu, userData2 >> 16) + local);
  VtSample s = vtLoad(bindings.descriptors, bindings.pageTable, bindings.feedback, userData4, userData0, texel,
                      userData1);
  uint i = local.y * size.x + local.x;
  rawStore(bindings.result, i * 8u, packUnorm4x8(s.value));
  rawStore(bindings.result, i * 8u + 4u, s.level);
}
