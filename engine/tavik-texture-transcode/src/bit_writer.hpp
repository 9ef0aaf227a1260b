#pragma once
// Writes bits least significant first into one 16-byte block, which it clears.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik_texture_transcode {

class BitWriter {
 public:
  explicit BitWriter(std::span<std::uint8_t, 16> out) : out_(out) {
    for (std::uint8_t& byte : out_) byte = 0;
  }

  // Up to 32 bits; what lies above `count` in `value` is ignored, and so is
  // what would fall past the block.
  void write(std::uint32_t value, int count) {
    if (count <= 0) return;
    std::uint64_t bits = (value & ((std::uint64_t{1} << count) - 1)) << (position_ & 7);
    for (std::size_t byte = position_ >> 3; bits != 0 && byte < 16; ++byte, bits >>= 8) {
      out_[byte] = static_cast<std::uint8_t>(out_[byte] | (bits & 0xFF));
    }
    position_ += static_cast<std::size_t>(count);
  }

 private:
  std::span<std::uint8_t, 16> out_;
  std::size_t position_ = 0;
};

}  // namespace tavik_texture_transcode
