#pragma once
// A byte vector whose growth leaves the new bytes uninitialised, for buffers a
// decoder fills in full right after sizing them: value-initialising a large
// output first writes every page once more and takes all its page faults in a
// pass that does no work. Large blocks are also offered to the kernel as huge
// pages, so filling them takes one fault per 2 MiB rather than one per 4 KiB.
// The caller must write a byte before it reads it, and shrink the vector to
// what it wrote before handing it on. Pure allocation, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tavik_foundation {

namespace detail {
// Asks the kernel to back the whole 2 MiB pages inside the block with huge
// pages; a hint that may be ignored.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;
}  // namespace detail

template <typename T>
class UninitializedAllocator {
 public:
  using value_type = T;
  // Blocks from here up are placed on huge-page boundaries.
  static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePageBytes) return std::allocator<T>{}.allocate(count);
    void* block = ::operator new(bytes, std::align_val_t{kHugePageBytes});
    detail::advise_huge_pages(block, bytes);
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePageBytes) {
      std::allocator<T>{}.deallocate(block, count);
      return;
    }
    ::operator delete(block, std::align_val_t{kHugePageBytes});
  }

  // Construction without arguments leaves the object as it is; any other
  // construction is the usual one.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const UninitializedAllocator<U>&) const noexcept {
    return true;
  }
};

using UninitializedBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

}  // namespace tavik_foundation
