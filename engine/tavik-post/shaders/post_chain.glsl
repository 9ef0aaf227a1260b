// The per-colour steps of the post pass that need no neighbours, shared with
// nothing else but kept apart so that each reads as one formula.
#ifndef TAVIK_POST_CHAIN_GLSL
#define TAVIK_POST_CHAIN_GLSL

// Luminance of scene-linear ACEScg.
const vec3 kPostLuminance = vec3(0.2722287, 0.6740818, 0.0536895);

// Contrast pivots on middle grey; brightness is added after it.
vec3 applyContrastBrightness(vec3 color, float contrast, float brightness) {
  return max(0.18 * pow(max(color, vec3(0.0)) / 0.18, vec3(contrast)) + brightness, vec3(0.0));
}

// Saturates weak colours more than strong ones, per channel by `balance`.
vec3 applyVibrance(vec3 color, float vibrance, vec3 balance) {
  const float luma = dot(color, kPostLuminance);
  const float high = max(color.r, max(color.g, color.b));
  const float low = min(color.r, min(color.g, color.b));
  const float saturation = high > 0.0 ? (high - low) / high : 0.0;
  const vec3 amount = vec3(vibrance * (1.0 - saturation)) * balance;
  return max(mix(vec3(luma), color, vec3(1.0) + amount), vec3(0.0));
}

// Black and white points per channel, each blended in by its strength.
vec3 applyLevels(vec3 color, vec3 maxLevel, float maxStrength, vec3 minLevel, float minStrength) {
  const vec3 low = minLevel * minStrength;
  const vec3 high = mix(vec3(1.0), maxLevel, maxStrength);
  return max((color - low) / max(high - low, vec3(1e-4)), vec3(0.0));
}

// One uniform value in [0, 1) per pixel and seed.
float postNoise(uvec2 pixel, uint seed) {
  uint h = pixel.x * 1973u + pixel.y * 9277u + seed * 26699u;
  h = (h ^ 61u) ^ (h >> 16u);
  h *= 9u;
  h ^= h >> 4u;
  h *= 0x27d4eb2du;
  h ^= h >> 15u;
  return float(h >> 8u) / 16777216.0;
}

#endif  // TAVIK_POST_CHAIN_GLSL
