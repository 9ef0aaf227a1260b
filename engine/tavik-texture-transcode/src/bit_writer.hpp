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
  void write(std::uint32_t value, int count) {
    for (int bit = 0; bit < count; ++bit, ++position_) {
      if ((value >> bit) & 1u) out_[position_ >> 3] |= static_cast<std::uint8_t>(1u << (position_ & 7));
    }
  }

 private:
  std::span<std::uint8_t, 16> out_;
  std::size_t position_ = 0;
};

}  // namespace tavik_texture_transcode
