#version 460
// Texture times vertex colour, then the output colour step. Root constants:
// userData0 texture, userData1 sampler (nearest/linear x wrap/clamp), userData2
// space mode.
#include "interface_color.glsl"

#define PREAPPLIED_COLOR_SPACE_TRANSFORM 1u

struct Bindings {
  vec2 resolution;
  RawBuffer colorSpaceBindings;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) in vec2 inTexCoord;
layout(location = 1) in vec4 inColor;
layout(location = 0) out vec4 outColor;

void main() {
  const Bindings b = loadBindings();
  vec4 color;
  if (userData1 <= 3u) {
    color = textureSampleLevel(Texture(userData0), userData1, inTexCoord, 0.0);
  } else {
    color = vec4(uintBitsToFloat(0x7FC00000u));
  }
  color *= vec4(linearizeSrgb(inColor.rgb), inColor.a);
  if (userData2 != PREAPPLIED_COLOR_SPACE_TRANSFORM) color.rgb = outputColor(color.rgb, b.colorSpaceBindings);
  outColor = color;
}
