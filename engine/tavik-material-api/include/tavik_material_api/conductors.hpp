#pragma once
// The 27 conductor presets of the material models and the optical data the
// material system uploads for them: the reflectance at normal incidence (F0)
// and one 64-byte record of packed half-precision coefficients per conductor.
// Everything here is constant; the functions are pure and thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik_material_api {

// Variant names are the chemical symbols; the ordinal indexes every per-conductor table.
enum class ConductorType : std::uint8_t {
  Ag,
  Al,
  Au,
  Be,
  Co,
  Cr,
  Cu,
  CuZn,
  Fe,
  Hg,
  Ir,
  K,
  Mn,
  Mo,
  Na,
  Nb,
  Ni,
  Pb,
  Pd,
  Pt,
  Rh,
  Sn,
  Ta,
  Ti,
  V,
  W,
  Zn,
};

inline constexpr std::size_t kConductorCount = 27;

// Every conductor in declaration (ordinal) order.
extern const std::array<ConductorType, kConductorCount> kAllConductors;

// The serialised form is the variant name; reading matches it byte for byte.
std::string_view variant_name(ConductorType conductor);
std::optional<ConductorType> conductor_from_variant_name(std::string_view name);
// The name the material editor shows ("Silver", "Brass", ...).
std::string_view display_name(ConductorType conductor);

// Red, green and blue reflectance at normal incidence; 12 bytes, uploaded as is.
using ConductorF0 = std::array<float, 3>;
static_assert(sizeof(ConductorF0) == 12);

// One GPU record: words 0 to 12 hold two half-precision coefficients each (the
// first in the low 16 bits), word 13 one in its low 16 bits, words 14 and 15 zero.
struct ConductorCoefficients {
  std::array<std::uint32_t, 16> words;
};
static_assert(sizeof(ConductorCoefficients) == 64);

inline constexpr std::size_t kCoefficientsPerConductor = 27;

// The F0 of every conductor in ordinal order (uploaded as "Conductor F0 data buffer").
std::vector<ConductorF0> conductor_f0_values();

// The coefficient record of every conductor in ordinal order (uploaded as
// "Conductor coefficients data buffer").
std::vector<ConductorCoefficients> conductor_coefficients();

}  // namespace tavik_material_api
