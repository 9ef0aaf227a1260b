#version 460
// The multi-resolution latent grid: one thread per sample and level. FORWARD
// interpolates the level's latent features between the 2^dims grid points
// around the position; BACKWARD spreads the output gradient back onto those
// points, adding fixed-point values into a 32-bit accumulator with integer
// atomics (the kernels need no float atomics), which "fpp-to-f16" turns into
// the 16-bit feature gradient.
#include "nn.glsl"
#include "latent_grid_index.h"

struct Bindings {
  uint samples;
  uint levels;
  uint baseResolution;
  float log2Scale;
  uint features;
  uint dims;
  RawBuffer offsets;
  RawBuffer positions;
#ifdef BACKWARD
  RawBuffer outputGradient;
  RwRawBuffer accumulator;
#else
  RawBuffer parameters;
  RwRawBuffer outputs;
#endif
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
void main() {
  Bindings bindings = loadBindings();
  const uint index = elementWiseGroup() * 128u + gl_LocalInvocationID.x;
  if (index >= bindings.samples * bindings.levels) return;
  const uint row = index / bindings.levels, level = index % bindings.levels;
  const uint dims = min(bindings.dims, kLatentGridMaxDims);
  const uint featureCount = min(bindings.features, kLatentGridMaxFeatures);
  const uint blockStart = rawLoad(bindings.offsets, level * 4u);
  const uint blockSize = rawLoad(bindings.offsets, (level + 1u) * 4u) - blockStart;
  const float scale = max(latentGridScale(level, bindings.log2Scale, bindings.baseResolution), 0.0f);
  const uint resolution = latentGridResolution(scale);

  // Coordinates are 32-bit floats, padded to an even count per row.
  const uint rowBytes = (bindings.dims + (bindings.dims & 1u)) * 4u;
  uint lower[8];
  float fraction[8];
  for (uint d = 0u; d < 8u; ++d) {
    lower[d] = 0u;
    fraction[d] = 0.0f;
  }
  for (uint d = 0u; d < dims; ++d) {
    float x = uintBitsToFloat(rawLoad(bindings.positions, row * rowBytes + d * 4u));
    x = x >= 0.0f ? min(x, 1.0f) : 0.0f;  // NaN too
    const float p = x * scale;
    const float cell = floor(p);
    lower[d] = min(uint(cell), resolution - 1u);
    fraction[d] = p - cell;
  }

  const uint rowStart = (row * bindings.levels + level) * bindings.features;
#ifdef BACKWARD
  float gradient[8];
  for (uint f = 0u; f < featureCount; ++f) gradient[f] = loadHalf(bindings.outputGradient, rowStart + f);
#else
  float sum[8];
  for (uint f = 0u; f < 8u; ++f) sum[f] = 0.0f;
#endif
  uint point[8];
  for (uint d = 0u; d < 8u; ++d) point[d] = 0u;
  for (uint corner = 0u; corner < (1u << dims); ++corner) {
    float weight = 1.0f;
    for (uint d = 0u; d < dims; ++d) {
      const bool upper = ((corner >> d) & 1u) != 0u;
      point[d] = min(lower[d] + (upper ? 1u : 0u), resolution - 1u);
      weight *= upper ? fraction[d] : 1.0f - fraction[d];
    }
    const uint entry = blockStart + latentGridEntry(point, dims, resolution, blockSize);
    for (uint f = 0u; f < featureCount; ++f) {
#ifdef BACKWARD
      const float scaled = weight * gradient[f] * float(1u << kLatentGridFixedPointBits);
      const int fixedPoint = int(round(clamp(scaled, -2147483520.0f, 2147483520.0f)));
      if (fixedPoint != 0) {
        rawAtomicAdd(bindings.accumulator, (entry * bindings.features + f) * 4u, uint(fixedPoint));
      }
#else
      sum[f] += weight * loadHalf(bindings.parameters, entry * bindings.features + f);
#endif
    }
  }
#ifndef BACKWARD
  for (uint f = 0u; f < featureCount; ++f) storeHalf(bindings.outputs, rowStart + f, sum[f]);
#endif
}
