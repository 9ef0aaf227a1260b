/*
 * Multiplies the 128-bit state by a constant, then folds its two halves together and rotates the
 * result by the state's top six bits.
 */
#include "tavik_foundation/random.hpp"

namespace tavik_foundation {

std::uint64_t Pcg64Mcg::next() {
  constexpr State kMultiplier = (static_cast<State>(0x2360ed051fc65da4ULL) << 64) | 0x4385df649fccf645ULL;
  state_ *= kMultiplier;
  const auto rotation = static_cast<unsigned>(state_ >> 122);
  const auto folded = static_cast<std::uint64_t>(state_ >> 64) ^ static_cast<std::uint64_t>(state_);
  // The mask turns a left shift of 64, undefined when the rotation is 0, into 0.
  return (folded >> rotation) | (folded << ((64 - rotation) & 63));
}

}  // namespace tavik_foundation
