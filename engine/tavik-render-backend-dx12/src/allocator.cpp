/*
 * Places GPU resources in shared heaps and takes their ranges back. A creation request is sized by
 * the device, then either committed on its own or given the first fitting range among the heaps of
 * its pool, with a new heap made when none fits. The resulting allocation holds a reference to the
 * allocator and returns its range when destroyed, which may also drop an emptied heap. One mutex
 * guards the pools from lookup through placement and again during release.
 */
#include "allocator.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>

namespace tavik_render_backend_dx12 {

RangeAllocator::RangeAllocator(std::uint64_t size) : size_(size) { free_.emplace(0, size); }

std::optional<std::uint64_t> RangeAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
  TAVIK_ASSERT(alignment != 0 && (alignment & (alignment - 1)) == 0, "an alignment is a power of two");
  if (size == 0 || size > size_) return std::nullopt;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    // The pair is copied, not referenced, since the map node is erased below while start and
    // length are still needed.
    const auto [start, length] = *it;
    // Rounds up to the alignment: start 100 with alignment 256 gives 355 & ~255 = 256.
    const std::uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
    const std::uint64_t end = start + length;
    // A sum that wrapped shows as aligned below start. The test against end comes before the
    // subtraction, which would otherwise wrap and make a range that is too short look huge.
    if (aligned < start || aligned > end || end - aligned < size) continue;
    free_.erase(it);
    // What lies before and after the taken part stays free: 300 bytes at 256 out of a range 100 to
    // 1000 leave 100 to 256 and 556 to 1000.
    if (aligned > start) free_.emplace(start, aligned - start);
    if (aligned + size < end) free_.emplace(aligned + size, end - aligned - size);
    return aligned;
  }
  return std::nullopt;
}

// Joins the range to the free neighbours it touches, so no two free ranges are adjacent and
// empty() can recognise an unused heap by its single full-size entry. With 0 to 64 and 128 to 256
// free, returning 64 to 128 leaves one range, 0 to 256.
void RangeAllocator::free(std::uint64_t offset, std::uint64_t size) {
  TAVIK_ASSERT(size != 0 && offset <= size_ && size <= size_ - offset, "a freed range lies inside its heap");
  auto next = free_.lower_bound(offset);
  TAVIK_ASSERT(next == free_.end() || offset + size <= next->first, "a freed range overlaps a free one");
  std::uint64_t start = offset;
  std::uint64_t end = offset + size;
  if (next != free_.begin()) {
    const auto previous = std::prev(next);
    TAVIK_ASSERT(previous->first + previous->second <= offset, "a freed range overlaps a free one");
    if (previous->first + previous->second == offset) {
      start = previous->first;
      free_.erase(previous);
    }
  }
  if (next != free_.end() && next->first == end) {
    end += next->second;
    free_.erase(next);
  }
  free_.emplace(start, end - start);
}

GpuAllocation::GpuAllocation(GpuAllocation&& other) noexcept
    : owner_(std::move(other.owner_)),
      heap_(std::exchange(other.heap_, nullptr)),
      offset_(other.offset_),
      size_(other.size_) {}

// The old range moves into a local that dies at the end of the block, so it is released only after
// this object has taken over the new one.
GpuAllocation& GpuAllocation::operator=(GpuAllocation&& other) noexcept {
  if (this != &other) {
    GpuAllocation old(std::move(*this));
    owner_ = std::move(other.owner_);
    heap_ = std::exchange(other.heap_, nullptr);
    offset_ = other.offset_;
    size_ = other.size_;
  }
  return *this;
}

GpuAllocation::~GpuAllocation() {
  if (owner_) owner_->release(heap_, offset_, size_);
}

namespace {

D3D12_HEAP_FLAGS category_flags(ResourceCategory category) {
  switch (category) {
    case ResourceCategory::Buffer: return D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
    case ResourceCategory::RenderTargetOrDepth: return D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES;
    case ResourceCategory::OtherTexture: return D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES;
  }
  return D3D12_HEAP_FLAG_NONE;
}

}  // namespace

GpuAllocator::GpuAllocator(ID3D12Device* device, AllocatorBlockSizes blocks) : device_(device), blocks_(blocks) {}

std::uint64_t GpuAllocator::block_size(D3D12_HEAP_TYPE heap_type) const {
  return heap_type == D3D12_HEAP_TYPE_DEFAULT ? blocks_.device_local : blocks_.host_visible;
}

// Requires mutex_ to be held. Adding a pool can move the others, so a returned reference lasts
// only until the next call that adds one.
GpuAllocator::Pool& GpuAllocator::pool(D3D12_HEAP_TYPE heap_type, ResourceCategory category) {
  for (Pool& pool : pools_) {
    if (pool.type == heap_type && pool.category == category) return pool;
  }
  return pools_.emplace_back(Pool{heap_type, category, {}});
}

std::size_t GpuAllocator::heap_count(D3D12_HEAP_TYPE heap_type, ResourceCategory category) const {
  const std::lock_guard lock(mutex_);
  for (const Pool& pool : pools_) {
    if (pool.type == heap_type && pool.category == category) return pool.blocks.size();
  }
  return 0;
}

AllocatedResource GpuAllocator::create_resource(D3D12_HEAP_TYPE heap_type, ResourceCategory category,
                                                const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES initial_state,
                                                const D3D12_CLEAR_VALUE* clear_value, std::string_view failure) {
  AllocatedResource made;
  const D3D12_RESOURCE_ALLOCATION_INFO info =
      platform_d3d12::aggregate_return<&ID3D12Device::GetResourceAllocationInfo>(device_, 0u, 1u, &desc);
  const std::uint64_t block = block_size(heap_type);
  // UINT64_MAX is the size Direct3D 12 reports for an invalid description; such a request goes to
  // the committed path, where the device can refuse it.
  const bool placeable = heap_type != D3D12_HEAP_TYPE_CUSTOM && desc.SampleDesc.Count <= 1 &&
                         info.SizeInBytes != UINT64_MAX && info.SizeInBytes <= block &&
                         info.Alignment <= D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  if (!placeable) {
    D3D12_HEAP_PROPERTIES properties{};
    properties.Type = heap_type;
    check(device_->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, initial_state, clear_value,
                                           IID_ID3D12Resource, made.resource.put()),
          failure);
    return made;
  }

  const std::lock_guard lock(mutex_);
  Pool& kind = pool(heap_type, category);
  const std::uint64_t alignment = std::max<std::uint64_t>(info.Alignment, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT);
  Block* chosen = nullptr;
  std::optional<std::uint64_t> offset;
  for (Block& candidate : kind.blocks) {
    offset = candidate.ranges.allocate(info.SizeInBytes, alignment);
    if (offset) {
      chosen = &candidate;
      break;
    }
  }
  if (!chosen) {
    D3D12_HEAP_DESC heap{};
    heap.SizeInBytes = block;
    heap.Properties.Type = heap_type;
    heap.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
    heap.Flags = category_flags(category);
    ComPtr<ID3D12Heap> native;
    check(device_->CreateHeap(&heap, IID_ID3D12Heap, native.put()), failure);
    chosen = &kind.blocks.emplace_back(Block{std::move(native), RangeAllocator(block)});
    offset = chosen->ranges.allocate(info.SizeInBytes, alignment);
    TAVIK_ASSERT(offset.has_value(), "a resource no larger than a block fits an empty one");
  }
  const HRESULT placed = device_->CreatePlacedResource(chosen->heap.get(), *offset, &desc, initial_state, clear_value,
                                                       IID_ID3D12Resource, made.resource.put());
  if (FAILED(placed)) chosen->ranges.free(*offset, info.SizeInBytes);
  check(placed, failure);
  // shared_from_this() needs the allocator to be owned by a shared_ptr. The fields are filled only
  // once placement has succeeded.
  made.allocation.owner_ = shared_from_this();
  made.allocation.heap_ = chosen->heap.get();
  made.allocation.offset_ = *offset;
  made.allocation.size_ = info.SizeInBytes;
  return made;
}

void GpuAllocator::release(ID3D12Heap* heap, std::uint64_t offset, std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  for (Pool& kind : pools_) {
    const auto block = std::ranges::find_if(kind.blocks, [&](const Block& b) { return b.heap.get() == heap; });
    if (block == kind.blocks.end()) continue;
    block->ranges.free(offset, size);
    // Erasing shifts later blocks within the vector but not their native heaps, which is why
    // allocations identify a heap by pointer and not by position.
    if (block->ranges.empty() && kind.blocks.size() > 1) kind.blocks.erase(block);
    return;
  }
  tavik_panic("a placed resource's heap belongs to its allocator");
}

}  // namespace tavik_render_backend_dx12
