#pragma once
// The bytes of a vector of plain values, as the GPU fixtures upload them.
#include <cstddef>
#include <cstring>
#include <vector>

namespace tavik_virtualized_geometry::testing {

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

}  // namespace tavik_virtualized_geometry::testing
