// The device's allocator on vkd3d: buffers and textures share heaps at
// disjoint ranges and keep their contents, freed ranges are reused, and what
// no block holds is committed.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <tuple>

#include "allocator.hpp"
#include "buffer.hpp"
#include "dx12_test_device.hpp"
#include "texture.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// Follows one allocator of 1024 bytes through allocation, refusal, reuse and joining. free() takes
// offset and size, so the caller must hand back the same pair it was given.
TEST(Dx12RangeAllocator, RangesAreFirstFitAlignedAndFreedNeighboursJoin) {
  RangeAllocator ranges(1024);
  EXPECT_EQ(ranges.allocate(100, 64), 0u);
  EXPECT_EQ(ranges.allocate(100, 64), 128u);         // past the first range, aligned
  // The gap is 100 to 128; rounding 100 up to 16 gives 112, and 112 + 16 ends exactly at 128,
  // leaving 100 to 112 free.
  EXPECT_EQ(ranges.allocate(16, 16), 112u);          // the gap the alignment left
  EXPECT_EQ(ranges.allocate(800, 1), std::nullopt);  // 768 bytes remain after 228, none hold 800
  // A size of zero is refused, not answered with an empty range.
  EXPECT_EQ(ranges.allocate(0, 1), std::nullopt);
  EXPECT_EQ(ranges.allocate(2048, 1), std::nullopt);
  // The freed 0 to 100 joins the free 100 to 112 behind it, so the next call finds 112 bytes at
  // the front and takes 64 of them at offset 0.
  ranges.free(0, 100);
  EXPECT_EQ(ranges.allocate(64, 64), 0u);  // the freed front is used again
  EXPECT_FALSE(ranges.empty());
  for (const auto& [offset, size] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{128, 100}, {0, 64}, {112, 16}}) {
    // The order exercises joining on both sides: 128 to 228 joins the tail up to 1024, 0 to 64
    // joins the free bytes up to 112, and 112 to 128 then bridges the two into 0 to 1024.
    ranges.free(offset, size);
  }
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(ranges.allocate(1024, 1024), 0u);  // joined into one range again
}

TEST(Dx12RangeAllocatorDeath, FreeingARangeTwiceStops) {
  RangeAllocator ranges(256);
  const auto offset = ranges.allocate(64, 64);
  ASSERT_TRUE(offset.has_value());
  ranges.free(*offset, 64);
  // Runs in a child process; the allocator here keeps its state. A second free must stop the
  // program, since accepting it would let one range be handed out twice.
  EXPECT_DEATH(ranges.free(*offset, 64), "overlaps a free one");
}

using Dx12Allocator = Dx12Test;

// Test bytes that differ by seed: byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15. Two
// small seeds differ at every index, so bytes of the wrong buffer cannot pass for the right ones.
std::vector<std::byte> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>(seed + i * 7);
  return bytes;
}

TEST_F(Dx12Allocator, BuffersShareAHeapAtDisjointRangesAndKeepTheirContents) {
  const std::size_t size = 100'000;  // two 64 KiB placement units each
  std::vector<std::shared_ptr<api::Buffer>> buffers;
  for (std::uint8_t seed : {1, 2, 3}) {
    buffers.push_back(
        test_device().create_buffer_with_data("placed", {api::MemoryLocation::GpuOnly}, pattern(size, seed)));
  }
  std::vector<std::tuple<ID3D12Heap*, std::uint64_t, std::uint64_t>> ranges;
  for (const auto& buffer : buffers) {
    const GpuAllocation& allocation = api::downcast<Buffer>(*buffer).allocation();
    // Asserted, because the heap and offset read below mean something only for a placed resource.
    ASSERT_TRUE(allocation.placed());
    EXPECT_EQ(allocation.offset() % D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT, 0u);
    // The range may be larger than asked for, as sizes can be rounded up to the placement unit.
    EXPECT_GE(allocation.size(), size);
    ranges.emplace_back(allocation.heap(), allocation.offset(), allocation.size());
  }
  for (std::size_t a = 0; a < ranges.size(); ++a) {
    for (std::size_t b = a + 1; b < ranges.size(); ++b) {
      const auto [heap_a, offset_a, size_a] = ranges[a];
      const auto [heap_b, offset_b, size_b] = ranges[b];
      EXPECT_EQ(heap_a, heap_b);
      // Ranges are half open, so one may begin exactly where the other ends.
      EXPECT_TRUE(offset_a + size_a <= offset_b || offset_b + size_b <= offset_a) << a << " and " << b << " overlap";
    }
  }
  // Written one after the other: a range shared with a later buffer would
  // show that buffer's bytes.
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // The seeds above were 1, 2 and 3, hence i + 1.
    EXPECT_EQ(read_back(buffers[i]), pattern(size, static_cast<std::uint8_t>(i + 1))) << "buffer " << i;
  }
  const auto upload = test_device().create_buffer("mapped", size, {api::MemoryLocation::CpuToGpu});
  EXPECT_TRUE(api::downcast<Buffer>(*upload).allocation().placed());
  const auto bytes = pattern(size, 9);
  // Written through the mapping after creation, so the read-back also shows that the mapped
  // address belongs to this buffer's own range and not to the start of its heap.
  std::memcpy(upload->mapped_contents_unchecked().data(), bytes.data(), size);
  EXPECT_EQ(read_back(upload), bytes);
}

TEST_F(Dx12Allocator, AFreedRangeServesTheNextBufferAndTheHeapsStayOne) {
  GpuAllocator& allocator = test_device().allocator();
  auto first = test_device().create_buffer("first", 4096, {api::MemoryLocation::GpuOnly});
  const GpuAllocation& placed = api::downcast<Buffer>(*first).allocation();
  // Heap and offset are copied out now, since `placed` refers into the buffer and dangles once
  // that is reset.
  const auto heap = placed.heap();
  const auto offset = placed.offset();
  const auto heaps = allocator.heap_count(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::Buffer);
  // No submission has used this buffer, so nothing on the GPU holds its range back and the next
  // buffer of the same size can take it.
  first.reset();
  const auto second = test_device().create_buffer_with_data("second", {api::MemoryLocation::GpuOnly}, pattern(4096, 5));
  const GpuAllocation& again = api::downcast<Buffer>(*second).allocation();
  EXPECT_EQ(again.heap(), heap);
  EXPECT_EQ(again.offset(), offset);
  EXPECT_EQ(allocator.heap_count(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::Buffer), heaps);
  EXPECT_EQ(read_back(second), pattern(4096, 5));
}

TEST_F(Dx12Allocator, TexturesArePlacedByCategoryAndReadBackByteIdentical) {
  api::TextureCreateDesc desc{};
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.width = 64;
  desc.height = 64;
  desc.usage = api::TextureUsage::SAMPLED;
  const auto texels = pattern(desc.size_in_bytes(), 11);
  const auto sampled = test_device().create_texture_with_data("sampled", desc, texels);
  // The render target usage alone moves the second texture into another resource category, and
  // heaps are kept per category.
  desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET;
  desc.clear_value = api::ColorClearValue{};
  const auto target = test_device().create_texture("target", desc);
  const auto& sampled_allocation = api::downcast<Texture>(*sampled).allocation();
  const auto& target_allocation = api::downcast<Texture>(*target).allocation();
  ASSERT_TRUE(sampled_allocation.placed());
  ASSERT_TRUE(target_allocation.placed());
  EXPECT_NE(sampled_allocation.heap(), target_allocation.heap());
  GpuAllocator& allocator = test_device().allocator();
  EXPECT_GE(allocator.heap_count(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::OtherTexture), 1u);
  EXPECT_GE(allocator.heap_count(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::RenderTargetOrDepth), 1u);

  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  const auto result = record_texture_read_back(*command_buffer, sampled);
  submit_and_wait(std::move(command_buffer));
  const auto contents = result->readback_contents();
  ASSERT_TRUE(contents.has_value());
  // Rows of 64 x 4 = 256 bytes have no padding, so the whole read-back can be compared at once.
  // The form with four iterators also fails when the lengths differ.
  EXPECT_TRUE(std::equal(contents->begin(), contents->end(), texels.begin(), texels.end()));
}

// Data given at creation is not waited for on the CPU: the copies wait on the
// copy queue until the next submission of a rendering queue hands them over
// and waits for them on the GPU, so that submission's work reads them.
TEST_F(Dx12Allocator, DataGivenAtCreationGoesWithTheNextSubmissionWithoutACpuWait) {
  const std::shared_ptr<Fence>& copies = test_device().dma_queue().fence();
  // Read before either creation, so any submission they made on the copy queue would show as a
  // higher value.
  const std::uint64_t before = copies->fence_value();
  const auto bytes = pattern(70'000, 3);
  const auto buffer = test_device().create_buffer_with_data("uploaded", {api::MemoryLocation::GpuOnly}, bytes);
  api::TextureCreateDesc desc{};
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.width = 64;  // rows of 256 bytes: the read-back's rows hold no padding
  desc.height = 16;
  desc.usage = api::TextureUsage::SAMPLED;
  const auto texels = pattern(desc.size_in_bytes(), 8);
  const auto texture = test_device().create_texture_with_data("uploaded", desc, texels);
  EXPECT_EQ(copies->fence_value(), before) << "a creation submitted its copy and waited for it";

  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  const auto texture_contents = record_texture_read_back(*command_buffer, texture);
  submit_and_wait(std::move(command_buffer));
  // Two creations but one step of the fence. This must be checked before read_back() below, which
  // submits work of its own.
  EXPECT_EQ(copies->fence_value(), before + 1) << "both copies go in one submission of the copy queue";
  const auto contents = texture_contents->readback_contents();
  ASSERT_TRUE(contents.has_value());
  EXPECT_TRUE(std::equal(contents->begin(), contents->end(), texels.begin(), texels.end()));
  EXPECT_EQ(read_back(buffer), bytes);
}

TEST_F(Dx12Allocator, HeapsGrowByBlocksAreReleasedWhenEmptyAndLargeResourcesAreCommitted) {
  // An allocator of its own, with small blocks, over the test device's native device.
  auto allocator = std::make_shared<GpuAllocator>(
      test_device().native(), AllocatorBlockSizes{.device_local = 1 << 20, .host_visible = 1 << 20});
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  const auto make = [&](std::uint64_t size) {
    // All buffers share one description and only the width changes, so calls to make() must not
    // overlap.
    desc.Width = size;
    return allocator->create_resource(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::Buffer, desc,
                                      D3D12_RESOURCE_STATE_COMMON, nullptr, "test buffer: {}");
  };
  std::vector<AllocatedResource> halves;
  // Blocks are 1 MiB and each resource is 512 KiB: two fill the first heap and the third opens a
  // second.
  for (int i = 0; i < 3; ++i) halves.push_back(make(512 << 10));
  EXPECT_EQ(allocator->heap_count(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::Buffer), 2u);
  EXPECT_EQ(halves[0].allocation.heap(), halves[1].allocation.heap());
  EXPECT_NE(halves[1].allocation.heap(), halves[2].allocation.heap());

  // 2 MiB does not fit a 1 MiB block, so the resource gets memory of its own and no placement; it
  // is not part of the heap count either.
  const auto large = make(2 << 20);
  EXPECT_FALSE(large.allocation.placed());
  EXPECT_NE(large.resource.get(), nullptr);

  // The second heap empties and goes; the first, emptied last, stays for the next resource.
  halves.pop_back();
  EXPECT_EQ(allocator->heap_count(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::Buffer), 1u);
  halves.clear();
  // Still 1 although nothing is placed any more: the last heap of a kind is kept, which spares the
  // next resource a new one.
  EXPECT_EQ(allocator->heap_count(D3D12_HEAP_TYPE_DEFAULT, ResourceCategory::Buffer), 1u);
}

}  // namespace
}  // namespace tavik_render_backend_dx12
