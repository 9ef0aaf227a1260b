#pragma once
// Reads bits least significant first from a byte range. Reading past the end
// yields zero bits and marks the reader overrun, so a decoder of outside data
// checks `overrun()` once instead of at every read.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace tavik_texture_transcode {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Up to 32 bits.
  std::uint32_t read(std::uint32_t count) {
    if (count == 0) return 0;
    if (position_ + count <= bytes_.size() * 8) {
      // The bits lie within the next five bytes, which the up to eight
      // bytes from the current one hold.
      const std::uint64_t byte = position_ >> 3;
      std::uint64_t word = 0;
      if (bytes_.size() >= 8 && std::endian::native == std::endian::little) {
        // The eight bytes from the current one, or the last eight shifted down.
        const std::uint64_t start = byte + 8 <= bytes_.size() ? byte : bytes_.size() - 8;
        std::memcpy(&word, bytes_.data() + start, 8);
        word >>= 8 * (byte - start);
      } else {
        const std::uint64_t available = bytes_.size() - byte < 8 ? bytes_.size() - byte : 8;
        for (std::uint64_t i = 0; i < available; ++i) word |= std::uint64_t{bytes_[byte + i]} << (8 * i);
      }
      const std::uint32_t value =
          static_cast<std::uint32_t>((word >> (position_ & 7)) & ((std::uint64_t{1} << count) - 1));
      position_ += count;
      return value;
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
