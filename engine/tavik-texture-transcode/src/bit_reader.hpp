#pragma once
// Reads bits least significant first from a byte range. Reading past the end
// yields zero bits and marks the reader overrun, so a decoder of outside data
// checks `overrun()` once instead of at every read.

#include <cstdint>
#include <span>

namespace tavik_texture_transcode {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Up to 32 bits.
  std::uint32_t read(std::uint32_t count) {
    if (count == 0) return 0;
    const std::uint64_t byte = position_ >> 3;
    if (byte + 8 <= bytes_.size()) {
      // Eight bytes hold any 32 bits at any bit offset.
      std::uint64_t word = 0;
      for (std::uint32_t i = 0; i < 8; ++i) word |= std::uint64_t{bytes_[byte + i]} << (8 * i);
      position_ += count;
      return static_cast<std::uint32_t>((word >> (position_ - count - byte * 8)) & ((std::uint64_t{1} << count) - 1));
    }
    std::uint32_t value = 0;
    for (std::uint32_t bit = 0; bit < count; ++bit) value |= read_bit() << bit;
    return value;
  }
  std::uint32_t read_bit() {
    const std::uint64_t byte = position_ >> 3;
    if (byte >= bytes_.size()) {
      overrun_ = true;
      return 0;
    }
    const std::uint32_t bit = (bytes_[byte] >> (position_ & 7)) & 1u;
    ++position_;
    return bit;
  }
  bool overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace tavik_texture_transcode
