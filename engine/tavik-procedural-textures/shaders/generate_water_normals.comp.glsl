#version 460
// Level 0 of the procedural water normal map from the wave settings and the
// time (push constants: time in seconds, texture size). The wave model is
// described in tavik_procedural_textures/water_normals.hpp; the CPU reference
// of the tests follows it operation for operation.
#include "bindless.glsl"

struct WaveConstants {
  uint complexity;
  float height;
  float roughness;
  float speed;
  float frequency;
  float detailWeight;
};

struct Bindings {
  WaveConstants waves;
  RwTexture normals;
};
TAVIK_DECLARE_BINDINGS()

const float kTau = 6.28318530717959;
const float kTileLength = 32.0;
const uint kMaxOctaves = 6u;
const uint kWavesPerOctave = 16u;
const float kMaxSlope = 0.35;

// A well-mixed 32-bit hash, and a uniform value in [0, 1) from its top 24 bits.
uint waveHash(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
float waveUnit(uint x) { return float(waveHash(x) >> 8u) / 16777216.0; }

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  const Bindings b = loadBindings();
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  const int size = int(userData1);
  if (texel.x >= size || texel.y >= size) return;
  const float time = uintBitsToFloat(userData0);
  const WaveConstants w = b.waves;
  const int baseCycles = max(1, int(floor(w.frequency * 32.0 + 0.5)));
  vec2 gradient = vec2(0.0);
  float amplitude = w.height / float(kWavesPerOctave);
  for (uint octave = 0u; octave < min(w.complexity, kMaxOctaves); ++octave) {
    const float cycles = float(baseCycles << octave);
    for (uint j = 0u; j < kWavesPerOctave; ++j) {
      const uint seed = (octave * kWavesPerOctave + j) * 3u;
      // One direction in each of the octave's sectors of the circle, a
      // length within half an octave of its cycles, rounded to whole cycles
      // across the tile so that the map tiles.
      const float angle = kTau * (float(j) + waveUnit(seed)) / float(kWavesPerOctave);
      const float magnitude = cycles * exp2(waveUnit(seed + 1u) - 0.5);
      ivec2 k = ivec2(floor(magnitude * cos(angle) + 0.5), floor(magnitude * sin(angle) + 0.5));
      if (k == ivec2(0)) k = ivec2(1, 0);
      // The spatial phase in whole texels of the tile, exact in integers;
      // the size is a power of two, so the mask is the modulo, also of
      // negative products.
      const int along = (k.x * texel.x + k.y * texel.y) & (size - 1);
      const float drift = w.speed * sqrt(float(k.x * k.x + k.y * k.y)) * 0.1 * time;
      const float phase = fract(float(along) / float(size) + waveUnit(seed + 2u) + fract(drift));
      const float slope = amplitude * kTau / kTileLength * cos(kTau * phase);
      gradient += vec2(k) * slope;
    }
    amplitude *= w.detailWeight;
  }
  gradient *= w.roughness;
  // Steep slopes are eased towards the bound, which no slope reaches.
  gradient /= sqrt(1.0 + dot(gradient, gradient) / (kMaxSlope * kMaxSlope));
  const vec3 n = normalize(vec3(-gradient, 1.0));
  textureStore(b.normals, texel, vec4(n.xy * 0.5 + 0.5, 0.0, 0.0));
}
