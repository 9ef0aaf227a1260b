#version 460
// The visibility texel: the triangle's index plus one (zero stays "nothing").
#include "bindless.glsl"

layout(location = 0) out uint visibility;
void main() { visibility = uint(gl_PrimitiveID) + 1u; }
