#version 460
// "ReSTIR Copy Reservoirs": without temporal reuse this frame's candidates
// become the frame's reservoirs as they are.
#include "restir_common.glsl"

struct Bindings {
  RawBuffer constants;
  Texture primaryReservoirs;
  RawBuffer primarySamples;
  RwTexture reservoirs;
  RwRawBuffer samples;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 16, local_size_y = 16) in;

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  uvec2 pixel;
  uint index;
  if (!restirPixel(c, pixel, index)) return;
  restirCopyReservoir(b.primaryReservoirs, b.primarySamples, b.reservoirs, b.samples, pixel, index);
}
