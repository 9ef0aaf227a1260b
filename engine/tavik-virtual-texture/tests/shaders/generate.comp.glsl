#version 460
// Draws one bordered BC7 tile of a generated virtual texture through the
// atlas's unsigned-integer view: every block is the solid colour that names
// its level block (the tests' pattern), borders clamped to the level.
#include "bindless.glsl"

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform writeonly uimage2D
    tavik_rwUintTextures2D[];

struct Bindings {
  RwTexture atlas;  // its R32G32B32A32_UINT view: one texel per block
  uint destX;       // blocks
  uint destY;
  uint destWidth;
  uint destHeight;
  int originX;      // texels of the level
  int originY;
  uint levelWidth;
  uint levelHeight;
  uint level;
};
TAVIK_DECLARE_BINDINGS()

uvec4 bits;
uint at;
void put(uint value, uint count) {
  for (uint i = 0u; i < count; ++i, ++at) {
    if (((value >> i) & 1u) != 0u) bits[at >> 5] |= 1u << (at & 31u);
  }
}

// Mode 6, both endpoints (c << 1) | 1, indices 0.
uvec4 solidBlock(uint r, uint g, uint b, uint a) {
  bits = uvec4(0u);
  at = 0u;
  put(1u << 6, 7u);
  put(r, 7u); put(r, 7u);
  put(g, 7u); put(g, 7u);
  put(b, 7u); put(b, 7u);
  put(a, 7u); put(a, 7u);
  put(1u, 1u);
  put(1u, 1u);
  return bits;
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uvec2 local = gl_GlobalInvocationID.xy;
  if (local.x >= b.destWidth || local.y >= b.destHeight) return;
  ivec2 levelBlocks = ivec2((b.levelWidth + 3u) / 4u, (b.levelHeight + 3u) / 4u);
  ivec2 block = clamp(ivec2(b.originX / 4, b.originY / 4) + ivec2(local), ivec2(0), levelBlocks - 1);
  uvec2 bxy = uvec2(block);
  uvec4 encoded = solidBlock(bxy.x & 127u, bxy.y & 127u, (b.level * 16u + bxy.x / 128u) & 127u, 127u);
  imageStore(tavik_rwUintTextures2D[nonuniformEXT(handleIndex(b.atlas.handle))],
             ivec2(b.destX + local.x, b.destY + local.y), encoded);
}
