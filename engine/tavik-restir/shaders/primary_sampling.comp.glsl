#version 460
// "Primary Sampling": each pixel resamples a few candidates drawn uniformly
// from the light bag of its tile, each a uniform point on the bag entry's
// triangle (source density: the entry's probability over the triangle's
// area), by the unshadowed target function; the kept sample's visibility is
// traced, and a hidden one keeps a weight of 0. Confidence 1.
#define TAVIK_BINDLESS_RAY_QUERY
#include "restir_common.glsl"

struct Bindings {
  Tlas tlas;
  RESTIR_SCENE_SLOTS
  Texture visibility;
  Texture depth;
  Texture normal;
  RawBuffer constants;
  RwTexture reservoirs;
  RwRawBuffer samples;
  RawBuffer lightBags;
  Texture velocity;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 4, local_size_y = 8) in;

float bagWord(RawBuffer bags, uint entry, uint word) {
  return uintBitsToFloat(rawLoad(bags, (entry * kRestirLightBagEntryWords + word) * 4u));
}

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  uvec2 pixel;
  uint index;
  if (!restirPixel(c, pixel, index)) return;
  const ivec2 texel = ivec2(pixel);
  const RestirSurface surface = restirLoadSurface(c, b.visibility, b.depth, b.normal, texel);
  if (!surface.valid) {
    restirStoreReservoir(b.reservoirs, texel, restirEmptyReservoir());
    restirStoreLightSample(b.samples, index, restirNoLightSample());
    return;
  }
  const uvec2 tile = pixel / kRestirBagTile;
  const uint bag = restirHash(userData0 ^ restirHash(tile.y * 65536u + tile.x)) % c.lightBagCount;
  RestirRandom rng = restirRandom(index, userData0);
  RestirPick pick = restirNoPick();
  for (uint i = 0u; i < kRestirCandidates; ++i) {
    const uint entry = bag * c.lightsPerBag + min(uint(restirNext(rng) * float(c.lightsPerBag)), c.lightsPerBag - 1u);
    const float pdf = bagWord(b.lightBags, entry, 10u);
    float u = restirNext(rng);
    float v = restirNext(rng);
    if (!(pdf > 0.0)) continue;
    if (u + v > 1.0) {
      u = 1.0 - u;
      v = 1.0 - v;
    }
    const vec3 v0 = vec3(bagWord(b.lightBags, entry, 0u), bagWord(b.lightBags, entry, 1u), bagWord(b.lightBags, entry, 2u));
    const vec3 e1 = vec3(bagWord(b.lightBags, entry, 3u), bagWord(b.lightBags, entry, 4u), bagWord(b.lightBags, entry, 5u));
    const vec3 e2 = vec3(bagWord(b.lightBags, entry, 6u), bagWord(b.lightBags, entry, 7u), bagWord(b.lightBags, entry, 8u));
    const vec3 normal = cross(e1, e2);
    const float area = 0.5 * length(normal);
    if (!(area > 0.0)) continue;
    RestirLightSample s;
    s.position = v0 + u * e1 + v * e2;
    s.normal = normal / (2.0 * area);
    s.radiance = rawLoad(b.lightBags, (entry * kRestirLightBagEntryWords + 9u) * 4u);
    const float target = restirTarget(surface, s);
    restirOffer(pick, rng, s, target, target * area / pdf);
  }
  RestirReservoir r = RestirReservoir(0.0, 1.0);
  if (pick.weightSum > 0.0 && pick.chosenTarget > 0.0) {
    r.w = pick.weightSum / (float(kRestirCandidates) * pick.chosenTarget);
    if (!restirVisible(b.tlas, surface, pick.chosen)) r.w = 0.0;
  }
  restirStoreReservoir(b.reservoirs, texel, r);
  restirStoreLightSample(b.samples, index, pick.chosen);
}
