#version 460
// The raw draw loop's visibility texel: the instance and the triangle, 16
// bits a channel, as the engine's visibility buffer stores them.
layout(location = 0) flat in uint instance;
layout(location = 0) out uvec4 visibility;

void main() {
  const uint triangle = uint(gl_PrimitiveID);
  visibility = uvec4(instance & 0xFFFFu, instance >> 16, triangle & 0xFFFFu, triangle >> 16);
}
