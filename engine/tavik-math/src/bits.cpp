#include "tavik_math/bits.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_math {

std::uint32_t bit_field(std::uint64_t value, std::uint32_t offset, std::uint32_t size) {
  // Summed in 64 bits so an offset near 2^32 cannot wrap past the check.
  TAVIK_ASSERT(std::uint64_t{offset} + size <= 64, "assertion failed: offset + size <= 64");
  // Wider fields would be cut to 32 bits without notice, and size 0 would shift by 64.
  TAVIK_ASSERT(size >= 1 && size <= 32, "bit field size must be 1 to 32, got {}", size);
  const std::uint64_t mask = (std::uint64_t{1} << size) - 1;
  return static_cast<std::uint32_t>((value >> offset) & mask);
}

}  // namespace tavik_math
