#version 460
// "build-loglum-histogram": the quarter-resolution mip is metered in cells of
// 4×4 texels (16×16 pixels of the frame). A cell's weighted mean luminance
// adds the cell's metering weight to the bins around its log2, mapped from
// [minLog, minLog + range] onto the 256 bins. Push constant 0: metering, 0
// average, 1 centre-weighted, 2 centre-weighted times the zone texture's first
// channel. Cells outside the range count at the nearest end.
//
// The mean is taken in linear light before the logarithm so that a noisy
// frame meters as its converged image would: a path-traced frame of a few
// samples leaves many texels near zero, whose logarithms would drag a
// per-texel log-average far below the radiance (zero-mean noise does not move
// a linear mean, and over the hundreds of samples of a cell it barely moves its
// logarithm).
#include "bindless.glsl"
#include "exposure_histogram.glsl"

struct Bindings {
  uint width4;
  uint height4;
  float inverseRange;
  float minLog;
  float focusDistance;
  float clipToView[16];  // the camera block's first matrix, column by column
  Texture downsampled;
  Texture zone;
  RwRawBuffer histogram;
};
TAVIK_DECLARE_BINDINGS()

// Luminance of scene-linear ACEScg.
const vec3 kLuminance = vec3(0.2722287, 0.6740818, 0.0536895);

shared uint localBins[EXPOSURE_BINS];
shared float weightedLuminance[EXPOSURE_BINS];
shared float texelWeight[EXPOSURE_BINS];

#define GROUP_SIZE 16u
#define CELL_SIZE 4u
#define CELLS_ACROSS (GROUP_SIZE / CELL_SIZE)

float meteringWeight(Bindings b, uint metering, uvec2 pixel) {
  if (metering == 0u) return 1.0;
  const vec2 uv = (vec2(pixel) + 0.5) / vec2(b.width4, b.height4);
  const vec2 offset = (uv - 0.5) * 2.0;
  // Full weight in the middle, a quarter at the corners.
  float weight = mix(1.0, 0.25, clamp(dot(offset, offset) * 0.5, 0.0, 1.0));
  if (metering == 2u && handleIsValid(b.zone.handle)) {
    const ivec2 size = textureSize(b.zone, 0);
    const ivec2 texel = min(ivec2(uv * vec2(size)), size - 1);
    weight *= clamp(textureLoad(b.zone, texel, 0).r, 0.0, 1.0);
  }
  return weight;
}

void addToBins(Bindings b, float luminance, float weight) {
  const float logLuminance = luminance > 0.0 ? log2(luminance) : b.minLog;
  const float position = clamp((logLuminance - b.minLog) * b.inverseRange, 0.0, 1.0) * float(EXPOSURE_BINS - 1u);
  const uint low = min(uint(position), EXPOSURE_BINS - 2u);
  const float upper = position - float(low);
  const uint total = uint(weight * EXPOSURE_WEIGHT_ONE + 0.5);
  const uint upperWeight = min(uint(weight * EXPOSURE_WEIGHT_ONE * upper + 0.5), total);
  atomicAdd(localBins[low], total - upperWeight);
  atomicAdd(localBins[low + 1u], upperWeight);
}

layout(local_size_x = GROUP_SIZE, local_size_y = GROUP_SIZE) in;
void main() {
  Bindings b = loadBindings();
  const uint local = gl_LocalInvocationIndex;
  localBins[local] = 0u;

  const uvec2 pixel = gl_GlobalInvocationID.xy;
  float weight = 0.0;
  float luminance = 0.0;
  if (pixel.x < b.width4 && pixel.y < b.height4) {
    const vec3 rgb = max(textureLoad(b.downsampled, ivec2(pixel), 1).rgb, vec3(0.0));
    luminance = dot(rgb, kLuminance);
    weight = meteringWeight(b, userData0, pixel);
  }
  weightedLuminance[local] = weight * luminance;
  texelWeight[local] = weight;
  barrier();

  if (local < CELLS_ACROSS * CELLS_ACROSS) {
    const uvec2 corner = uvec2(local % CELLS_ACROSS, local / CELLS_ACROSS) * CELL_SIZE;
    float cellLuminance = 0.0;
    float cellWeight = 0.0;
    for (uint y = 0u; y < CELL_SIZE; ++y) {
      for (uint x = 0u; x < CELL_SIZE; ++x) {
        const uint at = (corner.y + y) * GROUP_SIZE + corner.x + x;
        cellLuminance += weightedLuminance[at];
        cellWeight += texelWeight[at];
      }
    }
    if (cellWeight > 0.0) addToBins(b, cellLuminance / cellWeight, cellWeight);
  }
  barrier();
  const uint count = localBins[local];
  if (count != 0u) rawAtomicAdd(b.histogram, local * 4u, count);
}
