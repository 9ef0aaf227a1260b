#version 460
// The interface meshes by vertex pulling (`egui_render`) or, with
// RENDER_SINGLE, one textured quad over `renderArea` (`egui_render_single`).
#include "interface_color.glsl"

struct Bindings {
  vec2 resolution;  // points the positions are relative to
  RawBuffer colorSpaceBindings;
#ifdef RENDER_SINGLE
  // min x, min y, max x, max y in points; scalars, as the block is not 16-byte aligned here
  float renderMinX, renderMinY, renderMaxX, renderMaxY;
#else
  RawBuffer vertexData;
#endif
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec2 outTexCoord;
layout(location = 1) out vec4 outColor;

void main() {
  const Bindings b = loadBindings();
  vec2 position;
#ifdef RENDER_SINGLE
  const vec4 a = vec4(b.renderMinX, b.renderMinY, b.renderMaxX, b.renderMaxY);
  const uint i = uint(gl_VertexIndex);
  const float nan = uintBitsToFloat(0x7FC00000u);
  if (i == 0u) {
    position = a.xy;
    outTexCoord = vec2(0.0, 0.0);
  } else if (i == 1u || i == 3u) {
    position = vec2(a.z, a.y);
    outTexCoord = vec2(1.0, 0.0);
  } else if (i == 2u || i == 5u) {
    position = vec2(a.x, a.w);
    outTexCoord = vec2(0.0, 1.0);
  } else if (i == 4u) {
    position = a.zw;
    outTexCoord = vec2(1.0, 1.0);
  } else {
    position = vec2(nan);
    outTexCoord = vec2(nan);
  }
  outColor = vec4(1.0);
#else
  // 20 bytes: position, texture coordinate, colour packed R in the low byte.
  const uint base = uint(gl_VertexIndex) * 20u;
  const uvec4 words = rawLoad4(b.vertexData, base);
  position = uintBitsToFloat(words.xy);
  outTexCoord = uintBitsToFloat(words.zw);
  outColor = unpackUnorm4x8(rawLoad(b.vertexData, base + 16u));
#endif
  gl_Position = vec4(uvToClip(position / b.resolution), 0.0, 1.0);
}
