#version 460
// "ReSTIR Spatial Search": a pixel's reservoir is resampled together with
// those of a few random neighbours whose surface is alike (normal and
// distance to the camera), normalised as in temporal reuse by the confidence
// of the reservoirs whose surface could have drawn the kept sample: which
// faces it and sees it, one ray per neighbour. The last search pass of the
// frame (second push word 1) traces the kept sample's visibility; a hidden
// one keeps a weight of 0 and its confidence, an estimate of no light.
#define TAVIK_BINDLESS_RAY_QUERY
#include "restir_common.glsl"

struct Bindings {
  Tlas tlas;
  RESTIR_SCENE_SLOTS
  Texture visibility;
  Texture depth;
  Texture normal;
  RawBuffer constants;
  Texture sourceReservoirs;
  RwTexture reservoirs;
  RawBuffer sourceSamples;
  RwRawBuffer samples;
  Texture velocity;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

bool alike(RestirConstants c, RestirSurface a, RestirSurface b) {
  const float da = distance(a.position, restirCameraPosition(c));
  const float db = distance(b.position, restirCameraPosition(c));
  return b.valid && dot(a.normal, b.normal) > 0.9 && abs(da - db) <= 0.1 * da;
}

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  uvec2 pixel;
  uint index;
  if (!restirPixel(c, pixel, index)) return;
  const uvec2 extent = uvec2(c.width, c.height);
  const ivec2 texel = ivec2(pixel);
  const RestirSurface surface = restirLoadSurface(c, b.visibility, b.depth, b.normal, texel);
  if (!surface.valid) {
    restirStoreReservoir(b.reservoirs, texel, restirEmptyReservoir());
    restirStoreLightSample(b.samples, index, restirNoLightSample());
    return;
  }
  RestirRandom rng = restirRandom(index, userData0);
  RestirPick pick = restirNoPick();
  const RestirReservoir own = restirLoadReservoir(b.sourceReservoirs, texel);
  const RestirLightSample ownSample = restirLoadLightSample(b.sourceSamples, index);
  restirOffer(pick, rng, ownSample, restirTarget(surface, ownSample), restirTarget(surface, ownSample) * own.w * own.m);
  float confidence = own.m;

  ivec2 neighbours[kRestirSpatialNeighbours];
  float neighbourConfidence[kRestirSpatialNeighbours];
  uint count = 0u;
  for (uint i = 0u; i < kRestirSpatialNeighbours; ++i) {
    const float angle = restirNext(rng) * 2.0 * kRestirPi;
    const float radius = sqrt(restirNext(rng)) * kRestirSpatialRadius;
    const ivec2 q = clamp(texel + ivec2(round(radius * vec2(cos(angle), sin(angle)))), ivec2(0), ivec2(extent) - 1);
    if (q == texel) continue;
    const RestirSurface other = restirLoadSurface(c, b.visibility, b.depth, b.normal, q);
    if (!alike(c, surface, other)) continue;
    const uint otherIndex = uint(q.y) * c.width + uint(q.x);
    const RestirReservoir r = restirLoadReservoir(b.sourceReservoirs, q);
    const RestirLightSample s = restirLoadLightSample(b.sourceSamples, otherIndex);
    const float target = restirTarget(surface, s);
    restirOffer(pick, rng, s, target, target * r.w * r.m);
    confidence += r.m;
    neighbours[count] = q;
    neighbourConfidence[count] = r.m;
    ++count;
  }

  RestirReservoir result = RestirReservoir(0.0, confidence);
  if (pick.weightSum > 0.0 && pick.chosenTarget > 0.0) {
    float z = own.m;
    // A neighbour's reservoir holds only samples its own surface sees (hidden
    // ones were dropped where they were drawn), so it could have drawn the
    // kept sample only where nothing hides it from that surface.
    for (uint i = 0u; i < count; ++i) {
      const RestirSurface other = restirLoadSurface(c, b.visibility, b.depth, b.normal, neighbours[i]);
      if (restirTarget(other, pick.chosen) > 0.0 && restirVisible(b.tlas, other, pick.chosen)) {
        z += neighbourConfidence[i];
      }
    }
    result.w = pick.weightSum / (z * pick.chosenTarget);
    if (userData1 != 0u && !restirVisible(b.tlas, surface, pick.chosen)) result.w = 0.0;
  }
  restirStoreReservoir(b.reservoirs, texel, result);
  restirStoreLightSample(b.samples, index, pick.chosen);
}
