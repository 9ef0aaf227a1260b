#version 460
// The meshlet visibility buffer as colours, by meshlet-visualize-mode: 0 a
// colour per cluster, 1 a colour per triangle of a cluster, 2 the normal, 3
// the depth. Empty texels are black.
#include "bindless.glsl"
#include "meshlet_cluster_layout.glsl"

struct Bindings {
  uint width;
  uint height;
  uint mode;
  uint zero;
  Texture vbuffer;
  Texture normal;
  Texture depth;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;

// Every channel at least 128/255, so no identifier shows as the empty black.
vec3 meshlet_debug_colour(uint id) {
  uint h = id * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return vec3(uvec3(h, h >> 8, h >> 16) & 0x7Fu | 0x80u) / 255.0;
}

void main() {
  Bindings b = loadBindings();
  const ivec2 pixel = ivec2(gl_FragCoord.xy);
  const uvec4 texel = textureLoadUint(b.vbuffer, pixel, 0);
  const uint stored = texel.x | (texel.y << 16);
  if (stored == 0u) {
    outColour = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  const uint cluster = stored - 1u;
  const uint triangle = texel.w >> 8;
  vec3 colour;
  if (b.mode == 1u) {
    colour = meshlet_debug_colour(cluster * 128u + triangle);
  } else if (b.mode == 2u) {
    colour = textureLoad(b.normal, pixel, 0).xyz * 0.5 + 0.5;
  } else if (b.mode == 3u) {
    colour = vec3(textureLoad(b.depth, pixel, 0).x);
  } else {
    colour = meshlet_debug_colour(cluster);
  }
  outColour = vec4(colour, 1.0);
}
