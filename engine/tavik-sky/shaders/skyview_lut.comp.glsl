#version 460
// The sky around the camera per unit sun: x is the azimuth from the sun's
// (0 to 2π), y the view elevation with more texels near the horizon
// (y = 0.5 + 0.5 sign(e) sqrt(|e| / (π / 2))), 8×8 texels per group.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  RawBuffer atmosphere;
  RawBuffer sun;
  Texture transmittance;
  Texture multiScatter;
  RwTexture lut;
};
TAVIK_DECLARE_BINDINGS()
#include "atmosphere.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (texel.x >= int(b.width) || texel.y >= int(b.height)) return;
  Atmosphere a = loadAtmosphere(b.atmosphere);
  vec2 uv = (vec2(texel) + 0.5) / vec2(b.width, b.height);
  float azimuth = uv.x * 2.0 * SKY_PI;
  float s = uv.y * 2.0 - 1.0;
  float elevation = sign(s) * s * s * (SKY_PI / 2.0);
  vec3 sunDir = vec3(uintBitsToFloat(rawLoad(b.sun, 4u)), uintBitsToFloat(rawLoad(b.sun, 8u)),
                     uintBitsToFloat(rawLoad(b.sun, 12u)));
  // The sun in the x-y plane of the table: its elevation is kept, its azimuth is 0.
  vec3 sunInTable = vec3(sqrt(max(0.0, 1.0 - sunDir.y * sunDir.y)), sunDir.y, 0.0);
  vec3 dir = vec3(cos(elevation) * cos(azimuth), sin(elevation), cos(elevation) * sin(azimuth));
  vec3 origin = vec3(0.0, a.planetRadius + a.cameraHeight, 0.0);
  float toGround = raySphere(origin, dir, a.planetRadius);
  float toTop = raySphere(origin, dir, topRadius(a));
  float distance = toGround > 0.0 ? toGround : max(toTop, 0.0);
  vec3 radiance, throughput;
  integrateScattering(a, b.transmittance, b.multiScatter, origin, dir, distance, sunInTable, 32u, radiance,
                      throughput);
  textureStore(b.lut, texel, vec4(radiance, 1.0));
}
