#version 460
// Glyph quads from the vertex buffer, offset by the text position, in target pixels.
#include "bindless.glsl"
#include "text_bindings.glsl"

layout(location = 0) out vec2 outUv;
layout(location = 1) flat out uint outInfo;

void main() {
  Bindings b = loadBindings();
  const uint base = uint(gl_VertexIndex) * 20u;
  const vec2 pixel = vec2(uintBitsToFloat(rawLoad(b.vertexData, base)), uintBitsToFloat(rawLoad(b.vertexData, base + 4u))) +
                     vec2(b.position);
  const vec2 size = vec2(b.size);
  gl_Position = vec4(2.0 * pixel.x / size.x - 1.0, 1.0 - 2.0 * pixel.y / size.y, 0.0, 1.0);
  outUv = vec2(uintBitsToFloat(rawLoad(b.vertexData, base + 8u)), uintBitsToFloat(rawLoad(b.vertexData, base + 12u)));
  outInfo = rawLoad(b.vertexData, base + 16u);
}
