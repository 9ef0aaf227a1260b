// The path tracers' random numbers: a PCG hash of (pixel, sample, dimension),
// so that every random decision of a path is a pure function of where it is
// made and a CPU reference can replay the same streams
// (tavik_path_tracer/pcg_hash.hpp holds the same arithmetic).
#ifndef TAVIK_PCG_HASH_GLSL
#define TAVIK_PCG_HASH_GLSL

uint pcgHash(uint v) {
  const uint state = v * 747796405u + 2891336453u;
  const uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

uint pcgHash3(uint pixel, uint sampleIndex, uint dimension) {
  return pcgHash(pixel ^ pcgHash(sampleIndex ^ pcgHash(dimension)));
}

// A float in [0, 1) from the hash's top 24 bits.
float pcgRandom(uint pixel, uint sampleIndex, uint dimension) {
  return float(pcgHash3(pixel, sampleIndex, dimension) >> 8u) * (1.0 / 16777216.0);
}

#endif  // TAVIK_PCG_HASH_GLSL
