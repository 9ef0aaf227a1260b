#pragma once
// The one conversion between IEEE 754 binary32 and binary16 ("half") of the
// program: GPU uploads of 16-bit data (colour tables, network weights, model
// initializers) all go through it, so every writer rounds alike. Rounding is to
// nearest with ties to even; NaN stays NaN (quiet, sign kept), infinities stay
// infinities and values from 65520 up overflow to infinity. The processor's F16C
// instructions are used when it has them; the software path gives the same bits.
// Pure functions, safe from any thread.

#include <cstdint>
#include <span>

namespace tavik_foundation {

std::uint16_t half_from_float(float value);

// Exact: every half is a float.
float float_from_half(std::uint16_t half);

// `halves[i] = half_from_float(values[i])`; both spans have the same size.
void halves_from_floats(std::span<const float> values, std::span<std::uint16_t> halves);

namespace detail {
// Both paths, exposed so that tests and benchmarks hold one against the other.
std::uint16_t half_from_float_portable(float value);
float float_from_half_portable(std::uint16_t half);
// Whether this processor has F16C (with the AVX state it needs).
bool has_hardware_half_conversion();
// Only when `has_hardware_half_conversion()`.
std::uint16_t half_from_float_hardware(float value);
float float_from_half_hardware(std::uint16_t half);
}  // namespace detail

}  // namespace tavik_foundation
