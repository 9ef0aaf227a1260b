#version 460
// "tavik-color-space-visualization-plot": one thread per texel of
// "Luminance data", in 8 × 8 groups. Each texel marks one pixel of the plot
// texture opaque white: its column is the texel's place on the power-scaled
// luminance axis, value^(1 / exponent) across the plot's width (values past
// the ceiling in the last column), its row the texel's row scaled to the
// plot's height. A column's marks thus show which rows of the image hold that
// luminance, and how much of the image does. The plot texture starts cleared.
#include "bindless.glsl"

struct Bindings {
  uint luminanceWidth;
  uint luminanceHeight;
  uint plotWidth;
  uint plotHeight;
  float exponent;
  Texture luminance;
  RwTexture plot;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 texel = gl_GlobalInvocationID.xy;
  if (texel.x >= b.luminanceWidth || texel.y >= b.luminanceHeight || b.plotWidth == 0 || b.plotHeight == 0) return;
  const float value = textureLoad(b.luminance, ivec2(texel), 0).r;
  // NaN and negative values sit at the axis' start.
  const float position = clamp(pow(max(value, 0.0), 1.0 / b.exponent), 0.0, 1.0);
  const uint column = min(uint(position * float(b.plotWidth)), b.plotWidth - 1);
  const uint row = min(texel.y * b.plotHeight / b.luminanceHeight, b.plotHeight - 1);
  textureStore(b.plot, ivec2(column, row), vec4(1.0));
}
