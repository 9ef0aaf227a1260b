#pragma once
// Emissive triangles for the light-sampling GPU tests, packed as the 32-byte
// lights of cdf_hierarchy.glsl, with their weights computed on the CPU.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tavik_light_sampling::testing_lights {

struct Triangle {
  std::array<float, 3> v0, edge1, edge2;
  float luminance = 0;
  std::uint32_t radiance = 0;  // rgb9e5; the sampling reads the luminance alone
};

// Edges are multiples of 1/16 below 8 in size, exact in half precision, so the
// reference needs no rounding model.
inline std::uint16_t exact_half(float value) {
  if (value == 0.0f) return 0;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | ((bits >> 13) & 0x3FFu));
}

inline std::vector<std::uint32_t> pack(const std::vector<Triangle>& triangles) {
  std::vector<std::uint32_t> words;
  const auto pair = [](float low, float high) {
    return std::uint32_t{exact_half(low)} | (std::uint32_t{exact_half(high)} << 16);
  };
  for (const Triangle& t : triangles) {
    for (float v : t.v0) words.push_back(std::bit_cast<std::uint32_t>(v));
    words.push_back(pair(t.edge1[0], t.edge1[1]));
    words.push_back(pair(t.edge1[2], t.edge2[0]));
    words.push_back(pair(t.edge2[1], t.edge2[2]));
    words.push_back(std::bit_cast<std::uint32_t>(t.luminance));
    words.push_back(t.radiance);
  }
  return words;
}

inline double weight_of(const Triangle& t) {
  const auto& a = t.edge1;
  const auto& b = t.edge2;
  const double x = double{a[1]} * b[2] - double{a[2]} * b[1];
  const double y = double{a[2]} * b[0] - double{a[0]} * b[2];
  const double z = double{a[0]} * b[1] - double{a[1]} * b[0];
  return 0.5 * std::sqrt(x * x + y * y + z * z) * t.luminance;
}

// Every seventh triangle emits nothing and must never be drawn.
inline std::vector<Triangle> random_triangles(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> sixteenths(-127, 127);
  std::uniform_real_distribution<float> position(-10.0f, 10.0f), luminance(0.1f, 5.0f);
  std::vector<Triangle> triangles(count);
  for (std::size_t i = 0; i < count; ++i) {
    Triangle& t = triangles[i];
    for (int k = 0; k < 3; ++k) {
      t.v0[k] = position(rng);
      t.edge1[k] = static_cast<float>(sixteenths(rng)) / 16.0f;
      t.edge2[k] = static_cast<float>(sixteenths(rng)) / 16.0f;
    }
    t.luminance = i % 7 == 3 ? 0.0f : luminance(rng);
  }
  return triangles;
}

}  // namespace tavik_light_sampling::testing_lights
