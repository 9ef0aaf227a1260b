/*
 * Reads and appends little-endian integers byte by byte, so results do not depend on the host's
 * byte order or alignment, and names the zip header signatures, sizes and flag bits.
 */
#pragma once
// Zip headers are little-endian throughout.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik_zip::detail {

// The loaders check no bounds: the caller must make sure that the bytes from `at` on exist.
inline std::uint16_t load_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Widening comes before the shift because a top byte of 0x80 or more, shifted by 24 as an int,
  // would reach the sign bit.
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

inline std::uint64_t load_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(load_u32(bytes, at)) | (static_cast<std::uint64_t>(load_u32(bytes, at + 4)) << 32);
}

inline void store_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void store_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Stored low byte first, this gives 50 4b 03 04: the letters PK, then 3 and 4.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndOfCentralDirectorySize = 22;

inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagUtf8Name = 1u << 11;

}  // namespace tavik_zip::detail
