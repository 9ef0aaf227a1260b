#version 460
// The quarter-resolution reservoirs and samples spread to half resolution:
// each half-resolution pixel takes the traced pixel it lies in.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  Extent2 sampleExtent;
  Extent2 traceExtent;
  uint seed;
  Texture reservoirs;
  Texture samples;
  RwTexture upscaledReservoirs;
  RwTexture upscaledSamples;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 s = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(s, extentOf(b.sampleExtent)))) return;
  ivec2 t = ivec2(min(s * extentOf(b.traceExtent) / extentOf(b.sampleExtent), extentOf(b.traceExtent) - 1u));
  storeUint(b.upscaledReservoirs, ivec2(s), textureLoadUint(b.reservoirs, t, 0));
  textureStore(b.upscaledSamples, ivec2(s), vec4(textureLoad(b.samples, t, 0).rgb, 0.0));
}
