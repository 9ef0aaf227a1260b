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
const uint kMaxWaves = 6u;
const ivec2 kDirections[6] = ivec2[6](ivec2(1, 0), ivec2(0, 1), ivec2(1, 1), ivec2(-1, 2), ivec2(2, -1), ivec2(-3, 1));

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  const Bindings b = loadBindings();
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  const int size = int(userData1);
  if (texel.x >= size || texel.y >= size) return;
  const float time = uintBitsToFloat(userData0);
  const WaveConstants w = b.waves;
  const int baseCycles = max(1, int(round(w.frequency * 32.0)));
  vec2 gradient = vec2(0.0);
  float amplitude = w.height;
  int cycles = baseCycles;
  for (uint i = 0u; i < min(w.complexity, kMaxWaves); ++i) {
    const ivec2 d = kDirections[i];
    // The spatial phase in whole texels of the tile, exact in integers, so the
    // map tiles; the size is a power of two, so the mask is the modulo, also
    // of negative products.
    const int along = ((d.x * texel.x + d.y * texel.y) * cycles) & (size - 1);
    const float drift = fract(w.speed * sqrt(float(cycles)) * 0.1 * time);
    const float phase = float(along) / float(size) + drift;
    const float slope = amplitude * kTau * float(cycles) / kTileLength * cos(kTau * phase);
    gradient += vec2(d) * slope;
    amplitude *= w.detailWeight;
    cycles *= 2;
  }
  const vec3 n = normalize(vec3(-w.roughness * gradient, 1.0));
  textureStore(b.normals, texel, vec4(n.xy * 0.5 + 0.5, 0.0, 0.0));
}
