// The occlusion test against a depth pyramid made by `build_depth_pyramid`
// (single_pass_downsample.hpp): level 0 is half the depth target, and each
// texel holds the farthest depth of its footprint; the last texel of a level
// also holds what an odd extent's halving left over, so a depth-target texel
// t lies under texel min(t >> (level + 1), extent - 1). Callers include
// bindless.glsl first.
#ifndef DEPTH_PYRAMID_TEST_GLSL
#define DEPTH_PYRAMID_TEST_GLSL

// Texels read per axis at most: the test reads up to the square of this.
#define DEPTH_PYRAMID_READS_PER_AXIS 4u
// The same for the second, finer look `depthPyramidHidesBoxFinely` takes
// where the first finds a texel not nearer than the box.
#define DEPTH_PYRAMID_FINE_READS_PER_AXIS 16u

// A box carried into clip space: the depth-target texels [first, last] of
// its footprint halved once (level 0's texels), and its nearest depth.
struct DepthPyramidFootprint {
  uvec2 first;
  uvec2 last;
  float nearest;
};

// The rectangle in normalized device coordinates that the box [lo, hi],
// carried into clip space by `toClip`, covers, and its nearest depth (the
// largest: depth is reversed); false where a corner lies on or behind the eye
// plane.
bool boxScreenBounds(mat4 toClip, vec3 lo, vec3 hi, out vec2 ndcLo, out vec2 ndcHi, out float nearest) {
  ndcLo = vec2(1.0e30);
  ndcHi = vec2(-1.0e30);
  nearest = 0.0;
  for (uint corner = 0u; corner < 8u; ++corner) {
    const vec3 p =
        vec3((corner & 1u) != 0u ? hi.x : lo.x, (corner & 2u) != 0u ? hi.y : lo.y, (corner & 4u) != 0u ? hi.z : lo.z);
    const vec4 c = toClip * vec4(p, 1.0);
    if (c.w <= 0.0) return false;
    const vec3 ndc = c.xyz / c.w;
    ndcLo = min(ndcLo, ndc.xy);
    ndcHi = max(ndcHi, ndc.xy);
    nearest = max(nearest, ndc.z);
  }
  return true;
}

// Whether the box [lo, hi], carried into clip space by `toClip`, has a
// footprint the pyramid can judge on a depth target of `depthSize` texels.
// Depth is reversed (0 at infinity, nearer is larger), so farthest is the
// minimum, and a box is hidden when even its nearest corner (its largest
// depth) lies below the farthest depth everywhere it covers: strictly, so a
// surface never hides itself. Anything the test cannot bound is not hidden: a
// corner on or behind the eye plane, a footprint off the screen, a pyramid of
// another extent than `depthSize` halved.
bool depthPyramidFootprint(Texture pyramid, uvec2 depthSize, mat4 toClip, vec3 lo, vec3 hi,
                           out DepthPyramidFootprint footprint) {
  footprint = DepthPyramidFootprint(uvec2(0u), uvec2(0u), 0.0);
  vec2 ndcLo, ndcHi;
  float nearest;
  if (!boxScreenBounds(toClip, lo, hi, ndcLo, ndcHi, nearest)) return false;
  // Depth-target texels: +y is up in clip space and row 0 is the top. One
  // texel of margin on each side covers rounding and a sub-texel jitter.
  const vec2 size = vec2(depthSize);
  const vec2 texelLo = floor(vec2(ndcLo.x * 0.5 + 0.5, 0.5 - ndcHi.y * 0.5) * size) - 1.0;
  const vec2 texelHi = floor(vec2(ndcHi.x * 0.5 + 0.5, 0.5 - ndcLo.y * 0.5) * size) + 1.0;
  if (any(greaterThan(texelLo, size - 1.0)) || any(lessThan(texelHi, vec2(0.0)))) return false;
  footprint.first = uvec2(clamp(texelLo, vec2(0.0), size - 1.0)) >> 1u;
  footprint.last = uvec2(clamp(texelHi, vec2(0.0), size - 1.0)) >> 1u;
  footprint.nearest = nearest;
  return !any(greaterThanEqual(footprint.last, uvec2(textureSize(pyramid, 0)) + 1u));
}

// The finest level at which the footprint spans at most `readsPerAxis`
// texels each way, and those texels; -1 past the last level.
int depthPyramidLevel(Texture pyramid, DepthPyramidFootprint footprint, uint readsPerAxis, out uvec2 lo2,
                      out uvec2 hi2) {
  const int levels = textureQueryLevels(tavik_textures2D[nonuniformEXT(handleIndex(pyramid.handle))]);
  for (int level = 0; level < levels; ++level) {
    const uvec2 lastTexel = uvec2(textureSize(pyramid, level)) - 1u;
    lo2 = min(footprint.first >> uint(level), lastTexel);
    hi2 = min(footprint.last >> uint(level), lastTexel);
    if (all(lessThan(hi2 - lo2, uvec2(readsPerAxis)))) return level;
  }
  lo2 = uvec2(0u);
  hi2 = uvec2(0u);
  return -1;
}

// Whether every texel [lo2, hi2] of `level` lies nearer than `nearest`.
bool depthPyramidTexelsNearer(Texture pyramid, int level, uvec2 lo2, uvec2 hi2, float nearest) {
  for (uint y = lo2.y; y <= hi2.y; ++y) {
    for (uint x = lo2.x; x <= hi2.x; ++x) {
      if (!(nearest < textureLoad(pyramid, ivec2(x, y), level).x)) return false;
    }
  }
  return true;
}

// The finest level at which the footprint spans at most
// DEPTH_PYRAMID_READS_PER_AXIS texels each way, read texel by texel. With
// two texels a way a box of a few texels is judged by a region up to about
// four times its width, which among foliage and between buildings is seldom
// all nearer than the box; four keep the region within about twice it.
bool depthPyramidFootprintHidden(Texture pyramid, DepthPyramidFootprint footprint, out int level) {
  uvec2 lo2, hi2;
  level = depthPyramidLevel(pyramid, footprint, DEPTH_PYRAMID_READS_PER_AXIS, lo2, hi2);
  return level >= 0 && depthPyramidTexelsNearer(pyramid, level, lo2, hi2, footprint.nearest);
}

// Whether the box [lo, hi], carried into clip space by `toClip`, lies behind
// what the pyramid holds everywhere it covers on a depth target of
// `depthSize` texels (see `depthPyramidFootprint`).
bool depthPyramidHidesBox(Texture pyramid, uvec2 depthSize, mat4 toClip, vec3 lo, vec3 hi) {
  DepthPyramidFootprint footprint;
  if (!depthPyramidFootprint(pyramid, depthSize, toClip, lo, hi, footprint)) return false;
  int level;
  return depthPyramidFootprintHidden(pyramid, footprint, level);
}

// `depthPyramidHidesBox`, and where its texels do not hide the box, the same
// question asked again at the finest level where the footprint spans at most
// DEPTH_PYRAMID_FINE_READS_PER_AXIS texels each way. A texel of a coarser
// level holds the farthest depth of everything under it, so a surface open
// beside the box (a gap between leaves, the sky past a crown) keeps every
// box that texel reaches; the finer level sees only what lies under the
// footprint. The finer texels never hold a farther depth than the coarser
// ones above them, so the second look hides no box the frame's depth shows.
bool depthPyramidHidesBoxFinely(Texture pyramid, uvec2 depthSize, mat4 toClip, vec3 lo, vec3 hi) {
  DepthPyramidFootprint footprint;
  if (!depthPyramidFootprint(pyramid, depthSize, toClip, lo, hi, footprint)) return false;
  int coarse;
  if (depthPyramidFootprintHidden(pyramid, footprint, coarse)) return true;
  uvec2 lo2, hi2;
  const int fine = depthPyramidLevel(pyramid, footprint, DEPTH_PYRAMID_FINE_READS_PER_AXIS, lo2, hi2);
  return fine >= 0 && fine < coarse && depthPyramidTexelsNearer(pyramid, fine, lo2, hi2, footprint.nearest);
}

#endif
