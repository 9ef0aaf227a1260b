#pragma once
// Parquet's value encodings that need more than copying bytes: the RLE /
// bit-packed hybrid (definition levels, dictionary keys) and
// DELTA_BINARY_PACKED (integers). Decoders take untrusted bytes and fail
// instead of reading past them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik_parquet::encoding {

// Bits needed for values up to `max_value`; at least 1.
int bit_width_for(std::uint64_t max_value);

void write_uleb128(std::uint64_t value, std::vector<std::uint8_t>& out);

void rle_hybrid_encode(std::span<const std::uint32_t> values, int bit_width, std::vector<std::uint8_t>& out);
// Appends exactly `count` values to `out`, or fails.
bool rle_hybrid_decode(std::span<const std::uint8_t> in, int bit_width, std::size_t count,
                       std::vector<std::uint32_t>& out);

// Values are the column's physical bit patterns: 32-bit columns use the low
// 32 bits, and differences wrap at the physical width as the format requires.
void delta_encode(std::span<const std::uint64_t> values, int physical_bits, std::vector<std::uint8_t>& out);
// Appends exactly `count` values, or fails (also when the header's count differs).
bool delta_decode(std::span<const std::uint8_t> in, int physical_bits, std::size_t count,
                  std::vector<std::uint64_t>& out);

}  // namespace tavik_parquet::encoding
