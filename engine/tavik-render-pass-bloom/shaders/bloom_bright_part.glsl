// The bloom's bright part of a colour: its luminance capped at the maximum
// (the colour scaled down with it), and only what lies above the threshold,
// in the colour's own hue. Negative channels count as 0; a colour that is not
// finite has none.
#ifndef BLOOM_BRIGHT_PART_GLSL
#define BLOOM_BRIGHT_PART_GLSL

const vec3 kBloomLuminance = vec3(0.2722287, 0.6740818, 0.0536895);

vec3 bloomBrightPart(vec3 rgb, float maxLuminance, float threshold) {
  rgb = max(rgb, vec3(0.0));
  if (any(isnan(rgb)) || any(isinf(rgb))) return vec3(0.0);
  float luminance = dot(rgb, kBloomLuminance);
  if (luminance > maxLuminance) {
    rgb *= maxLuminance / luminance;
    luminance = maxLuminance;
  }
  return luminance > 0.0 ? rgb * (max(luminance - threshold, 0.0) / luminance) : vec3(0.0);
}

#endif
