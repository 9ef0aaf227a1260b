#version 460
// One group per probe (logical order) updates the probe's tile: every
// interior texel blends the cosine-weighted mean of the frame's rays around
// its direction into what the tile held, then the border texels repeat their
// octahedral neighbours. The irradiance atlas (IRRADIANCE) stores radiance
// averaged with weight max(0, n·ω), raised to 1 / gamma; the visibility
// atlas stores the mean hit distance and its square with weight
// max(0, n·ω)^kVisibilitySharpness. A reset, a probe the scroll moved in, and
// a hysteresis of 0 replace the texel; otherwise new = mix(frame, old, hysteresis).
#include "probes.glsl"

#ifdef IRRADIANCE
#define TILE kIrradianceTile
#define TILE_SIZE 8
#else
#define TILE kVisibilityTile
#define TILE_SIZE 16
#endif

struct Bindings {
  ProbeVolumeRecord volume;
  uint frameValue;
  uint reset;
  Texture rayData;
  RwTexture atlas;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = TILE_SIZE, local_size_y = TILE_SIZE) in;

const float kVisibilitySharpness = 50.0;

shared vec4 tileTexels[TILE_SIZE][TILE_SIZE];

vec4 frameValueOf(Bindings b, uint probe, vec3 n) {
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  float maxDistance = maxProbeDistance(unpackVolume(b.volume));
  for (uint ray = 0u; ray < unpackVolume(b.volume).raysPerProbe; ++ray) {
    vec3 direction = rayDirection(ray, unpackVolume(b.volume).raysPerProbe, b.frameValue);
    vec4 texel = textureLoad(b.rayData, ivec2(ray, probe), 0);
    float w = max(0.0, dot(n, direction));
#ifdef IRRADIANCE
    sum.rgb += w * texel.rgb;
#else
    w = pow(w, kVisibilitySharpness);
    float d = min(abs(texel.a), maxDistance);
    sum.rg += w * vec2(d, d * d);
#endif
    weights += w;
  }
  return weights > 0.0 ? sum / weights : vec4(0.0);
}

void main() {
  Bindings b = loadBindings();
  uint probe = gl_WorkGroupID.x;
  uvec2 local = gl_LocalInvocationID.xy;
  uvec3 coord = probeCoord(unpackVolume(b.volume), probe);
  ivec2 texel = ivec2(tileOrigin(unpackVolume(b.volume), coord, TILE) + local);
  bool replace = b.reset != 0u || probeIsFresh(unpackVolume(b.volume), coord) || unpackVolume(b.volume).hysteresis <= 0.0;
  if (!isBorder(local, TILE)) {
    vec4 value = frameValueOf(b, probe, texelDirection(local, TILE));
#ifdef IRRADIANCE
    value.rgb = pow(value.rgb, vec3(1.0 / unpackVolume(b.volume).irradianceGamma));
#endif
    if (!replace) value = mix(value, textureLoad(b.atlas, texel), clamp(unpackVolume(b.volume).hysteresis, 0.0, 1.0));
    tileTexels[local.y][local.x] = value;
    textureStore(b.atlas, texel, value);
  }
  barrier();
  if (isBorder(local, TILE)) {
    uvec2 source = borderSource(local, TILE);
    textureStore(b.atlas, texel, tileTexels[source.y][source.x]);
  }
}
