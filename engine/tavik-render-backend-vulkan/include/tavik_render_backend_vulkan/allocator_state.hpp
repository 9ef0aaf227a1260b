#pragma once
// What the Vulkan back end's GPU memory allocator holds: the device's memory
// heaps and types, and every memory object with the allocations placed in it.
// Read for the allocator windows and the allocator report.

#include <tavik_render_backend_api/device.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tavik_render_backend_vulkan {

struct AllocatorState {
  struct Heap {
    std::uint64_t size = 0;
    std::uint32_t flags = 0;  // VkMemoryHeapFlags
  };
  struct MemoryType {
    std::uint32_t heap_index = 0;
    std::uint32_t property_flags = 0;  // VkMemoryPropertyFlags
  };
  struct Allocation {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  // One memory object: a shared block, or the memory of one dedicated allocation.
  struct Block {
    std::uint32_t memory_type = 0;
    std::uint64_t size = 0;
    bool linear = true;  // buffers; images are non-linear
    bool dedicated = false;
    std::vector<Allocation> allocations;  // ascending offsets
  };
  std::string allocator;  // "GeneralAllocator" or "SimpleAllocator"
  std::vector<Heap> heaps;
  std::vector<MemoryType> memory_types;
  std::vector<Block> blocks;
};

// A copy of the allocator's state, taken under the allocator's lock, so it is
// consistent with itself and resource creation waits only for the copy. A
// device of another back end ends the program.
AllocatorState allocator_state(const tavik_render_backend_api::Device& device);

}  // namespace tavik_render_backend_vulkan
