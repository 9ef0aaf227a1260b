#version 460
// "ReSTIR Spatial Reuse": the last search pass's reservoirs become the
// frame's, which the next frame's temporal reuse reads. Their estimate is
// added to the output by the shading pass, which has the surfaces; the output
// slot is bound here for the pass's layout only.
#include "restir_common.glsl"

struct Bindings {
  RawBuffer constants;
  Texture sourceReservoirs;
  RwTexture reservoirs;
  RawBuffer sourceSamples;
  RwRawBuffer samples;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  uvec2 pixel;
  uint index;
  if (!restirPixel(c, pixel, index)) return;
  restirCopyReservoir(b.sourceReservoirs, b.sourceSamples, b.reservoirs, b.samples, pixel, index);
}
