#pragma once
// For fuzz targets that build structured input from the fuzzer's bytes: reads
// values in order, each falling back to a fixed value once the bytes run out,
// so every input, however short, is a whole case.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tavik_foundation::testing {

class FuzzInput {
 public:
  explicit FuzzInput(std::span<const std::uint8_t> data) : data_(data) {}

  float number(float fallback) { return next(fallback); }
  std::uint32_t count(std::uint32_t fallback) { return next(fallback); }
  std::uint8_t byte(std::uint8_t fallback) { return next(fallback); }

 private:
  template <typename T>
  T next(T fallback) {
    if (data_.size() < sizeof(T)) return fallback;
    T value;
    std::memcpy(&value, data_.data(), sizeof(T));
    data_ = data_.subspan(sizeof(T));
    return value;
  }

  std::span<const std::uint8_t> data_;
};

}  // namespace tavik_foundation::testing
