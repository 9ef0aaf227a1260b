#version 460
// The visibility texel of the visible triangle: its node, its global mesh
// part and its triangle within the part (the draw starts at the part's first
// index, so the primitive index is the part's triangle).
#include "bindless.glsl"
#include "vbuffer_layout.glsl"

layout(location = 0) flat in uint node;
layout(location = 1) flat in uint meshPart;
layout(location = 0) out uvec4 texel;

void main() { texel = vbuffer_encode(node, meshPart, uint(gl_PrimitiveID)); }
