#pragma once
// Writing values into the byte images of the passes' constant blocks.
#include <cstddef>
#include <cstring>
#include <span>

namespace tavik_virtualized_geometry::detail {

template <class T>
void put(std::span<std::byte> bytes, std::size_t offset, const T& value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace tavik_virtualized_geometry::detail
