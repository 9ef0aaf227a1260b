#pragma once
// The device's GPU memory allocator: buffers and textures are placed in heaps
// of one block size per memory kind (256 MiB of device-local memory, 64 MiB of
// upload or read-back memory), each heap holding one category of resource so
// that any resource-heap tier accepts it. A resource larger than a block, a
// multisampled texture (which needs heaps of its own alignment) and memory of
// custom properties are committed. A heap that empties is released unless it
// is the last of its kind, which is kept for the next resource. Thread safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

// The free ranges of one heap: first fit at the requested alignment, freed
// ranges joined to their free neighbours.
class RangeAllocator {
 public:
  explicit RangeAllocator(std::uint64_t size);

  // The offset of `size` bytes at a multiple of `alignment` (a power of two), or none when no free range holds them.
  std::optional<std::uint64_t> allocate(std::uint64_t size, std::uint64_t alignment);
  // Returns a range `allocate` gave out.
  void free(std::uint64_t offset, std::uint64_t size);

  bool empty() const { return free_.size() == 1 && free_.begin()->second == size_; }
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_;
  std::map<std::uint64_t, std::uint64_t> free_;  // offset to size
};

enum class ResourceCategory : std::uint8_t { Buffer, RenderTargetOrDepth, OtherTexture };

struct AllocatorBlockSizes {
  std::uint64_t device_local = std::uint64_t{256} << 20;
  std::uint64_t host_visible = std::uint64_t{64} << 20;
};

class GpuAllocator;

// Where a placed resource sits; gives its range back when destroyed. Empty
// for a committed resource.
class GpuAllocation {
 public:
  GpuAllocation() = default;
  GpuAllocation(GpuAllocation&& other) noexcept;
  GpuAllocation& operator=(GpuAllocation&& other) noexcept;
  ~GpuAllocation();

  bool placed() const { return owner_ != nullptr; }
  ID3D12Heap* heap() const { return heap_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t size() const { return size_; }

 private:
  friend class GpuAllocator;
  std::shared_ptr<GpuAllocator> owner_;
  ID3D12Heap* heap_ = nullptr;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
};

struct AllocatedResource {
  GpuAllocation allocation;  // declared first: given back after the resource is released
  ComPtr<ID3D12Resource> resource;
};

class GpuAllocator : public std::enable_shared_from_this<GpuAllocator> {
 public:
  explicit GpuAllocator(ID3D12Device* device, AllocatorBlockSizes blocks = {});

  // A new resource in memory of `heap_type`; ends the program with `failure`
  // (one placeholder, the error) when the device refuses it. Destroy the
  // resource before its allocation.
  AllocatedResource create_resource(D3D12_HEAP_TYPE heap_type, ResourceCategory category,
                                    const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES initial_state,
                                    const D3D12_CLEAR_VALUE* clear_value, std::string_view failure);

  // The heaps held for a memory kind and category.
  std::size_t heap_count(D3D12_HEAP_TYPE heap_type, ResourceCategory category) const;
  std::uint64_t block_size(D3D12_HEAP_TYPE heap_type) const;

 private:
  friend class GpuAllocation;
  struct Block {
    ComPtr<ID3D12Heap> heap;
    RangeAllocator ranges;
  };
  struct Pool {
    D3D12_HEAP_TYPE type;
    ResourceCategory category;
    std::vector<Block> blocks;
  };

  Pool& pool(D3D12_HEAP_TYPE heap_type, ResourceCategory category);
  void release(ID3D12Heap* heap, std::uint64_t offset, std::uint64_t size);

  ID3D12Device* device_;
  AllocatorBlockSizes blocks_;
  mutable std::mutex mutex_;
  std::vector<Pool> pools_;
};

}  // namespace tavik_render_backend_dx12
