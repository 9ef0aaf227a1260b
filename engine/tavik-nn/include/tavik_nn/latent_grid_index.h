// Where a grid point of one level of the multi-resolution latent grid keeps
// its features: written once in the common subset of GLSL and C++, so the
// kernels and the CPU code that checks them cannot drift apart. A level whose
// block holds every grid point is indexed densely; a smaller block (a capped
// hash level) is indexed by a spatial hash. Either way the entry stays inside
// the level's block.
#ifndef TAVIK_NN_LATENT_GRID_INDEX_H
#define TAVIK_NN_LATENT_GRID_INDEX_H

#ifdef __cplusplus
#include <cmath>
#include <cstdint>
namespace tavik_nn::latent_grid {
using uint = std::uint32_t;
using std::ceil;
using std::exp2;
#define TAVIK_LATENT_GRID_FN inline
#else
#define TAVIK_LATENT_GRID_FN
#endif

// Positions have at most this many coordinates; a sample interpolates 2^dims grid points.
const uint kLatentGridMaxDims = 8u;
// Latent features of one grid entry that a kernel thread accumulates at once.
const uint kLatentGridMaxFeatures = 8u;
// The 32-bit gradient accumulator holds fixed-point values with this many fraction bits.
const uint kLatentGridFixedPointBits = 18u;

// Grid points of level `level` per axis minus one, as a float: the position 1.0 maps to it.
TAVIK_LATENT_GRID_FN float latentGridScale(uint level, float log2Scale, uint baseResolution) {
  return exp2(float(level) * log2Scale) * float(baseResolution) - 1.0f;
}

// Grid points per axis of a level with that scale.
TAVIK_LATENT_GRID_FN uint latentGridResolution(float scale) { return uint(ceil(scale > 0.0f ? scale : 0.0f)) + 1u; }

// Large primes that decorrelate the axes (the first axis is left unchanged, so
// neighbouring points along it stay neighbours in the table).
TAVIK_LATENT_GRID_FN uint latentGridPrime(uint axis) {
  if (axis == 0u) return 1u;
  if (axis == 1u) return 2654435761u;
  if (axis == 2u) return 805459861u;
  if (axis == 3u) return 3674653429u;
  if (axis == 4u) return 2097192037u;
  if (axis == 5u) return 1434869437u;
  if (axis == 6u) return 2165219737u;
  return 2246822519u;
}

// The entry, inside a block of `blockSize` entries, of the grid point `point`
// (coordinates 0 to resolution - 1 on each of `dims` axes).
TAVIK_LATENT_GRID_FN uint latentGridEntry(const uint point[8], uint dims, uint resolution, uint blockSize) {
  // Dense when the block holds every point: resolution^dims <= blockSize.
  uint points = 1u;
  bool dense = true;
  for (uint d = 0u; d < dims; ++d) {
    if (resolution != 0u && points > blockSize / resolution) dense = false;
    points *= resolution;
  }
  uint index = 0u;
  if (dense) {
    uint stride = 1u;
    for (uint d = 0u; d < dims; ++d) {
      index += point[d] * stride;
      stride *= resolution;
    }
  } else {
    for (uint d = 0u; d < dims; ++d) index ^= point[d] * latentGridPrime(d);
  }
  return blockSize == 0u ? 0u : index % blockSize;
}

#ifdef __cplusplus
}  // namespace tavik_nn::latent_grid
#endif

#endif  // TAVIK_NN_LATENT_GRID_INDEX_H
