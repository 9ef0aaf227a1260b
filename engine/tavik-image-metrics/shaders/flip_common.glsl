// Colour spaces of LDR FLIP: sRGB-encoded input, linear sRGB primaries with a
// D65 white (the XYZ of linear (1, 1, 1)), the YyCxCz opponent space the
// spatial filters work in, and CIELAB with the Hunt adjustment for the
// HyAB colour distance.
#ifndef FLIP_COMMON_GLSL
#define FLIP_COMMON_GLSL

// Column-major: each vec3 is the column of one of R, G, B.
const mat3 kLinearRgbToXyz = mat3(10135552.0 / 24577794.0, 2613072.0 / 12288897.0, 1425312.0 / 73733382.0,
                                  8788810.0 / 24577794.0, 8788810.0 / 12288897.0, 8788810.0 / 73733382.0,
                                  4435075.0 / 24577794.0, 887015.0 / 12288897.0, 70074185.0 / 73733382.0);
#define kWhite (kLinearRgbToXyz * vec3(1.0))

vec3 srgbToLinear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

vec3 xyzToYyCxCz(vec3 xyz) {
  vec3 n = xyz / kWhite;
  return vec3(116.0 * n.y - 16.0, 500.0 * (n.x - n.y), 200.0 * (n.y - n.z));
}

vec3 yyCxCzToXyz(vec3 c) {
  float y = (c.x + 16.0) / 116.0;
  return vec3(c.y / 500.0 + y, y, y - c.z / 200.0) * kWhite;
}

float labF(float t) {
  const float delta = 6.0 / 29.0;
  return t > delta * delta * delta ? pow(t, 1.0 / 3.0) : t / (3.0 * delta * delta) + 4.0 / 29.0;
}

// CIELAB with a and b scaled by 0.01 L (the Hunt effect).
vec3 linearRgbToHuntLab(vec3 rgb) {
  vec3 n = (kLinearRgbToXyz * rgb) / kWhite;
  vec3 f = vec3(labF(n.x), labF(n.y), labF(n.z));
  float l = 116.0 * f.y - 16.0;
  return vec3(l, 0.01 * l * 500.0 * (f.x - f.y), 0.01 * l * 200.0 * (f.y - f.z));
}

float hyab(vec3 a, vec3 b) {
  vec3 d = a - b;
  return abs(d.x) + length(d.yz);
}

#endif
