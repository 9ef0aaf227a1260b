#version 460
// One thread per instance (an entry of the nodes-with-mesh list). An instance
// survives when its node's box, moved by the node's world transform, is not
// wholly outside one plane of the view (the sides and the near plane, which
// also takes everything behind the camera); with node flags bound, when its
// node was visible last frame in the first phase (phase flag 1) or was not in
// the second (phase flag 0), so the second phase draws what the first did
// not; and, with a depth pyramid bound (the second phase), when the pyramid
// does not show the box behind what the first phase drew. A node without a
// box is kept.
//
// A split by distance orders the second phase front to back, so that what
// it draws near the eye fills the holes the first phase left in its depth
// before the rest is tested: with split mode 1 only the records in the
// `splitBuckets` buckets of instances whose box comes within `splitDistance`
// of the eye (view depth, the clip w of its nearest corner) survive; with
// mode 2 exactly those records are dropped (mode 1 drew them) and the rest
// are tested as usual, against a pyramid that also holds what mode 1 drew.
// Either mode's decision for a record is the same function of the node's box
// and transform, so each record falls to one of the two.
//
// Where the pyramid does not hide the whole box, `boxSplits` (2 or more)
// asks again of the box cut into that many equal slices along each of its
// axes that has an extent: the node is hidden when every part is. Each part
// is judged by its own screen rectangle and its own nearest corner, so what
// the whole box's rectangle reaches beside its outline, and what lies
// between its nearest corner and the depth of its farther parts (a rock or
// a crown seen at a slant behind a ridge or a wall), no longer keeps it. The
// parts fill the box, so nothing in the box is hidden that the pyramid shows.
//
// Each box (or part) is judged only over the depth texels it could write: a
// triangle inside it covers a texel only where it covers the texel's centre,
// so the texels are those whose centres its screen rectangle reaches, grown
// by a quarter texel each way for the rasterizer's snapping of vertices (the
// matrix is the one the raster passes draw with, jitter and all). A box
// between two rows or columns of centres is judged over the texels it lies
// in. Where those texels span at most `FULL_DEPTH_READS_PER_AXIS` a side and
// the pyramid does not hide the box, the depth target itself is read there:
// the pyramid's first level already holds the farthest of four of its
// texels, which beside a small box are mostly surfaces it does not cover.
//
// With `skipBetweenCentres`, a node is also dropped where its box covers no
// texel centre of the depth target: its screen rectangle, grown by a quarter
// texel each way for the rasterizer's snapping of vertices, lies between two
// neighbouring rows or columns of centres. A triangle inside the box then
// covers no sample, so nothing the node draws would write a texel (a distant
// stone, a twig seen end on). The matrix is the one the raster passes draw
// with, jitter and all; a corner on or behind the eye plane keeps the node.
//
// Counting (the default): every record of a surviving instance adds one to
// its draw slot's instance counter in its bucket, and the slot's first
// instance adds one draw to the bucket's count. GROUP_INSTANCES: the same
// decision, then every record takes the next entry of its draw slot's range
// (the slot's prefix word is the cursor) and writes node and mesh part there.
// A record draws its part at the node's designated LOD (see
// `cullingDesignatedSlot`).
#include "bindless.glsl"
#include "culling_layout.glsl"
#include "culling_box.glsl"
#include "depth_pyramid_test.glsl"

// Depth-target texels read per axis at most where a small box is judged on the target itself.
#define FULL_DEPTH_READS_PER_AXIS 16

struct Bindings {
  mat4 worldToClip;
  uint depthWidth;
  uint depthHeight;
  uint instanceCount;
  uint meshPartCount;
  uint phaseFlag;
  uint splitMode;     // 0 none, 1 the near instances only, 2 the rest (see above)
  uint splitBuckets;  // bit n: bucket n's records follow the split
  float splitDistance;
  uint boxSplits;     // slices per axis of the second look at a box (see above); 0 or 1 takes none
  uint skipBetweenCentres;  // 1: drop the nodes whose box covers no texel centre (see above)
  RawBuffer transforms[3];  // world (64 bytes per node slot), inverse transpose, previous
  RawBuffer meshSlots[8];   // 5: the nodes' local boxes, 24 bytes per node slot
#ifdef GROUP_INSTANCES
  RawBuffer drawSlots;
#endif
  uint materialSetting;
  RawBuffer materialSlots[4];
  uint virtualTexturing[34];
  RawBuffer nodesWithMesh;
  RawBuffer partPrefixSum;
  RawBuffer drawParts;
  RawBuffer visibilityFlags;
  Texture depth;
  Texture depthPyramid;
#ifdef GROUP_INSTANCES
  RwRawBuffer prefixSum[CULLING_BUCKET_SLOTS];
  RwRawBuffer perDrawData[CULLING_BUCKET_SLOTS];
#else
  RwRawBuffer drawCounts[CULLING_BUCKET_SLOTS];
  RwRawBuffer instanceCounters[CULLING_BUCKET_SLOTS];
#endif
};
TAVIK_DECLARE_BINDINGS()

uint wordCount(RawBuffer source) { return cullingWordCount(source); }

bool insideView(Bindings b, uint node) {
  vec3 lo, hi;
  if (!cullingNodeBox(b.meshSlots[5], node, lo, hi)) return true;
  if (any(greaterThan(lo, hi))) return false;  // the empty box of a node without a mesh
  const mat4 toClip = b.worldToClip * cullingLoadMatrix(b.transforms[0], node * 64u);
  // No far plane: the reversed, infinite projection has none.
  return (cullingBoxOutside(toClip, lo, hi) & ~CULLING_FAR_PLANE) == 0u;
}

// Whether the node's box covers no texel centre of the depth target (see
// `skipBetweenCentres` above). Texel k's centre lies at k + 0.5, rows counted
// from the top.
bool betweenTexelCentres(Bindings b, uint node) {
  vec3 lo, hi;
  if (!cullingNodeBox(b.meshSlots[5], node, lo, hi)) return false;
  const mat4 toClip = b.worldToClip * cullingLoadMatrix(b.transforms[0], node * 64u);
  vec2 ndcLo = vec2(1.0e30);
  vec2 ndcHi = vec2(-1.0e30);
  for (uint corner = 0u; corner < 8u; ++corner) {
    const vec3 p =
        vec3((corner & 1u) != 0u ? hi.x : lo.x, (corner & 2u) != 0u ? hi.y : lo.y, (corner & 4u) != 0u ? hi.z : lo.z);
    const vec4 c = toClip * vec4(p, 1.0);
    if (c.w <= 0.0) return false;
    ndcLo = min(ndcLo, c.xy / c.w);
    ndcHi = max(ndcHi, c.xy / c.w);
  }
  const vec2 size = vec2(b.depthWidth, b.depthHeight);
  const vec2 first = vec2(ndcLo.x * 0.5 + 0.5, 0.5 - ndcHi.y * 0.5) * size - 0.25;
  const vec2 last = vec2(ndcHi.x * 0.5 + 0.5, 0.5 - ndcLo.y * 0.5) * size + 0.25;
  // The last centre at or before `last` comes before the first at or after `first`.
  return any(lessThan(floor(last - 0.5), ceil(first - 0.5)));
}

// The bound `at` of `counts` equal slices of [lo, hi] per axis: exactly `lo`
// and `hi` at the ends, and one expression between, so that neighbouring
// parts meet without a gap.
vec3 splitBound(vec3 lo, vec3 hi, uvec3 at, uvec3 counts) {
  vec3 bound;
  for (uint k = 0u; k < 3u; ++k) {
    bound[k] = at[k] == 0u        ? lo[k]
               : at[k] >= counts[k] ? hi[k]
                                    : lo[k] + (hi[k] - lo[k]) * (float(at[k]) / float(counts[k]));
  }
  return bound;
}

// The depth-target texels a box could write (see above), [first, last], and
// its nearest depth; false where the test cannot bound it: a corner on or
// behind the eye plane, or no texel of the target.
bool boxTexels(Bindings b, mat4 toClip, vec3 lo, vec3 hi, out ivec2 first, out ivec2 last, out float nearest) {
  first = ivec2(0);
  last = ivec2(-1);
  vec2 ndcLo, ndcHi;
  if (!boxScreenBounds(toClip, lo, hi, ndcLo, ndcHi, nearest)) return false;
  // +y is up in clip space and row 0 is the top; texel k's centre lies at k + 0.5.
  const vec2 size = vec2(b.depthWidth, b.depthHeight);
  const vec2 from = vec2(ndcLo.x * 0.5 + 0.5, 0.5 - ndcHi.y * 0.5) * size - 0.25;
  const vec2 to = vec2(ndcHi.x * 0.5 + 0.5, 0.5 - ndcLo.y * 0.5) * size + 0.25;
  vec2 firstCentre = ceil(from - 0.5);
  vec2 lastCentre = floor(to - 0.5);
  // Between two centres: the texels the rectangle lies in.
  const bvec2 between = lessThan(lastCentre, firstCentre);
  firstCentre = mix(firstCentre, floor(from), between);
  lastCentre = mix(lastCentre, floor(to), between);
  if (any(greaterThan(firstCentre, size - 1.0)) || any(lessThan(lastCentre, vec2(0.0)))) return false;
  first = ivec2(clamp(firstCentre, vec2(0.0), size - 1.0));
  last = ivec2(clamp(lastCentre, vec2(0.0), size - 1.0));
  return true;
}

// Whether every depth-target texel [first, last] lies nearer than `nearest`.
bool depthTexelsNearer(Texture depth, ivec2 first, ivec2 last, float nearest) {
  for (int y = first.y; y <= last.y; ++y) {
    for (int x = first.x; x <= last.x; ++x) {
      if (!(nearest < textureLoad(depth, ivec2(x, y), 0).x)) return false;
    }
  }
  return true;
}

// Whether the box [lo, hi] lies behind what the pyramid (and, for a small
// box, the depth target it was built from) holds over every texel the box
// could write: first at the finest pyramid level where those texels span at
// most DEPTH_PYRAMID_READS_PER_AXIS texels, then finer (the depth target
// itself for a small box, else the finest level within
// DEPTH_PYRAMID_FINE_READS_PER_AXIS). A finer texel never holds a farther
// depth than the coarser one above it, so no look hides what another shows.
bool hiddenBox(Bindings b, mat4 toClip, vec3 lo, vec3 hi) {
  ivec2 first, last;
  float nearest;
  if (!boxTexels(b, toClip, lo, hi, first, last, nearest)) return false;
  const DepthPyramidFootprint footprint = DepthPyramidFootprint(uvec2(first) >> 1u, uvec2(last) >> 1u, nearest);
  if (any(greaterThanEqual(footprint.last, uvec2(textureSize(b.depthPyramid, 0)) + 1u))) return false;
  int coarse;
  if (depthPyramidFootprintHidden(b.depthPyramid, footprint, coarse)) return true;
  if (handleIsValid(b.depth.handle) && all(equal(uvec2(textureSize(b.depth, 0)), uvec2(b.depthWidth, b.depthHeight))) &&
      all(lessThan(last - first, ivec2(FULL_DEPTH_READS_PER_AXIS)))) {
    return depthTexelsNearer(b.depth, first, last, nearest);
  }
  uvec2 lo2, hi2;
  const int fine = depthPyramidLevel(b.depthPyramid, footprint, DEPTH_PYRAMID_FINE_READS_PER_AXIS, lo2, hi2);
  return fine >= 0 && fine < coarse && depthPyramidTexelsNearer(b.depthPyramid, fine, lo2, hi2, nearest);
}

// Whether the pyramid shows the node's box behind what the first phase drew:
// the whole box, or else each of its `boxSplits`-per-axis parts.
bool occluded(Bindings b, uint node) {
  vec3 lo, hi;
  if (!cullingNodeBox(b.meshSlots[5], node, lo, hi)) return false;
  const mat4 toClip = b.worldToClip * cullingLoadMatrix(b.transforms[0], node * 64u);
  if (hiddenBox(b, toClip, lo, hi)) return true;
  const uint splits = min(b.boxSplits, 4u);
  if (splits < 2u) return false;
  const uvec3 counts = uvec3(mix(uvec3(1u), uvec3(splits), greaterThan(hi, lo)));
  for (uint z = 0u; z < counts.z; ++z) {
    for (uint y = 0u; y < counts.y; ++y) {
      for (uint x = 0u; x < counts.x; ++x) {
        const uvec3 at = uvec3(x, y, z);
        const vec3 from = splitBound(lo, hi, at, counts);
        const vec3 to = splitBound(lo, hi, at + 1u, counts);
        if (!hiddenBox(b, toClip, from, to)) return false;
      }
    }
  }
  return true;
}

// Whether some corner of the node's box lies within `splitDistance` of the
// eye along the view, or behind it. A node without a box is near.
bool nearSplit(Bindings b, uint node) {
  vec3 lo, hi;
  if (!cullingNodeBox(b.meshSlots[5], node, lo, hi)) return true;
  const mat4 toClip = b.worldToClip * cullingLoadMatrix(b.transforms[0], node * 64u);
  for (uint corner = 0u; corner < 8u; ++corner) {
    const vec3 p =
        vec3((corner & 1u) != 0u ? hi.x : lo.x, (corner & 2u) != 0u ? hi.y : lo.y, (corner & 4u) != 0u ? hi.z : lo.z);
    if ((toClip * vec4(p, 1.0)).w <= b.splitDistance) return true;
  }
  return false;
}

bool survives(Bindings b, uint node) {
  if (handleIsValid(b.visibilityFlags.handle)) {
    const uint word = node >> 5u;
    const bool visible =
        word < wordCount(b.visibilityFlags) && ((rawLoad(b.visibilityFlags, word * 4u) >> (node & 31u)) & 1u) != 0u;
    if (visible != (b.phaseFlag == 1u)) return false;
  }
  if (!insideView(b, node)) return false;
  if (b.skipBetweenCentres != 0u && betweenTexelCentres(b, node)) return false;
  return !handleIsValid(b.depthPyramid.handle) || !occluded(b, node);
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint instance = gl_GlobalInvocationID.x;
  if (instance >= b.instanceCount || instance >= wordCount(b.nodesWithMesh)) return;
  if (instance >= b.meshPartCount || instance >= wordCount(b.partPrefixSum)) return;
  const uint node = rawLoad(b.nodesWithMesh, instance * 4u);
  const bool isNear = b.splitMode != 0u && nearSplit(b, node);
  if (b.splitMode == 1u && !isNear) return;
  if (!survives(b, node)) return;
  const uvec2 range = cullingInstanceRecords(b.partPrefixSum, b.drawParts, instance, b.meshPartCount);
  for (uint r = range.x; r < range.y; ++r) {
    const uint record = rawLoad(b.drawParts, r * 4u);
    const uint bucket = cullingRecordBucket(record);
    const uint slot = cullingDesignatedSlot(record, b.meshSlots[2], b.meshSlots[1], node);
    if (bucket >= CULLING_BUCKET_SLOTS) continue;
    const bool split = ((b.splitBuckets >> bucket) & 1u) != 0u;
    if (b.splitMode == 1u ? !split : b.splitMode == 2u && split && isNear) continue;
#ifdef GROUP_INSTANCES
    const RwRawBuffer cursor = b.prefixSum[bucket];
    // Separate tests, so that an empty slot's length is never read.
    if (!handleIsValid(cursor.handle)) continue;
    if (!tavikRwWordInBounds(cursor, slot * 4u)) continue;
    const uint entry = rawAtomicAdd(cursor, slot * 4u, 1u);
    const RwRawBuffer data = b.perDrawData[bucket];
    if (!tavikRwWordInBounds(data, entry * CULLING_ENTRY_BYTES + 8u)) continue;
    cullingWriteEntry(data, entry, node, cullingSlotMeshPart(b.drawSlots, slot), instance);
#else
    const RwRawBuffer counters = b.instanceCounters[bucket];
    // Separate tests, so that an empty slot's length is never read.
    if (!handleIsValid(counters.handle)) continue;
    if (!tavikRwWordInBounds(counters, slot * 4u)) continue;
    if (rawAtomicAdd(counters, slot * 4u, 1u) == 0u) rawAtomicAdd(b.drawCounts[bucket], 0u, 1u);
#endif
  }
}
