#version 460
// The raw draw loop's cut-out test: the part's colour map read at its finest
// level with linear filtering, repeating; a texel whose alpha (the map's
// times the material's factor) falls below the material's cutoff is
// discarded before it writes depth. The others write the visibility texel:
// the instance and the triangle, 16 bits a channel.
layout(location = 0) flat in uint instance;
layout(location = 1) in vec2 texCoord;
layout(location = 0) out uvec4 visibility;

layout(set = 0, binding = 0) uniform sampler2D map;

layout(push_constant) uniform Draw {
  layout(offset = 68) float alphaFactor;
  float alphaCutoff;
} draw;

void main() {
  if (textureLod(map, texCoord, 0.0).a * draw.alphaFactor < draw.alphaCutoff) discard;
  const uint triangle = uint(gl_PrimitiveID);
  visibility = uvec4(instance & 0xFFFFu, instance >> 16, triangle & 0xFFFFu, triangle >> 16);
}
