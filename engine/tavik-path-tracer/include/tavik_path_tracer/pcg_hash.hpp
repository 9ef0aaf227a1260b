#pragma once
// The path tracers' random numbers on the CPU: the same PCG hash of (pixel,
// sample, dimension) as the kernels' pcg_hash.glsl, for references that
// replay a kernel's random streams.

#include <cstdint>

namespace tavik_path_tracer {

constexpr std::uint32_t pcg_hash(std::uint32_t v) {
  const std::uint32_t state = v * 747796405u + 2891336453u;
  const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

constexpr std::uint32_t pcg_hash3(std::uint32_t pixel, std::uint32_t sample, std::uint32_t dimension) {
  return pcg_hash(pixel ^ pcg_hash(sample ^ pcg_hash(dimension)));
}

// A float in [0, 1) from the hash's top 24 bits.
constexpr float pcg_random(std::uint32_t pixel, std::uint32_t sample, std::uint32_t dimension) {
  return static_cast<float>(pcg_hash3(pixel, sample, dimension) >> 8u) * (1.0f / 16777216.0f);
}

}  // namespace tavik_path_tracer
