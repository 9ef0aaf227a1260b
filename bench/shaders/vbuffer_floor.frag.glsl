#version 460
// The floor's visibility texel: node, part 0 and the triangle, covered.
layout(location = 0) flat in uint node;
layout(location = 0) out uvec4 texel;

void main() {
  const uint low = uint(gl_PrimitiveID) & 0x1FFFFFu;
  const uint high = ((node & 0x1FFFFFu) << 10u) | 0x80000000u;
  texel = uvec4(low & 0xFFFFu, low >> 16u, high & 0xFFFFu, high >> 16u);
}
