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
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(pixel, uvec2(c.width, c.height)))) return;
  const uint index = pixel.y * c.width + pixel.x;
  restirStoreReservoir(b.reservoirs, ivec2(pixel), restirLoadReservoir(b.primaryReservoirs, ivec2(pixel)));
  restirStoreLightSample(b.samples, index, restirLoadLightSample(b.primarySamples, index));
}
