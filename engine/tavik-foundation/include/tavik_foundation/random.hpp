#pragma once
// `Pcg64Mcg`: the 128-bit multiplicative congruential generator of the PCG
// family with the XSL-RR output (PCG's `mcg_xsl_rr_128_64`), for values that
// must repeat from run to run (the frame's random values, the Materials
// editor's colours). Each step multiplies the state by PCG's 128-bit
// multiplier and returns the new state's halves XORed, rotated right by its
// top six bits. Plain value; one owner at a time.

#include <cstdint>

namespace tavik_foundation {

class Pcg64Mcg {
 public:
  __extension__ typedef unsigned __int128 State;

  // The state as it stands (an MCG needs it odd to reach its full period).
  constexpr Pcg64Mcg(std::uint64_t low, std::uint64_t high) : state_((static_cast<State>(high) << 64) | low) {}
  // As PCG seeds the generator: the state with its two low bits set.
  static constexpr Pcg64Mcg seeded(std::uint64_t seed) { return Pcg64Mcg(seed | 3, 0); }

  std::uint64_t next();

 private:
  State state_;
};

}  // namespace tavik_foundation
