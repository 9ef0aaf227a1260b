// meshoptimizer's working memory comes from our callbacks once they are
// installed: a simplification is served by them with every block returned,
// each block keeps its size in a 16-byte header and is 16-byte aligned, and
// sizes whose block would overflow stop the program.
#include "tavik_mesh/meshopt_allocator.hpp"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tavik_mesh {
namespace {

// A flat grid of n × n quads, two triangles each, over (n + 1)² vertices.
struct Grid {
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
};

Grid grid(std::uint32_t n) {
  Grid g;
  for (std::uint32_t y = 0; y <= n; ++y) {
    for (std::uint32_t x = 0; x <= n; ++x) g.positions.insert(g.positions.end(), {float(x), float(y), 0.0F});
  }
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const std::uint32_t a = y * (n + 1) + x;
      const std::uint32_t b = a + 1;
      const std::uint32_t c = a + n + 1;
      const std::uint32_t d = c + 1;
      g.indices.insert(g.indices.end(), {a, b, c, b, d, c});
    }
  }
  return g;
}

TEST(MeshoptAllocator, TheSimplifierIsServedByOurCallbacksAndReturnsEveryBlock) {
  install_meshopt_allocator();
  // A second installation changes nothing.
  install_meshopt_allocator();
  const Grid g = grid(16);
  const MeshoptAllocationCounts before = meshopt_allocation_counts();
  std::vector<std::uint32_t> simplified(g.indices.size());
  const std::size_t count =
      meshopt_simplify(simplified.data(), g.indices.data(), g.indices.size(), g.positions.data(),
                       g.positions.size() / 3, 3 * sizeof(float), g.indices.size() / 4, 0.01F, 0, nullptr);
  const MeshoptAllocationCounts after = meshopt_allocation_counts();
  // The flat grid loses triangles without losing its outline.
  EXPECT_LT(count, g.indices.size());
  EXPECT_GT(count, 0u);
  EXPECT_GT(after.allocations, before.allocations);
  EXPECT_EQ(after.allocations - before.allocations, after.deallocations - before.deallocations);
  // Its remap and adjacency tables alone hold a word per vertex.
  EXPECT_GE(after.bytes_requested - before.bytes_requested, 4 * g.positions.size() / 3);
}

TEST(MeshoptAllocator, BlocksAreAlignedAndKeepTheirSizeInFront) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{4096}}) {
    const MeshoptAllocationCounts before = meshopt_allocation_counts();
    void* pointer = meshopt_allocate(size);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 16, 0u) << size;
    std::uint64_t stored = 0;
    std::memcpy(&stored, static_cast<std::byte*>(pointer) - 16, sizeof(stored));
    EXPECT_EQ(stored, size);
    std::memset(pointer, 0xAB, size);
    meshopt_deallocate(pointer);
    const MeshoptAllocationCounts after = meshopt_allocation_counts();
    EXPECT_EQ(after.allocations - before.allocations, 1u);
    EXPECT_EQ(after.deallocations - before.deallocations, 1u);
  }
}

TEST(MeshoptAllocator, ANullPointerIsNotReturned) {
  const MeshoptAllocationCounts before = meshopt_allocation_counts();
  meshopt_deallocate(nullptr);
  EXPECT_EQ(meshopt_allocation_counts().deallocations, before.deallocations);
}

TEST(MeshoptAllocatorDeathTest, ASizeWhoseBlockOverflowsStops) {
  EXPECT_DEATH(meshopt_allocate(0x7FFFFFFFFFFFFFF0ull - 15), "meshopt allocation size overflows a Layout");
  EXPECT_DEATH(meshopt_allocate(std::numeric_limits<std::size_t>::max()), "meshopt allocation size overflows a Layout");
}

}  // namespace
}  // namespace tavik_mesh
