#version 460
// One dispatch fills a mip chain. A group of 16×16 threads reduces its 32×32
// region of level 0 into one 16×16 tile of level 1; every tile of a level that
// has more than one tile then counts itself into its parent tile's atomic
// counter, and the group that brings in the parent's last child reduces the
// parent. Once a level is a single tile, that group reduces the remaining
// levels alone. Level ℓ of the chain sits in slot ℓ: slot 0 is mip 0 of the
// written texture, or with SPD_EXTERNAL_MIP_0 the separate source.
//
// The levels halve by integer division (max(w / 2, 1)); reads past an edge
// clamp to it. An averaged channel drops an odd extent's last texel. A minimum
// or maximum folds it into the level's last texel instead, which then reduces
// up to 3×3 texels, so that every level bounds all of level 0: the depth
// pyramids' occlusion tests trust a texel for the whole footprint it maps to.
#include "bindless.glsl"

struct Bindings {
  uint mips[15];
  uint mip0Width;
  uint mip0Height;
  uint mipCount;
  uint multiTileLevelCount;
  uint paramB;  // reduction of the other channels
  uint paramA;  // reduction of the first channel
  uint formatClass;
  RwRawBuffer counters;
};
TAVIK_DECLARE_BINDINGS()

// Views of the global storage-image array that other groups' writes reach
// without a cached copy in between, for each component type.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) coherent uniform image2D spdFloatImages[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) coherent uniform uimage2D spdUintImages[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) coherent uniform iimage2D spdIntImages[];
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform itexture2D spdIntTextures[];

#define SPD_TILE 16u
#define SPD_AVERAGE 0u
#define SPD_MIN 1u
#define SPD_MAX 2u
#define SPD_TYPE_FLOAT 0u
#define SPD_TYPE_UINT 1u
#define SPD_TYPE_INT 2u

Bindings spd;
shared bool spdParentIsOurs;

uint componentType() { return spd.formatClass >> 2; }

uvec2 levelExtent(uint level) { return uvec2(max(spd.mip0Width >> level, 1u), max(spd.mip0Height >> level, 1u)); }
// The tiles of a level that hold texels.
uvec2 heldTiles(uint level) { return (levelExtent(level) + SPD_TILE - 1u) / SPD_TILE; }
// Level 1's tiles, then each grid halved upwards (the counters' layout): the
// children of tile t are 2t and 2t + 1, and a third (see the main loop).
uvec2 tileGrid(uint level) {
  uvec2 first = (levelExtent(1u) + SPD_TILE - 1u) / SPD_TILE;
  uint scale = (1u << (level - 1u)) - 1u;
  return (first + scale) >> (level - 1u);
}

// Counters are laid out level by level from level 1, one per tile.
uint counterIndex(uint level, uvec2 tile) {
  uint offset = 0u;
  for (uint l = 1u; l < level; ++l) {
    uvec2 grid = tileGrid(l);
    offset += grid.x * grid.y;
  }
  return offset + tile.y * tileGrid(level).x + tile.x;
}

// Texels travel as raw 32-bit patterns; `componentType` says how to read them.
uvec4 loadTexel(uint level, ivec2 p) {
  uint index = handleIndex(spd.mips[level]);
  uint type = componentType();
#ifdef SPD_EXTERNAL_MIP_0
  if (level == 0u) {
    if (type == SPD_TYPE_FLOAT) return floatBitsToUint(texelFetch(tavik_textures2D[nonuniformEXT(index)], p, 0));
    if (type == SPD_TYPE_UINT) return texelFetch(tavik_uintTextures2D[nonuniformEXT(index)], p, 0);
    return uvec4(texelFetch(spdIntTextures[nonuniformEXT(index)], p, 0));
  }
#endif
  if (type == SPD_TYPE_FLOAT) return floatBitsToUint(imageLoad(spdFloatImages[nonuniformEXT(index)], p));
  if (type == SPD_TYPE_UINT) return imageLoad(spdUintImages[nonuniformEXT(index)], p);
  return uvec4(imageLoad(spdIntImages[nonuniformEXT(index)], p));
}

void storeTexel(uint level, ivec2 p, uvec4 value) {
  uint index = handleIndex(spd.mips[level]);
  uint type = componentType();
  if (type == SPD_TYPE_FLOAT) {
    imageStore(spdFloatImages[nonuniformEXT(index)], p, uintBitsToFloat(value));
  } else if (type == SPD_TYPE_UINT) {
    imageStore(spdUintImages[nonuniformEXT(index)], p, value);
  } else {
    imageStore(spdIntImages[nonuniformEXT(index)], p, ivec4(value));
  }
}

float reduceFloat(uint op, float a, float b, float c, float d) {
  if (op == SPD_MIN) return min(min(a, b), min(c, d));
  if (op == SPD_MAX) return max(max(a, b), max(c, d));
  return ((a + b) + (c + d)) * 0.25;
}

// The floor of the sum over four without overflowing: the quarters, plus the
// quarter of what the quarters dropped (an arithmetic shift floors negatives too).
uint reduceUint(uint op, uint a, uint b, uint c, uint d) {
  if (op == SPD_MIN) return min(min(a, b), min(c, d));
  if (op == SPD_MAX) return max(max(a, b), max(c, d));
  return (a >> 2) + (b >> 2) + (c >> 2) + (d >> 2) + (((a & 3u) + (b & 3u) + (c & 3u) + (d & 3u)) >> 2);
}

int reduceInt(uint op, int a, int b, int c, int d) {
  if (op == SPD_MIN) return min(min(a, b), min(c, d));
  if (op == SPD_MAX) return max(max(a, b), max(c, d));
  return (a >> 2) + (b >> 2) + (c >> 2) + (d >> 2) + (((a & 3) + (b & 3) + (c & 3) + (d & 3)) >> 2);
}

uvec4 reduceTexels(uvec4 a, uvec4 b, uvec4 c, uvec4 d) {
  uvec4 result;
  uint type = componentType();
  for (int i = 0; i < 4; ++i) {
    uint op = i == 0 ? spd.paramA : spd.paramB;
    if (type == SPD_TYPE_FLOAT) {
      result[i] = floatBitsToUint(
          reduceFloat(op, uintBitsToFloat(a[i]), uintBitsToFloat(b[i]), uintBitsToFloat(c[i]), uintBitsToFloat(d[i])));
    } else if (type == SPD_TYPE_UINT) {
      result[i] = reduceUint(op, a[i], b[i], c[i], d[i]);
    } else {
      result[i] = uint(reduceInt(op, int(a[i]), int(b[i]), int(c[i]), int(d[i])));
    }
  }
  return result;
}

// One thread per texel of the 16×16 tile `tile` of `level`, from level - 1.
void reduceTile(uint level, uvec2 tile) {
  uvec2 p = tile * SPD_TILE + gl_LocalInvocationID.xy;
  if (any(greaterThanEqual(p, levelExtent(level)))) return;
  ivec2 last = ivec2(levelExtent(level - 1u)) - 1;
  ivec2 s = ivec2(p) * 2;
  uvec4 a = loadTexel(level - 1u, min(s, last));
  uvec4 b = loadTexel(level - 1u, min(s + ivec2(1, 0), last));
  uvec4 c = loadTexel(level - 1u, min(s + ivec2(0, 1), last));
  uvec4 d = loadTexel(level - 1u, min(s + ivec2(1, 1), last));
  uvec4 result = reduceTexels(a, b, c, d);
  const bvec2 lastOfLevel = equal(p, levelExtent(level) - 1u);
  if (any(lastOfLevel)) {
    // The third column and row, clamped: at an even extent they repeat the
    // second, which a minimum or maximum does not change.
    const ivec2 far = s + ivec2(lastOfLevel) * 2;
    uvec4 folded = reduceTexels(result, loadTexel(level - 1u, min(ivec2(far.x, s.y), last)),
                                loadTexel(level - 1u, min(ivec2(far.x, s.y + 1), last)),
                                loadTexel(level - 1u, min(ivec2(s.x, far.y), last)));
    folded = reduceTexels(folded, loadTexel(level - 1u, min(ivec2(s.x + 1, far.y), last)),
                          loadTexel(level - 1u, min(far, last)), folded);
    for (int i = 0; i < 4; ++i) {
      if ((i == 0 ? spd.paramA : spd.paramB) != SPD_AVERAGE) result[i] = folded[i];
    }
  }
  storeTexel(level, ivec2(p), result);
}

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  spd = loadBindings();
  uvec2 tile = gl_WorkGroupID.xy;
  // A level-0 extent of 32k + 1 leaves a last column or row of groups with no level-1 texel.
  if (any(greaterThanEqual(tile, tileGrid(1u)))) return;
  for (uint level = 1u; level < spd.mipCount; ++level) {
    reduceTile(level, tile);
    if (level + 1u == spd.mipCount) return;
    // Every thread's texels are stored before the tile counts as done.
    memoryBarrierImage();
    barrier();
    if (level <= spd.multiTileLevelCount) {
      // The last tile holding texels of the next level also takes a third
      // child, the tile of an odd extent's last texels that its last texels
      // fold in: the parent waits for every tile it reads.
      const uvec2 lastParent = heldTiles(level + 1u) - 1u;
      uvec2 parent = min(tile / 2u, lastParent);
      if (gl_LocalInvocationIndex == 0u) {
        const uvec2 end = mix(min(parent * 2u + 2u, heldTiles(level)), heldTiles(level), equal(parent, lastParent));
        uvec2 children = end - parent * 2u;
        uint done = rawAtomicAdd(spd.counters, counterIndex(level + 1u, parent) * 4u, 1u) + 1u;
        spdParentIsOurs = done == children.x * children.y;
      }
      barrier();
      if (!spdParentIsOurs) return;
      memoryBarrierImage();
      tile = parent;
    }
  }
}
