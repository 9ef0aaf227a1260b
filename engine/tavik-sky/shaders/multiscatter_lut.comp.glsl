#version 460
// The multiple-scattering table (Hillaire 2020): per texel (sun zenith,
// height) 64 threads of one group integrate second-order scattering and the
// transfer factor over 64 directions; the series 1 / (1 - f) sums the orders.
#include "bindless.glsl"

struct Bindings {
  RawBuffer atmosphere;
  Texture transmittance;
  RwTexture lut;
};
TAVIK_DECLARE_BINDINGS()
#include "atmosphere.glsl"

shared vec3 sharedLight[64];
shared vec3 sharedTransfer[64];

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  Atmosphere a = loadAtmosphere(b.atmosphere);
  ivec2 texel = ivec2(gl_WorkGroupID.xy);
  vec2 uv = (vec2(texel) + 0.5) / 32.0;
  float cosSun = uv.x * 2.0 - 1.0;
  float height = max(uv.y * a.thickness, 0.001);
  vec3 sunDir = vec3(sqrt(max(0.0, 1.0 - cosSun * cosSun)), cosSun, 0.0);
  vec3 origin = vec3(0.0, a.planetRadius + height, 0.0);

  // One direction per thread on a Fibonacci sphere.
  uint i = gl_LocalInvocationIndex;
  float z = 1.0 - 2.0 * (float(i) + 0.5) / 64.0;
  float phi = float(i) * 2.39996323;
  vec3 dir = vec3(sqrt(max(0.0, 1.0 - z * z)) * cos(phi), z, sqrt(max(0.0, 1.0 - z * z)) * sin(phi));

  float toGround = raySphere(origin, dir, a.planetRadius);
  float toTop = raySphere(origin, dir, topRadius(a));
  float distance = toGround > 0.0 ? toGround : max(toTop, 0.0);
  const uint steps = 20u;
  float dt = distance / float(steps);
  vec3 light = vec3(0.0), transfer = vec3(0.0), throughput = vec3(1.0);
  const float isotropic = 1.0 / (4.0 * SKY_PI);
  for (uint s = 0u; s < steps; ++s) {
    vec3 p = origin + dir * ((float(s) + 0.5) * dt);
    float r = length(p);
    float h = r - a.planetRadius;
    Medium m = mediumAt(a, h);
    vec3 scattering = m.scatteringRayleigh + m.scatteringMie;
    vec3 sunT = sampleTransmittance(a, b.transmittance, h, dot(p / r, sunDir));
    float shadow = raySphere(p, sunDir, a.planetRadius) > 0.0 ? 0.0 : 1.0;
    vec3 stepT = exp(-m.extinction * dt);
    vec3 weight = (vec3(1.0) - stepT) / max(m.extinction, vec3(1e-7));
    light += throughput * weight * scattering * sunT * shadow * isotropic;
    transfer += throughput * weight * scattering;
    throughput *= stepT;
  }
  if (toGround > 0.0) {
    vec3 p = origin + dir * toGround;
    vec3 up = normalize(p);
    vec3 sunT = sampleTransmittance(a, b.transmittance, 0.0, dot(up, sunDir));
    light += throughput * sunT * max(dot(up, sunDir), 0.0) * a.groundAlbedo / SKY_PI;
  }
  sharedLight[i] = light / 64.0;
  sharedTransfer[i] = transfer * isotropic / 64.0 * 4.0 * SKY_PI;
  barrier();
  for (uint stride = 32u; stride > 0u; stride >>= 1u) {
    if (i < stride) {
      sharedLight[i] += sharedLight[i + stride];
      sharedTransfer[i] += sharedTransfer[i + stride];
    }
    barrier();
  }
  if (i == 0u) {
    vec3 l2 = sharedLight[0] * 4.0 * SKY_PI;
    vec3 f = sharedTransfer[0];
    vec3 psi = l2 / max(vec3(1.0) - f, vec3(1e-3));
    textureStore(b.lut, texel, vec4(psi, 1.0));
  }
}
