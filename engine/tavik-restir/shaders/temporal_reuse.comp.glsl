#version 460
// "Temporal Reuse": a pixel's new reservoir is resampled together with the
// reservoir its surface had on the previous frame (found through the
// reprojection helper), whose confidence is capped at a multiple of the new
// one. The combined weight is normalised by the confidence of those
// reservoirs whose own surface could have drawn the kept sample, so the
// result stays unbiased where the two surfaces see different lights. The
// previous surface is the previous frame's depth at its pixel seen through
// the previous camera, as that frame placed it (without a previous depth, the
// reprojection helper's depth there), with this pixel's normal (last frame's
// normals are not kept). Without spatial reuse this is the frame's final
// reservoir, and its estimate goes to the output.
#include "restir_common.glsl"
#include "restir_albedo.glsl"

struct Bindings {
  RESTIR_SCENE_SLOTS
  Texture visibility;
  Texture depth;
  Texture normal;
  Texture reprojection;
  Texture previousDepth;  // absent on the first frame
  RawBuffer constants;
  Texture primaryReservoirs;
  RawBuffer primarySamples;
  Texture previousReservoirs;
  RawBuffer previousSamples;
  RwTexture reservoirs;
  RwRawBuffer samples;
  RwTexture target;
  RwRawBuffer temporalIndices;
  Texture velocity;
  Texture extra;  // absent without the G-buffer's sixth texture
  Texture texCoords;  // the G-buffer's first texture; absent: the triangles' first corners
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32, local_size_y = 1) in;

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  uvec2 pixel;
  uint index;
  if (!restirPixel(c, pixel, index)) return;
  const uvec2 extent = uvec2(c.width, c.height);
  const ivec2 texel = ivec2(pixel);
  const RestirSurface surface = restirLoadSurface(c, b.visibility, b.depth, b.normal, texel);
  const RestirReservoir current = restirLoadReservoir(b.primaryReservoirs, texel);
  const RestirLightSample currentSample = restirLoadLightSample(b.primarySamples, index);
  uint previousIndex = kRestirNoIndex;
  if (!surface.valid) {
    rawStore(b.temporalIndices, index * 4u, kRestirNoIndex);
    restirStoreReservoir(b.reservoirs, texel, restirEmptyReservoir());
    restirStoreLightSample(b.samples, index, restirNoLightSample());
    return;
  }

  RestirRandom rng = restirRandom(index, userData0);
  RestirPick pick = restirNoPick();
  float confidence = current.m;
  restirOffer(pick, rng, currentSample, restirTarget(surface, currentSample), restirTarget(surface, currentSample) *
                                                                                current.w * current.m);
  const vec4 motion = textureLoad(b.reprojection, texel, 0);
  const vec2 previousUv = (vec2(pixel) + 0.5) / vec2(extent) + motion.xy;
  RestirReservoir previous = restirEmptyReservoir();
  vec3 previousPosition = surface.position;
  if (motion.w > 0.5 && all(greaterThanEqual(previousUv, vec2(0.0))) && all(lessThan(previousUv, vec2(1.0)))) {
    const uvec2 previousPixel = min(uvec2(previousUv * vec2(extent)), extent - 1u);
    previousIndex = previousPixel.y * c.width + previousPixel.x;
    previous = restirLoadReservoir(b.previousReservoirs, ivec2(previousPixel));
    previous.m = min(previous.m, kRestirTemporalConfidenceCap * max(current.m, 1.0));
    // The previous frame placed its surface by its own depth through its own
    // (jittered) camera; the reprojection helper's depth is this frame's
    // surface seen without the jitter, which through that camera lands beside
    // it, and a sample the previous surface drew may then seem below the
    // horizon: the history's confidence would be left out of the
    // normalisation and its weight would grow from frame to frame.
    float previousDepth = motion.z;
    if (handleIsValid(b.previousDepth.handle)) {
      const ivec2 size = textureSize(b.previousDepth, 0);
      previousDepth = textureLoad(b.previousDepth, min(ivec2(previousPixel), size - 1), 0).r;
    }
    if (previousDepth > 0.0) {
      previousPosition =
          restirWorldPosition(restirPreviousClipToWorld(c), vec2(previousPixel) + 0.5, extent, previousDepth);
    }
    const RestirLightSample previousSample = restirLoadLightSample(b.previousSamples, previousIndex);
    const float target = restirTarget(surface, previousSample);
    restirOffer(pick, rng, previousSample, target, target * previous.w * previous.m);
    confidence += previous.m;
  }
  rawStore(b.temporalIndices, index * 4u, previousIndex);

  RestirReservoir result = RestirReservoir(0.0, confidence);
  if (pick.weightSum > 0.0 && pick.chosenTarget > 0.0) {
    float z = current.m;
    if (previousIndex != kRestirNoIndex && restirTarget(previousPosition, surface.normal, pick.chosen) > 0.0) {
      z += previous.m;
    }
    result.w = pick.weightSum / (z * pick.chosenTarget);
  }
  restirStoreReservoir(b.reservoirs, texel, result);
  restirStoreLightSample(b.samples, index, pick.chosen);
  if (c.spatialReuse == 0u) {
    // The material model of every record: push-constant word 1.
    const vec3 albedo = restirSurfaceAlbedo(b.materials, userData1, b.world, b.virtualTextures, b.visibility,
                                            b.texCoords, texel);
    restirAddToOutput(b.target, texel, restirShade(surface, albedo, pick.chosen) * result.w / restirPassCount(c));
  }
}
