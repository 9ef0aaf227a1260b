#version 460
// The text colour times the atlas texel: a coverage texel (c, c, c, c) gives
// the colour premultiplied by c; a colour glyph keeps its own colours.
#include "bindless.glsl"
#include "text_bindings.glsl"

// The device's immutable sampler with linear filtering and clamped addressing.
#define TEXT_LINEAR_CLAMP_SAMPLER 3u
#define TEXT_GLYPH_INFO_COLOR 2u

layout(location = 0) in vec2 inUv;
layout(location = 1) flat in uint inInfo;
layout(location = 0) out vec4 outColour;

void main() {
  Bindings b = loadBindings();
  vec3 colour = vec3((userData1 >> 16) & 0xFFu, (userData1 >> 8) & 0xFFu, userData1 & 0xFFu) / 255.0;
  if ((inInfo & TEXT_GLYPH_INFO_COLOR) != 0u) colour = vec3(1.0);
  const vec4 texel = textureSampleLevel(b.atlas, TEXT_LINEAR_CLAMP_SAMPLER, inUv, 0.0);
  // Texels the glyph does not cover add nothing to the target.
  if (texel.a == 0.0) discard;
  outColour = vec4(texel.rgb * colour, texel.a);
}
