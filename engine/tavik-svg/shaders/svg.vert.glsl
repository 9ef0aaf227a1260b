#version 460
// Document positions to the target: the scaled view box, its origin at
// (min x, min y), centred in the target; pixel y grows downwards.
#include "bindless.glsl"
#include "svg_bindings.glsl"

layout(location = 0) out vec4 outColour;

void main() {
  Bindings b = loadBindings();
  const uint base = uint(gl_VertexIndex) * 16u;
  const vec2 pos = vec2(uintBitsToFloat(rawLoad(b.vertexData, base)), uintBitsToFloat(rawLoad(b.vertexData, base + 4u)));
  const uint colour = rawLoad(b.vertexData, base + 12u);
  const vec2 pixel = pos - (b.originInScreen - 0.5 * b.screenSize) - b.viewboxHalfSize + 0.5 * b.screenSize;
  gl_Position = vec4(2.0 * pixel.x / b.screenSize.x - 1.0, 1.0 - 2.0 * pixel.y / b.screenSize.y, 0.0, 1.0);
  outColour = vec4((colour >> 16) & 0xFFu, (colour >> 8) & 0xFFu, colour & 0xFFu, colour >> 24) / 255.0;
}
