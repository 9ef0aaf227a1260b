#version 460
// Samples one virtual texture at one level through the filtered lookup a
// frame's passes use, at the centres of a rectangle of that level's texels:
// result[i] = the filtered RGBA as floats from `vtSampleLevel` (asking for the
// level's pages).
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
  VtTextureInfo t = vtLoadInfo(bindings.descriptors, userData0);
  uvec2 levelSize = max(uvec2(1u), uvec2(t.width, t.height) >> userData1);
  vec2 texCoord = (vec2(uvec2(userData2 & 0xFFFFu, userData2 >> 16) + local) + 0.5) / vec2(levelSize);
  bool held;
  vec4 value = vtSampleLevel(bindings.descriptors, bindings.pageTable, bindings.feedback, userData4, userData0, texCoord,
                             userData1, held);
  uint i = local.y * size.x + local.x;
  for (int c = 0; c < 4; ++c) rawStore(bindings.result, i * 16u + uint(c) * 4u, floatBitsToUint(value[c]));
}
