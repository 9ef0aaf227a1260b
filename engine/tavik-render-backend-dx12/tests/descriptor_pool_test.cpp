// The bindless heap's pairs on vkd3d: first-in-first-out reuse, versions that
// wrap at 64, and a full heap that refuses instead of handing out a live pair.

#include <gtest/gtest.h>

#include "dx12_test_device.hpp"

namespace tavik_render_backend_dx12 {
namespace {

class Dx12DescriptorPool : public Dx12Test {};

TEST_F(Dx12DescriptorPool, FreedPairsAreReusedOldestFirstWithTheNextVersion) {
  DescriptorPool pool(test_device().native(), 8);
  const auto a = pool.allocate_pair();
  const auto b = pool.allocate_pair();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->index, 0u);
  EXPECT_EQ(b->index, 2u);
  pool.free_pair(*b);
  pool.free_pair(*a);
  const auto c = pool.allocate_pair();
  const auto d = pool.allocate_pair();
  ASSERT_TRUE(c && d);
  // Freed pairs come back before never-used ones, in the order they were freed.
  EXPECT_EQ(c->index, 2u);
  EXPECT_EQ(c->version, 1u);
  EXPECT_EQ(d->index, 0u);
  EXPECT_EQ(d->version, 1u);
  EXPECT_EQ(pool.live_pairs(), 2u);
}

TEST_F(Dx12DescriptorPool, VersionsWrapFrom63ToZero) {
  DescriptorPool pool(test_device().native(), 2);
  auto pair = pool.allocate_pair();
  for (int reuse = 1; reuse <= 64; ++reuse) {
    ASSERT_TRUE(pair);
    pool.free_pair(*pair);
    pair = pool.allocate_pair();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->version, reuse % 64) << reuse;
    // The handle carries the version; 63 is the last one it can hold.
    EXPECT_TRUE(render_handle(*pair, api::RenderResourceTag::Buffer, api::AccessType::ReadOnly).is_valid());
  }
}

TEST_F(Dx12DescriptorPool, AFullHeapRefusesTheAllocation) {
  DescriptorPool pool(test_device().native(), 4);
  EXPECT_TRUE(pool.allocate_pair());
  EXPECT_TRUE(pool.allocate_pair());
  EXPECT_FALSE(pool.allocate_pair());
  EXPECT_EQ(pool.live_pairs(), 2u);
}

TEST_F(Dx12DescriptorPool, TheDevicesHeapHoldsOneHundredThousandShaderVisibleDescriptors) {
  const D3D12_DESCRIPTOR_HEAP_DESC desc =
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetDesc>(test_device().descriptor_pool().heap());
  EXPECT_EQ(desc.NumDescriptors, kBindlessHeapDescriptors);
  EXPECT_EQ(desc.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
}

}  // namespace
}  // namespace tavik_render_backend_dx12
