// The scene's wind field, as the CPU's `wind_at` computes it: two samples of
// a two-octave gradient noise, differently seeded, around the position.
#ifndef PROCEDURAL_WIND_COMMON_GLSL
#define PROCEDURAL_WIND_COMMON_GLSL

const uint kWindSeedX = 391u;
const uint kWindSeedZ = 1034u;

// Truncated toward zero; 0 for negative values and NaN, all bits set from 2^32 on.
uint toU32Saturating(float value) {
  if (!(value > 0.0)) return 0u;
  if (value > 4294967040.0) return 0xFFFFFFFFu;
  // Some drivers convert through a signed integer: the top bit goes separately
  // (floats from 2^31 on are whole multiples of 256, so the subtraction is exact).
  if (value >= 2147483648.0) return uint(value - 2147483648.0) | 0x80000000u;
  return uint(value);
}

// A lattice corner's two's-complement bits; NaN gives 0, values past 32 bits saturate.
uint cornerBits(float corner) {
  if (isnan(corner)) return 0u;
  if (corner >= 0.0) return toU32Saturating(corner);
  return uint(int(max(corner, -2147483648.0)));
}

// A u32 rounded to the nearest float, as the CPU converts it; some drivers
// round large values twice. Both halves are exact, so only the sum rounds.
float u32ToFloat(uint value) { return float(value >> 16) * 65536.0 + float(value & 0xFFFFu); }

uint cornerHash(float cx, float cy, uint seed) {
  uint hx = seed * (cornerBits(cx) * 5749u + 2109883u);
  uint hy = cornerBits(cy) * 15061u + 2439882u;
  uint h = toU32Saturating(u32ToFloat(hx * hy));
  h ^= h << 13;
  h ^= h >> 17;
  h ^= h << 5;
  return h;
}

// Sine and cosine to full single precision: the driver's own may be coarser,
// and the CPU's wind is the reference. Range-reduced to [-pi/2, pi/2], then
// Taylor series (errors below 1e-7 there).
vec2 sinCosReduced(float r) {
  float r2 = r * r;
  float s = r * (1.0 + r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0 +
                                                                                     r2 * (-1.0 / 39916800.0))))));
  float c = 1.0 + r2 * (-0.5 + r2 * (1.0 / 24.0 + r2 * (-1.0 / 720.0 + r2 * (1.0 / 40320.0 +
                                                                          r2 * (-1.0 / 3628800.0 +
                                                                                r2 * (1.0 / 479001600.0))))));
  return vec2(s, c);
}

vec2 preciseSinCos(float x) {
  const float kPi = 3.14159265358979;
  const float kTwoPi = 6.28318530717959;
  float r = x - kTwoPi * floor(x / kTwoPi + 0.5);
  if (r > 0.5 * kPi) {
    vec2 sc = sinCosReduced(kPi - r);
    return vec2(sc.x, -sc.y);
  }
  if (r < -0.5 * kPi) {
    vec2 sc = sinCosReduced(-kPi - r);
    return vec2(sc.x, -sc.y);
  }
  return sinCosReduced(r);
}

float cornerContribution(float cx, float cy, uint seed, float dx, float dy) {
  float angle = u32ToFloat(cornerHash(cx, cy, seed)) * (1.0 / 4294967296.0) * 6.2831855;
  vec2 sc = preciseSinCos(angle);
  return sc.y * dx + sc.x * dy;
}

float smoothstepWeight(float t) { return t * t * (3.0 - 2.0 * t); }

float windOctave(float x, float y, float frequency, uint seed) {
  float px = x * frequency;
  float py = y * frequency;
  float x0 = floor(px);
  float y0 = floor(py);
  float x1 = x0 + 1.0;
  float y1 = y0 + 1.0;
  float c00 = cornerContribution(x0, y0, seed, px - x0, py - y0);
  float c10 = cornerContribution(x1, y0, seed, px - x1, py - y0);
  float c01 = cornerContribution(x0, y1, seed, px - x0, py - y1);
  float c11 = cornerContribution(x1, y1, seed, px - x1, py - y1);
  float sx = smoothstepWeight(px - x0);
  float sy = smoothstepWeight(py - y0);
  float a = c00 + (c10 - c00) * sx;
  float b = c01 + (c11 - c01) * sx;
  return 0.5 * (a + (b - a) * sy) + 0.5;
}

float windNoise(float x, float y, uint seed) {
  float low = windOctave(x, y, 8.0, seed);
  float high = windOctave(x, y, 16.0, seed);
  return high + (low - high) * 0.8;
}

// direction (x, z), strength, directional bias.
vec3 windAt(vec3 p, vec2 scrollOffset, vec2 direction, float strength, float bias) {
  float sx = scrollOffset.x + p.x / 8192.0 + 0.5 + preciseSinCos((p.x + p.y) / 10.0).x / 10.0;
  float sz = scrollOffset.y + p.z / 8192.0 + 0.5 + preciseSinCos((p.y + p.z) / 10.0).x / 10.0;
  float m1 = windNoise(sx, sz, kWindSeedX);
  float m2 = windNoise(sx, sz, kWindSeedZ);
  return vec3(direction.x * (m1 - 0.5 + bias) * strength, 0.0, direction.y * (m2 - 0.5 + bias) * strength);
}

// "Wind World State GPU": two spare words, the time, direction x and y, strength, scroll speed, bias.
struct WindWorld {
  float time;
  vec2 direction;
  float strength;
  float scrollSpeed;
  float bias;
};

WindWorld loadWindWorld(RawBuffer state) {
  WindWorld w;
  w.time = uintBitsToFloat(rawLoad(state, 8u));
  w.direction = vec2(uintBitsToFloat(rawLoad(state, 12u)), uintBitsToFloat(rawLoad(state, 16u)));
  w.strength = uintBitsToFloat(rawLoad(state, 20u));
  w.scrollSpeed = uintBitsToFloat(rawLoad(state, 24u));
  w.bias = uintBitsToFloat(rawLoad(state, 28u));
  return w;
}

#endif
