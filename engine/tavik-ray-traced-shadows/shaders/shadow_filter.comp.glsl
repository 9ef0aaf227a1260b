#version 460
// The denoiser's three filter passes, one kernel each by FILTER_PASS: 0 at
// the traced extent from the reprojected visibility (its output is next
// frame's history), 1 up to the output extent, 2 at the output extent into
// the result. A pixel of a tile that is wholly lit or wholly shadowed takes
// the tile's value as it is; in any other tile, its 3 x 3 neighbourhood
// (every second pixel in pass 2) moves it: each neighbour pulls it a ninth of
// the way towards its own value, weighted by how well the two lie on one
// surface and face one way, and by how close their shadows are measured
// against the larger of their standard deviations: a steady hard edge
// (variance near zero) stays sharp, a noisy penumbra is smoothed. The weight
// between two pixels is the same seen from either, so what one gives the
// other takes: the filter moves light and keeps its sum, and a pixel lit
// alone among shadowed ones (sun through a small gap) keeps its share rather
// than losing it to its neighbours. The variance (.y) is filtered alongside
// with the squared shares, so each pass hands on the variance of its own
// mean.
//
// A pixel whose surface faces away from the sun is shadowed by that alone,
// whatever lies between it and the sun: it holds no sample of anyone's
// shadow. It keeps its 0 and takes no part in its neighbours' filtering, so
// the light of a sunlit leaf is never handed to the averted leaf beside it
// (where the cosine would zero it) nor darkened by it. Where the traced
// pixel a full-resolution pixel stands on is averted but the pixel itself
// faces the sun, the pixel takes the mean of its facing neighbours.
#include "shadow_common.glsl"

struct Bindings {
  Texture depth;
  Texture geometricNormal;
  RawBuffer tileMeta;
  Texture source;
  RwTexture target;
  // Column by column; a mat4 member here would straddle the validator's 16-byte rule.
  float clipToWorld[16];
  uint inputExtent[2];
  uint outputExtent[2];
  uint fullExtent[2];
  float one;
  uint fullResolution;
  uint frameValue;
  RawBuffer skyDisk;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

#if FILTER_PASS == 2
const int kStep = 2;
#else
const int kStep = 1;
#endif

// The shadow weight exp(-|v_p - v_q| / (kShadowSigma * max(sigma_p, sigma_q) + kShadowEpsilon)):
// with no variance a neighbour across a full edge keeps about a twentieth of
// its weight (the edge is softened by a pixel at most); a noisy neighbourhood
// (sigma near 0.5) keeps about a third.
const float kShadowSigma = 1.0;
const float kShadowEpsilon = 0.35;
// How far a neighbour of full weight pulls a pixel towards its own value:
// with all eight at full weight the pixel becomes the 3 x 3 mean.
const float kNeighbourShare = 1.0 / 9.0;

struct Surface {
  bool drawn;
  bool averted;  // drawn, and facing away from the sun
  vec3 position;
  vec3 normal;
};

mat4 clipToWorld(Bindings b) {
  float m[16] = b.clipToWorld;
  return mat4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

Surface surfaceAt(Bindings b, uvec2 pixel, vec3 sun) {
  uvec2 full = uvec2(b.fullExtent[0], b.fullExtent[1]);
  Surface s;
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  s.drawn = depth > 0.0;
  s.position = shadowWorldPosition(clipToWorld(b), pixel, full, depth);
  s.normal = shadowOctDecode(textureLoad(b.geometricNormal, ivec2(pixel), 0).xy);
  // The trace's own test: no ray left an averted surface.
  s.averted = s.drawn && !(dot(s.normal, sun) > 0.0);
  return s;
}

void main() {
  Bindings b = loadBindings();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uvec2 outputExtent = uvec2(b.outputExtent[0], b.outputExtent[1]);
  if (any(greaterThanEqual(pixel, outputExtent))) return;
  uvec2 full = uvec2(b.fullExtent[0], b.fullExtent[1]);
  uvec2 inputExtent = uvec2(b.inputExtent[0], b.inputExtent[1]);
#if FILTER_PASS == 0
  uint downscale = full.x / inputExtent.x;
  uvec2 traced = pixel;
  uvec2 here = pixel;  // in the source
#else
  uint downscale = b.fullResolution != 0u ? 1u : 2u;
  uvec2 traced = min(pixel / downscale, full / downscale - 1u);
  uvec2 here = inputExtent == outputExtent ? pixel : traced;
#endif
  uvec2 tracedExtent = full / downscale;
  vec3 sun = shadowDiskSunDirection(b.skyDisk);
  uint tile = rawLoad(b.tileMeta, shadowTileIndex(traced, tracedExtent.x) * 4u);
  Surface own = surfaceAt(b, min(pixel * (full.x / outputExtent.x), full - 1u), sun);
  vec2 value;
  if (own.averted) {
    value = vec2(0.0);
  } else if (shadowTileUniform(tile)) {
    value = vec2(shadowTileShadowed(tile) == 0u ? 1.0 : 0.0, 0.0);
  } else {
    // Source pixel k stands for this full-resolution pixel.
    uint sourceScale = full.x / inputExtent.x;
    Surface centre = surfaceAt(b, min(here * sourceScale, full - 1u), sun);
    // The neighbours are weighed against the surface they stand in for.
    Surface anchor = centre.averted ? own : centre;
    vec2 centreValue = textureLoad(b.source, ivec2(here), 0).xy;
    float centreDeviation = sqrt(max(centreValue.y, 0.0));
    float kept = 1.0;
    float taken = 0.0;
    value = vec2(0.0);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        ivec2 at = ivec2(here) + ivec2(dx, dy) * kStep;
        if ((dx == 0 && dy == 0) || any(lessThan(at, ivec2(0))) || any(greaterThanEqual(at, ivec2(inputExtent)))) {
          continue;
        }
        Surface s = surfaceAt(b, min(uvec2(at) * sourceScale, full - 1u), sun);
        if (s.averted) continue;
        float w = anchor.drawn == s.drawn ? 1.0 : 0.0;
        if (anchor.drawn && s.drawn) {
          vec3 offset = s.position - anchor.position;
          float planeDistance = max(abs(dot(anchor.normal, offset)), abs(dot(s.normal, offset)));
          w = exp(-planeDistance * 20.0) * pow(max(dot(anchor.normal, s.normal), 0.0), 8.0);
        }
        vec2 there = textureLoad(b.source, at, 0).xy;
        float stopping = kShadowSigma * max(centreDeviation, sqrt(max(there.y, 0.0))) + kShadowEpsilon;
        float share = kNeighbourShare * w;
        if (!centre.averted) share *= exp(-abs(centreValue.x - there.x) / stopping);
        kept -= share;
        taken += share;
        value += vec2(there.x * share, max(there.y, 0.0) * share * share);
      }
    }
    if (centre.averted) {
      value = taken > 0.0 ? vec2(value.x / taken, value.y / (taken * taken)) : vec2(0.0);
    } else {
      value += vec2(centreValue.x * kept, max(centreValue.y, 0.0) * kept * kept);
    }
  }
#if FILTER_PASS == 2
  textureStore(b.target, ivec2(pixel), vec4(clamp(value.x, 0.0, 1.0)));
#else
  textureStore(b.target, ivec2(pixel), vec4(value, 0.0, 0.0));
#endif
}
