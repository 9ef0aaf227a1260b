#version 460
// Writes the cluster's visibility texel and the triangle's world-space normal.
#extension GL_EXT_mesh_shader : require

layout(location = 0) perprimitiveEXT flat in uvec4 inVbuffer;
layout(location = 1) perprimitiveEXT flat in vec3 inNormal;

layout(location = 0) out uvec4 outVbuffer;
layout(location = 1) out vec4 outNormal;

void main() {
  outVbuffer = inVbuffer;
  outNormal = vec4(inNormal, 1.0);
}
