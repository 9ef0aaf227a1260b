#include "tavik_foundation/uninitialized_bytes.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tavik_foundation::detail {

void advise_huge_pages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__)
  // Blocks are aligned to the huge page, so only a partial last page is left out.
  const std::size_t whole = bytes & ~(UninitializedAllocator<std::uint8_t>::kHugePageBytes - 1);
  if (whole != 0) ::madvise(block, whole, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace tavik_foundation::detail
