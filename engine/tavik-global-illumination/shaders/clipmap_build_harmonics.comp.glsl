#version 460
// One thread per entry: the rays the diffuse pass traced this frame join the
// entry's running mean of L1 spherical harmonics (a plain mean up to
// kMaxSamples samples, then a moving average of that length), which is stored
// as halves for the consumers. A reset from the validation starts the mean again.
#include "clipmap.glsl"

struct Bindings {
  uint entries;
  ClipmapConstants k;
  ClipmapBuffers cache;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

void main() {
  Bindings b = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= b.entries || !entryTraced(b.cache, entry)) return;
  uint data = b.cache.cacheData;
  uint base = entry * kDataWords;
  float samples = loadFloat(data, base + kSampleCountWord);
  vec4 sh[3];
  for (uint c = 0u; c < 3u; ++c) {
    for (uint i = 0u; i < 4u; ++i) sh[c][i] = loadFloat(data, base + kHarmonicsWord + c * 4u + i);
  }
  if (loadWord(data, base + kResetWord) != 0u) {
    samples = 0.0;
    sh[0] = sh[1] = sh[2] = vec4(0.0);
    storeWord(data, base + kResetWord, 0u);
  }
  if (loadWord(data, base + kRayFrameWord) == b.k.frameIndex) {
    uint rays = min(loadWord(data, base + kRayCountWord), kMaxRaysPerEntry);
    ivec3 cell = entryCell(b.k, b.cache, entry);
    uint level = entryLevel(b.cache, entry);
    for (uint ray = 0u; ray < rays; ++ray) {
      vec3 direction = uniformSphere(random2(raySeed(cell, level, b.k.frameIndex, ray)));
      vec3 radiance = vec3(loadFloat(data, base + ray * 3u), loadFloat(data, base + ray * 3u + 1u),
                           loadFloat(data, base + ray * 3u + 2u));
      // Uniform sphere sampling: each sample of L·Y weighs 4π.
      vec4 y = shBasis(direction) * 12.566371;
      samples = min(samples + 1.0, kMaxSamples);
      for (uint c = 0u; c < 3u; ++c) sh[c] += (radiance[c] * y - sh[c]) / samples;
    }
  }
  storeFloat(data, base + kSampleCountWord, samples);
  for (uint c = 0u; c < 3u; ++c) {
    for (uint i = 0u; i < 4u; ++i) storeFloat(data, base + kHarmonicsWord + c * 4u + i, sh[c][i]);
  }
  for (uint i = 0u; i < 6u; ++i) {
    uint c = i / 2u;
    uint j = (i % 2u) * 2u;
    storeWord(b.cache.harmonics, entry * 6u + i, packHalf2x16(vec2(sh[c][j], sh[c][j + 1u])));
  }
}
