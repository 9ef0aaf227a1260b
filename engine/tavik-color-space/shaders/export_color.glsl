// Colour maths shared by the export conversion passes.
#ifndef TAVIK_EXPORT_COLOR_GLSL
#define TAVIK_EXPORT_COLOR_GLSL

// ITU-T H.273 full-range conversion of non-linear R'G'B' in 0..1 to Y, Cb, Cr
// code values of `bitDepth` bits (chroma midpoint 2^(bitDepth-1)).
uvec3 rgbToYCbCr(vec3 rgb, float kr, float kb, uint bitDepth) {
  const float kg = 1.0 - kr - kb;
  const float y = kr * rgb.r + kg * rgb.g + kb * rgb.b;
  const float pb = 0.5 * (rgb.b - y) / (1.0 - kb);
  const float pr = 0.5 * (rgb.r - y) / (1.0 - kr);
  const float maxCode = float((1u << bitDepth) - 1u);
  const float midpoint = float(1u << (bitDepth - 1u));
  const vec3 codes = floor(vec3(maxCode * y, maxCode * pb + midpoint, maxCode * pr + midpoint) + 0.5);
  return uvec3(clamp(codes, vec3(0.0), vec3(maxCode)));
}

// ACES S-2014-003.
float linearToAcesCc(float value) {
  if (value <= 0.0) return (log2(exp2(-16.0)) + 9.72) / 17.52;
  if (value < exp2(-15.0)) return (log2(exp2(-16.0) + value * 0.5) + 9.72) / 17.52;
  return (log2(value) + 9.72) / 17.52;
}

// ACES S-2016-001.
float linearToAcesCct(float value) {
  if (value <= 0.0078125) return 10.5402377416545 * value + 0.0729055341958355;
  return (log2(value) + 9.72) / 17.52;
}

// IEC 61966-2-1 encoding of a linear value clamped to 0..1.
float linearToSrgb(float value) {
  const float v = clamp(value, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

// SMPTE ST 2084 encoding of a luminance normalised to 10,000 cd/m².
float linearToPq(float value) {
  const float m1 = 0.1593017578125;
  const float m2 = 78.84375;
  const float c1 = 0.8359375;
  const float c2 = 18.8515625;
  const float c3 = 18.6875;
  const float yp = pow(clamp(value, 0.0, 1.0), m1);
  return pow((c1 + c2 * yp) / (1.0 + c3 * yp), m2);
}

#endif  // TAVIK_EXPORT_COLOR_GLSL
