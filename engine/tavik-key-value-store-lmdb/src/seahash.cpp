#include "tavik_key_value_store_lmdb/seahash.hpp"

#include <array>

namespace tavik_key_value_store_lmdb {

namespace {

constexpr std::array<std::uint64_t, 4> kDefaultSeeds = {0x16f11fe89b0d677c, 0xb480a793d8e6c86c, 0x6fe2e5aaf078ebc9,
                                                        0x14f994a4c5259381};

std::uint64_t diffuse(std::uint64_t x) {
  x *= 0x6eed0e9da4d94a4f;
  const std::uint64_t a = x >> 32;
  const std::uint64_t b = x >> 60;
  x ^= a >> b;
  x *= 0x6eed0e9da4d94a4f;
  return x;
}

// Up to 8 bytes as a little-endian integer; a short word is padded with zeros.
std::uint64_t read_word(std::span<const std::uint8_t> bytes) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

}  // namespace

std::uint64_t seahash(std::span<const std::uint8_t> bytes) {
  // The four lanes take the 8-byte words in turn; the final short word, if
  // any, goes to the next lane like a whole one.
  std::array<std::uint64_t, 4> lanes = kDefaultSeeds;
  std::size_t lane = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 8) {
    lanes[lane] = diffuse(lanes[lane] ^ read_word(bytes.subspan(offset)));
    lane = (lane + 1) % 4;
  }
  return diffuse(lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3] ^ bytes.size());
}

}  // namespace tavik_key_value_store_lmdb
