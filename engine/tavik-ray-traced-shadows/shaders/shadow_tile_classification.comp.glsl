#version 460
// One group per 8 x 8 traced tile: reprojects each pixel into last frame's
// filtered shadows, updates its visibility moments (mean, mean of squares,
// frames accumulated, at most kMaxFrames, and the view depth of the surface
// they were accumulated on) and counts the tile's pixels whose mean is lit,
// shadowed and in between into its metadata word. "Reprojection Results"
// holds the temporal mean of the raw visibility and its variance; without
// history (the first frame, a pixel that comes from off screen, nothing
// drawn, a sun that has moved, another surface there last frame) it is this
// frame's visibility alone. The mean never takes in last frame's filtered
// shadows, so the filters' reach does not grow from frame to frame.
//
// The history remembers the sun direction it was made with (a 16-byte
// record: the direction, then a zero word); where this frame's sun is more
// than kSunHeldAngle from it every shadow may have moved, so the history is
// dropped and this frame's direction starts the next one.
//
// The history is the surface's own only where last frame's depth at the
// reprojected place is this surface's depth in last frame's view. Where the
// camera's sub-pixel jitter alone moves a pixel between a leaf and what lies
// behind it, the two differ by far more than a pixel's slope: a history
// taken across would hand the lit leaf the shadow of the ground behind it and
// the ground the leaf's light, so that the resolved image, which weighs each
// by its own colour, loses light where bright lit surfaces stand over dark
// shadowed ones.
//
// A pixel whose surface faces away from the sun is shadowed without a ray
// and holds no sample of a shadow: the tile's counts leave it out (the
// filters give it its 0 themselves), and so does a neighbour's clamp range.
#include "shadow_common.glsl"

struct Bindings {
  Texture depth;
  Texture classificationInput;
  Texture filteredHistory;
  Texture hits;
  RwRawBuffer tileMeta;
  RwTexture reprojection;
  Texture previousMoments;  // absent on the first frame
  RwTexture moments;
  vec3 cameraPosition;
  uint firstFrame;
  uint traced[2];
  float inverseTraced[2];
  mat4 clipToWorld;
  mat4 reprojectionMatrix;
  mat4 inverseSecond;
  uint downscale;
  uint frameValue;
  float inverseOutput[2];
  RawBuffer skyDisk;
  RawBuffer previousSun;  // absent on the first frame
  RwRawBuffer sun;
  Texture geometricNormal;
};
TAVIK_DECLARE_BINDINGS()

const float kMaxFrames = 16.0;
// A tenth of a degree, in radians: a shadow cast 10 m away moves under 2 cm.
const float kSunHeldAngle = 0.0017453;
// An accumulated visibility this close to 1 or 0 counts as wholly lit or shadowed.
const float kSettled = 1.0 / 512.0;
// How far, in pixels across the view, the point a pixel shows may move
// between frames on one surface: the jitter moves it by up to a pixel.
const float kHeldPixels = 2.0;
// The least cosine between the view ray and a surface the depth test allows
// for: a surface seen more edge-on than this may be taken for another.
const float kGrazing = 0.1;

layout(local_size_x = 8, local_size_y = 8) in;

shared uint litCount;
shared uint shadowedCount;
shared uint partialCount;

// Whether this frame's sun is within kSunHeldAngle of the one the history was
// made with; the first invocation records the direction the next frame's
// history is made with.
bool sunHeldSinceHistory(Bindings b) {
  vec3 sun = shadowDiskSunDirection(b.skyDisk);
  // A zero record (no history yet) holds no direction, so it is never held.
  vec3 historySun = vec3(0.0);
  if (handleIsValid(b.previousSun.handle)) {
    historySun =
        uintBitsToFloat(uvec3(rawLoad(b.previousSun, 0u), rawLoad(b.previousSun, 4u), rawLoad(b.previousSun, 8u)));
  }
  // The chord between unit vectors: the angle, at these sizes.
  bool held = distance(historySun, sun) <= kSunHeldAngle;
  if (all(equal(gl_GlobalInvocationID.xy, uvec2(0u)))) {
    uvec3 kept = floatBitsToUint(held ? historySun : sun);
    rawStore(b.sun, 0u, kept.x);
    rawStore(b.sun, 4u, kept.y);
    rawStore(b.sun, 8u, kept.z);
    rawStore(b.sun, 12u, 0u);
  }
  return held;
}

// This frame's moments of a traced pixel inside the extent, and the variance
// handed to the filters.
struct Accumulated {
  vec4 moments;
  float variance;
  bool averted;
};

// Whether full pixel `pixel` shows a surface facing away from `sun`, the
// trace's test for a pixel it sends no ray from.
bool averted(Bindings b, uvec2 pixel, vec3 sun) {
  if (!(textureLoad(b.depth, ivec2(pixel), 0).r > 0.0)) return false;
  return !(dot(shadowOctDecode(textureLoad(b.geometricNormal, ivec2(pixel), 0).xy), sun) > 0.0);
}

// The view depth of a point whose homogeneous view position (before the
// divide) is `view`, whichever way the view's z axis points.
float viewDepth(vec4 view) { return abs(view.z / view.w); }

// Whether last frame's surface at the reprojected place, at view depth
// `stored`, is the surface of full pixel `pixel` at reversed depth `depth`,
// whose depth in last frame's view is `previousDepth`: their depths agree
// within what kHeldPixels of the pixel's footprint allow on the surface's
// slope.
bool sameSurface(Bindings b, uvec2 pixel, uvec2 full, float depth, float previousDepth, float stored) {
  vec2 ndc = shadowPixelNdc(pixel, full);
  vec4 here = b.inverseSecond * vec4(ndc, depth, 1.0);
  vec4 beside = b.inverseSecond * vec4(ndc + vec2(0.0, 2.0 / float(full.y)), depth, 1.0);
  float distanceHere = viewDepth(here);
  float footprint = distance(here.xyz / here.w, beside.xyz / beside.w) / max(distanceHere, 1e-6);
  vec3 position = shadowWorldPosition(b.clipToWorld, pixel, full, depth);
  vec3 toEye = normalize(b.cameraPosition - position);
  vec3 normal = shadowOctDecode(textureLoad(b.geometricNormal, ivec2(pixel), 0).xy);
  float facing = max(abs(dot(normal, toEye)), kGrazing);
  return abs(stored - previousDepth) <= kHeldPixels * footprint / facing * max(stored, previousDepth);
}

Accumulated accumulate(Bindings b, uvec2 traced, uvec2 extent, bool sunHeld, vec3 sun) {
  float visibility = shadowMaskBlocked(b.hits, traced) ? 0.0 : 1.0;
  uvec2 full = uvec2(round(vec2(1.0) / vec2(b.inverseOutput[0], b.inverseOutput[1])));
  uvec2 pixel = shadowFullPixel(traced, b.downscale, full);
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  vec4 previousClip = b.reprojectionMatrix * vec4(shadowPixelNdc(pixel, full), depth, 1.0);
  vec2 previousNdc = previousClip.xy / previousClip.w;
  vec2 previousUv = vec2(previousNdc.x * 0.5 + 0.5, 0.5 - previousNdc.y * 0.5);
  ivec2 previous = ivec2(floor(previousUv * vec2(extent)));
  bool history = b.firstFrame == 0u && sunHeld && depth > 0.0 && previousClip.w > 0.0 &&
                 all(greaterThanEqual(previous, ivec2(0))) && all(lessThan(previous, ivec2(extent))) &&
                 handleIsValid(b.previousMoments.handle);
  float ownDepth = depth > 0.0 ? viewDepth(b.inverseSecond * vec4(shadowPixelNdc(pixel, full), depth, 1.0)) : 0.0;

  // A pixel without a surface (the sky) counts no frames: a surface that
  // shows there next frame (a leaf the jitter moves over it) starts afresh,
  // not from the full light of the sky pixel, which traces no ray.
  Accumulated result = Accumulated(vec4(visibility, visibility, depth > 0.0 ? 1.0 : 0.0, ownDepth), 0.0,
                                   averted(b, pixel, sun));
  if (!history) return result;
  // A branch of its own: as a selection the load ran for an empty slot too.
  vec4 before = textureLoad(b.previousMoments, previous, 0);
  // The reprojection maps the homogeneous view point, so the previous clip
  // position's w is the view depth there times this point's w.
  float previousDepth = previousClip.w / (b.inverseSecond * vec4(shadowPixelNdc(pixel, full), depth, 1.0)).w;
  if (!(before.w > 0.0) || !sameSurface(b, pixel, full, depth, previousDepth, before.w)) return result;
  // History outside what this frame's 3 x 3 neighbourhood shows is stale (a
  // shadow moved): it is clamped to that range, so a moving shadow leaves
  // no trail where it has gone. The range widens by the pixel's own spread
  // over time: where the sun comes and goes with the view's sub-pixel
  // jitter (a gap between leaves) the mean holds in a frame whose whole
  // neighbourhood is dark, while a pixel that was steadily lit or shadowed
  // (no spread) follows a moving shadow at once. The spread is the
  // history's sample deviation, so a history of one frame, which shows
  // none, is not clamped. The clamp moves the mean and keeps the spread.
  vec2 range = vec2(1.0, 0.0);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      uvec2 at = uvec2(clamp(ivec2(traced) + ivec2(dx, dy), ivec2(0), ivec2(extent) - 1));
      // The pixel's own value always counts, so the range is never empty.
      if ((dx != 0 || dy != 0) && averted(b, shadowFullPixel(at, b.downscale, full), sun)) continue;
      float v = shadowMaskBlocked(b.hits, at) ? 0.0 : 1.0;
      range = vec2(min(range.x, v), max(range.y, v));
    }
  }
  float spread = max(before.y - before.x * before.x, 0.0);
  float deviation = before.z > 1.0 ? sqrt(spread * before.z / (before.z - 1.0)) : 1.0;
  float mean = clamp(before.x, range.x - deviation, range.y + deviation);
  before.xy = vec2(mean, mean * mean + spread);
  float frames = min(before.z + 1.0, kMaxFrames);
  float alpha = 1.0 / frames;
  result.moments = vec4(mix(before.xy, vec2(visibility, visibility * visibility), alpha), frames, ownDepth);
  // The spatially filtered variance of last frame steadies this frame's.
  float filteredVariance = textureLoad(b.filteredHistory, previous, 0).y;
  result.variance = mix(filteredVariance, max(result.moments.y - result.moments.x * result.moments.x, 0.0), alpha);
  return result;
}

void main() {
  Bindings b = loadBindings();
  uvec2 traced = gl_GlobalInvocationID.xy;
  uvec2 extent = uvec2(b.traced[0], b.traced[1]);
  bool sunHeld = sunHeldSinceHistory(b);
  if (gl_LocalInvocationIndex == 0u) {
    litCount = 0u;
    shadowedCount = 0u;
    partialCount = 0u;
  }
  barrier();
  bool inside = all(lessThan(traced, extent));
  Accumulated accumulated = Accumulated(vec4(0.0), 0.0, false);
  if (inside) {
    accumulated = accumulate(b, traced, extent, sunHeld, shadowDiskSunDirection(b.skyDisk));
    textureStore(b.moments, ivec2(traced), accumulated.moments);
    textureStore(b.reprojection, ivec2(traced), vec4(accumulated.moments.x, accumulated.variance, 0.0, 0.0));
    // The tile's pixels are counted by their accumulated visibility, which the
    // filters smooth: a tile whose rays are all blocked in this frame but
    // whose history holds light is filtered, not taken as wholly shadowed.
    // An averted pixel is counted as none of them.
    float mean = accumulated.moments.x;
    if (!accumulated.averted) {
      if (mean >= 1.0 - kSettled) atomicAdd(litCount, 1u);
      else if (mean <= kSettled) atomicAdd(shadowedCount, 1u);
      else atomicAdd(partialCount, 1u);
    }
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u) {
    rawStore(b.tileMeta, shadowTileIndex(traced, extent.x) * 4u, shadowTileWord(litCount, shadowedCount, partialCount));
  }
}
