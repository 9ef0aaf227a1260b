#version 460
// The transmittance from every height along every zenith angle to the edge of
// the atmosphere (or the ground), 8×8 texels per group over 256×64.
#include "bindless.glsl"

struct Bindings {
  RawBuffer atmosphere;
  RwTexture lut;
};
TAVIK_DECLARE_BINDINGS()
#include "atmosphere.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, ivec2(256, 64)))) return;
  Atmosphere a = loadAtmosphere(b.atmosphere);
  float height, cosZenith;
  transmittanceParameters(a, (vec2(texel) + 0.5) / vec2(256.0, 64.0), height, cosZenith);
  textureStore(b.lut, texel, vec4(integrateTransmittance(a, height, cosZenith, 128u), 1.0));
}
