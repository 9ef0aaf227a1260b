#pragma once
// Bit-field extraction from packed 64-bit words, as the shader-log decoder reads
// GPU log words. A field that does not fit in the word is a caller bug and
// stops the program.

#include <cstdint>

namespace tavik_math {

// Bits [offset, offset + size) of `value`, moved down to bit 0. Requires
// offset + size <= 64 and a size of 1 to 32.
std::uint32_t bit_field(std::uint64_t value, std::uint32_t offset, std::uint32_t size);

}  // namespace tavik_math
