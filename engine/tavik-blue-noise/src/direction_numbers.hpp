#pragma once
// Published Sobol direction numbers, the input of the Sobol table.

#include <array>
#include <cstdint>

namespace tavik_blue_noise::detail {

inline constexpr std::size_t kTableDimensions = 256;

struct DirectionNumbers {
  std::uint8_t degree;                  // s: degree of the primitive polynomial
  std::uint16_t coefficients;           // a: its inner coefficients, highest first
  std::array<std::uint8_t, 8> initial;  // m_1 .. m_min(s, 8)
};

// Dimensions 2 to 256 (dimension 1 is the van der Corput sequence).
extern const std::array<DirectionNumbers, kTableDimensions - 1> kDirectionNumbers;

}  // namespace tavik_blue_noise::detail
