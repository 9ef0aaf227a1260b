// The four 16-bit channels of "Visibility buffer indices", shared by every
// shader that writes or decodes them (the CPU side is vbuffer_layout.hpp).
// As one 64-bit word, channel 0 holding the low 16 bits: bit 63 covered,
// bits 42..62 node, bits 21..41 mesh part, bits 0..20 triangle.
#ifndef TAVIK_VBUFFER_LAYOUT_GLSL
#define TAVIK_VBUFFER_LAYOUT_GLSL

const uint VBUFFER_INDEX_BITS = 21u;
const uint VBUFFER_INDEX_MASK = (1u << VBUFFER_INDEX_BITS) - 1u;
// The triangle of a surface decoded from clusters, whose triangle is none of
// the mesh part's: the G-buffer's first target holds its texture coordinates
// in place of barycentrics.
const uint VBUFFER_SURFACE_TEX_COORDS = VBUFFER_INDEX_MASK;

struct VbufferTexel {
  bool covered;
  uint node;
  uint mesh_part;
  uint triangle;
};

uvec4 vbuffer_encode(uint node, uint mesh_part, uint triangle) {
  node &= VBUFFER_INDEX_MASK;
  mesh_part &= VBUFFER_INDEX_MASK;
  triangle &= VBUFFER_INDEX_MASK;
  // low word: triangle and the low 11 bits of the part; high word: the part's
  // top 10 bits, the node and the covered bit.
  uint low = triangle | (mesh_part << 21u);
  uint high = (mesh_part >> 11u) | (node << 10u) | 0x80000000u;
  return uvec4(low & 0xFFFFu, low >> 16u, high & 0xFFFFu, high >> 16u);
}

VbufferTexel vbuffer_decode(uvec4 channels) {
  uint low = (channels.x & 0xFFFFu) | ((channels.y & 0xFFFFu) << 16u);
  uint high = (channels.z & 0xFFFFu) | ((channels.w & 0xFFFFu) << 16u);
  VbufferTexel texel;
  texel.covered = (high & 0x80000000u) != 0u;
  texel.triangle = low & VBUFFER_INDEX_MASK;
  texel.mesh_part = (low >> 21u) | ((high & 0x3FFu) << 11u);
  texel.node = (high >> 10u) & VBUFFER_INDEX_MASK;
  return texel;
}

#endif
