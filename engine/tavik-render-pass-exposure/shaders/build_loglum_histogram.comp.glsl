#version 460
// "build-loglum-histogram": every texel of the quarter-resolution mip adds its
// metering weight to the bins around its log2 luminance, mapped from
// [minLog, minLog + range] onto the 256 bins. Push constant 0: metering, 0
// average, 1 centre-weighted, 2 centre-weighted times the zone texture's first
// channel. Texels outside the range count at the nearest end.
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

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings b = loadBindings();
  localBins[gl_LocalInvocationIndex] = 0u;
  barrier();

  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x < b.width4 && pixel.y < b.height4) {
    const vec3 rgb = max(textureLoad(b.downsampled, ivec2(pixel), 1).rgb, vec3(0.0));
    const float luminance = dot(rgb, kLuminance);
    const float logLuminance = luminance > 0.0 ? log2(luminance) : b.minLog;
    const float position = clamp((logLuminance - b.minLog) * b.inverseRange, 0.0, 1.0) * float(EXPOSURE_BINS - 1u);
    const uint low = min(uint(position), EXPOSURE_BINS - 2u);
    const float upper = position - float(low);
    const float weight = meteringWeight(b, userData0, pixel) * EXPOSURE_WEIGHT_ONE;
    const uint upperWeight = uint(weight * upper + 0.5);
    const uint lowerWeight = uint(weight + 0.5) - min(upperWeight, uint(weight + 0.5));
    atomicAdd(localBins[low], lowerWeight);
    atomicAdd(localBins[low + 1u], upperWeight);
  }
  barrier();
  const uint count = localBins[gl_LocalInvocationIndex];
  if (count != 0u) rawAtomicAdd(b.histogram, gl_LocalInvocationIndex * 4u, count);
}
