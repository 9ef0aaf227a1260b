#version 460
// The score dial's half-ring band: fill colour up to `circlePercent` of the
// way from the left end, track colour beyond, premultiplied output.
#include "interface_color.glsl"

const float PI = 3.14159265358979;

struct Bindings {
  RawBuffer colorSpaceBindings;
  // Scalars: the vectors would straddle 16-byte boundaries after the handle.
  float posMinX, posMinY, posMaxX, posMaxY;
  uint sizeX, sizeY;
  float circleWidth;
  float circlePercent;
  float colorLeftR, colorLeftG, colorLeftB, colorLeftA;
  float colorRightR, colorRightG, colorRightB, colorRightA;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) in vec2 inTexCoord;
layout(location = 0) out vec4 outColor;

void main() {
  const Bindings b = loadBindings();
  const float outer = 1.0;
  const float inner = 1.0 - b.circleWidth;
  const vec2 p = vec2(2.0 * inTexCoord.x - 1.0, inTexCoord.y);
  const float len = length(p);
  const float angle = 1.0 - atan(p.y, p.x) / PI;
  const float dl = fwidth(len);
  const float da = fwidth(angle);
  vec4 color = mix(vec4(b.colorLeftR, b.colorLeftG, b.colorLeftB, b.colorLeftA),
                   vec4(b.colorRightR, b.colorRightG, b.colorRightB, b.colorRightA), smoothstep(b.circlePercent, b.circlePercent + da, angle));
  const float alpha = (1.0 - smoothstep(outer - dl, outer, len)) * smoothstep(inner, inner + dl, len);
  color.rgb = outputColor(color.rgb, b.colorSpaceBindings);
  outColor = vec4(color.rgb, color.a) * alpha;
}
