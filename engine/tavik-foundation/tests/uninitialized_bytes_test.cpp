/*
 * Checks that the byte container fills new elements when given a value, keeps old ones when it
 * grows, and aligns large blocks.
 */
#include "tavik_foundation/uninitialized_bytes.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace tavik_foundation {
namespace {

TEST(UninitializedBytes, GrowsWithoutWritingAndStillFillsWhenGivenAValue) {
  struct Case {
    const char* what;
    std::size_t size;
  };
  // The second size is 5 MiB + 123 = 5243003 bytes, deliberately no round multiple.
  for (const Case& c : {Case{"small", 100}, Case{"huge-page sized", (std::size_t{5} << 20) + 123}}) {
    UninitializedBytes filled(c.size, std::uint8_t{0xab});
    ASSERT_EQ(filled.size(), c.size) << c.what;
    EXPECT_EQ(filled.front(), 0xab) << c.what;
    EXPECT_EQ(filled.back(), 0xab) << c.what;
    filled.resize(c.size * 2, std::uint8_t{0x5c});
    // Index c.size - 1 is the last byte from before the resize, 99 for the small case.
    EXPECT_EQ(filled[c.size - 1], 0xab) << c.what << ": growing kept the old bytes";
    EXPECT_EQ(filled.back(), 0x5c) << c.what;
  }
}

TEST(UninitializedBytes, PlacesLargeBlocksOnHugePageBoundaries) {
  UninitializedBytes large(UninitializedAllocator<std::uint8_t>::kHugePageBytes * 3);
  // A remainder of 0 means the block starts exactly on a huge-page boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % UninitializedAllocator<std::uint8_t>::kHugePageBytes, 0u);
}

}  // namespace
}  // namespace tavik_foundation
