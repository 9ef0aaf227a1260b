// The colour-space transforms of the post chain and the export conversion,
// applied from their records: the look-modification transform (a 3x3 matrix
// and an offset) and the output transform (ACEScg to the display's primaries,
// then the sRGB curve or PQ at a luminance scale), whole or in its two steps.
#ifndef TAVIK_OUTPUT_TRANSFORM_GLSL
#define TAVIK_OUTPUT_TRANSFORM_GLSL

#include "export_color.glsl"

float loadFloat(RawBuffer records, uint word) { return uintBitsToFloat(rawLoad(records, word * 4u)); }

// A row-major 3x3 matrix starting at `word`, applied to `v`.
vec3 applyMatrix(RawBuffer records, uint word, vec3 v) {
  const vec3 row0 = vec3(loadFloat(records, word + 0u), loadFloat(records, word + 1u), loadFloat(records, word + 2u));
  const vec3 row1 = vec3(loadFloat(records, word + 3u), loadFloat(records, word + 4u), loadFloat(records, word + 5u));
  const vec3 row2 = vec3(loadFloat(records, word + 6u), loadFloat(records, word + 7u), loadFloat(records, word + 8u));
  return vec3(dot(row0, v), dot(row1, v), dot(row2, v));
}

vec3 applyLmt(RawBuffer lmt, vec3 rgb) {
  return applyMatrix(lmt, 0u, rgb) + vec3(loadFloat(lmt, 9u), loadFloat(lmt, 10u), loadFloat(lmt, 11u));
}

// The display's linear values in units of its encoding's peak (PQ: 10,000 cd/m²).
vec3 outputPrimaries(RawBuffer transform, vec3 rgb) { return applyMatrix(transform, 0u, rgb) * loadFloat(transform, 10u); }

bool outputIsPq(RawBuffer transform) { return rawLoad(transform, 9u * 4u) == 1u; }

vec3 encodeOutput(RawBuffer transform, vec3 display) {
  if (outputIsPq(transform)) return vec3(linearToPq(display.r), linearToPq(display.g), linearToPq(display.b));
  return vec3(linearToSrgb(display.r), linearToSrgb(display.g), linearToSrgb(display.b));
}

vec3 applyOutputTransform(RawBuffer transform, vec3 rgb) {
  return encodeOutput(transform, outputPrimaries(transform, rgb));
}

#endif  // TAVIK_OUTPUT_TRANSFORM_GLSL
