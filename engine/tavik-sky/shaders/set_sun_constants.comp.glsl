#version 460
// The sun seen from the camera: its colour attenuated by the atmosphere
// between the camera's height and space along the sun's direction.
#include "bindless.glsl"

struct Bindings {
  RawBuffer atmosphere;
  Texture transmittance;
  RwRawBuffer sun;
};
TAVIK_DECLARE_BINDINGS()
#include "atmosphere.glsl"

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  Atmosphere a = loadAtmosphere(b.atmosphere);
  vec3 dir = vec3(uintBitsToFloat(rawLoad(b.sun, 4u)), uintBitsToFloat(rawLoad(b.sun, 8u)),
                  uintBitsToFloat(rawLoad(b.sun, 12u)));
  vec3 t = sampleTransmittance(a, b.transmittance, a.cameraHeight, dir.y);
  for (uint c = 0u; c < 3u; ++c) {
    float color = uintBitsToFloat(rawLoad(b.sun, 16u + 4u * c));
    rawStore(b.sun, 16u + 4u * c, floatBitsToUint(color * t[c]));
  }
}
