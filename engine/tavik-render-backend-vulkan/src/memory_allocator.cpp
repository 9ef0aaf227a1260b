/*
 * Serves memory requests either with a Vulkan memory object each or by carving ranges out of
 * shared blocks. In the block allocator a request is checked, turned into an ordered list of
 * memory types, and tried against existing blocks and then a new block for each type in turn; the
 * resulting handle carries the memory object, offset and size that `free` later uses to find the
 * block and return the range. The handles do not release anything when destroyed, so memory goes
 * back through `free` or, for the block allocator, at its destruction. Each allocator's mutex
 * guards its own record of live memory, which `state` copies out.
 */
#include "memory_allocator.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

TAVIK_FEATURE_TOGGLE(kAllocationStackTraces, "c7370575104cbde7", false);

namespace {

constexpr std::string_view kGeneralAllocatorLogTarget = "tavik_render_backend_vulkan::allocator::general_allocator";

std::string_view kind_name(MemoryAllocationErrorKind kind) {
  switch (kind) {
    case MemoryAllocationErrorKind::OutOfMemory: return "OutOfMemory";
    case MemoryAllocationErrorKind::FailedToMap: return "FailedToMap";
    case MemoryAllocationErrorKind::NoCompatibleMemoryTypeFound: return "NoCompatibleMemoryTypeFound";
    case MemoryAllocationErrorKind::InvalidAllocationCreateDesc: return "InvalidAllocationCreateDesc";
    case MemoryAllocationErrorKind::InvalidAllocatorCreateDesc: return "InvalidAllocatorCreateDesc";
    case MemoryAllocationErrorKind::Internal: return "Internal";
  }
  return "Internal";
}

std::string request_text(const AllocationRequest& request) {
  return fmt::format(
      "AllocationRequest {{ name: {:?}, requirements: {{ size: {}, alignment: {}, memory_type_bits: {:#x} }}, "
      "location: {}, linear: {} }}",
      request.name, request.requirements.size, request.requirements.alignment, request.requirements.memory_type_bits,
      tavik_render_backend_api::location_name(request.location), request.linear);
}

// True when every bit of `required` is present; extra bits in `flags` do not matter. A `required`
// of 0 therefore accepts any memory type, which the last `GpuOnly` preference relies on.
bool has_flags(VkMemoryPropertyFlags flags, VkMemoryPropertyFlags required) { return (flags & required) == required; }

// Vulkan requires the device-address flag on memory bound to buffers that use device addresses.
// The result is chained by pointer into `VkMemoryAllocateInfo::pNext`, so callers keep it in a
// local that outlives the `vkAllocateMemory` call.
VkMemoryAllocateFlagsInfo allocate_flags(bool buffer_device_address) {
  return {
      .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO,
      .pNext = nullptr,
      .flags = buffer_device_address ? static_cast<VkMemoryAllocateFlags>(VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT) : 0u,
      .deviceMask = 0};
}

// Rounds up to the next multiple: 300 at alignment 256 gives (300 + 255) / 256 = 2, times 256 =
// 512, while 512 stays 512. Alignments 0 and 1 return the value unchanged, which also keeps 0 out
// of the division.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// A handle that stands for a whole memory object, so its offset is 0, which meets any alignment.
// Destroying it leaves the Vulkan memory allocated; `SimpleAllocator::free` is what unmaps and
// releases it.
class SimpleSubAllocation final : public SubAllocation {
 public:
  SimpleSubAllocation(VkDeviceMemory memory, std::uint64_t size, std::byte* mapped)
      : memory_(memory), size_(size), mapped_(mapped) {}
  std::string debug_text() const override {
    return fmt::format("SimpleSubAllocation {{ device_memory: {}, size: {}, mapped_ptr: {} }}", fmt::ptr(memory_),
                       size_, fmt::ptr(mapped_));
  }
  VkDeviceMemory memory() const override { return memory_; }
  std::uint64_t offset() const override { return 0; }
  std::uint64_t size() const override { return size_; }
  std::byte* mapped_ptr() const override { return mapped_; }

 private:
  VkDeviceMemory memory_;
  std::uint64_t size_;
  std::byte* mapped_;
};

}  // namespace

// The detail is printed quoted and escaped for the three kinds that carry one; for the other kinds
// it is left out even if set.
std::string MemoryAllocationError::debug_text() const {
  switch (kind) {
    case MemoryAllocationErrorKind::FailedToMap:
    case MemoryAllocationErrorKind::InvalidAllocatorCreateDesc:
    case MemoryAllocationErrorKind::Internal: return fmt::format("{}({:?})", kind_name(kind), detail);
    default: return std::string(kind_name(kind));
  }
}

// Covers exactly this allocation's `size()` bytes, not the rest of a shared block, because
// `mapped_ptr` already includes the offset. The span stays usable only while the underlying memory
// object is mapped.
std::optional<std::span<const std::byte>> SubAllocation::mapped_slice() const {
  if (mapped_ptr() == nullptr) return std::nullopt;
  return std::span<const std::byte>(mapped_ptr(), size());
}

std::optional<std::span<std::byte>> SubAllocation::mapped_slice_mut() {
  if (mapped_ptr() == nullptr) return std::nullopt;
  return std::span<std::byte>(mapped_ptr(), size());
}

// Makes one pass over the memory types per preference, so a type matching an earlier preference
// comes first and ties keep index order. With type 0 device-local, type 1 visible and coherent,
// type 2 all three, and all bits allowed, `CpuToGpu` gives {2, 1} and `GpuOnly` gives {0, 2, 1}.
// The result is empty when nothing fits, and the caller must handle that.
std::vector<std::uint32_t> memory_type_candidates(const VkPhysicalDeviceMemoryProperties& properties,
                                                  std::uint32_t memory_type_bits, MemoryLocation location) {
  constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  // Coherent is asked for together with visible, so host writes and reads through the permanent
  // mapping need no explicit flush or invalidate calls.
  constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Each location's acceptable property sets, best first.
  std::vector<VkMemoryPropertyFlags> preferences;
  switch (location) {
    case MemoryLocation::GpuOnly: preferences = {kLocal, 0}; break;
    case MemoryLocation::CpuToGpu: preferences = {kLocal | kVisible, kVisible}; break;
    case MemoryLocation::GpuToCpu: preferences = {kVisible | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, kVisible}; break;
    case MemoryLocation::Unknown: tavik_panic("Unknown memory location");
  }
  // Vulkan's limit is 32 types, so this keeps both the array index and the shift `1u << i` in
  // range.
  TAVIK_ASSERT(properties.memoryTypeCount <= VK_MAX_MEMORY_TYPES);
  std::vector<std::uint32_t> candidates;
  for (VkMemoryPropertyFlags required : preferences) {
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
      if ((memory_type_bits & (1u << i)) == 0) continue;
      if (!has_flags(properties.memoryTypes[i].propertyFlags, required)) continue;
      // A type that satisfies the stricter set also satisfies the looser one; without this check
      // it would be listed, and tried, twice.
      if (std::ranges::find(candidates, i) == candidates.end()) candidates.push_back(i);
    }
  }
  return candidates;
}

// ---- SimpleAllocator ----

SimpleAllocator::SimpleAllocator(std::shared_ptr<const DeviceFunctions> device,
                                 const VkPhysicalDeviceMemoryProperties& memory_properties, bool buffer_device_address)
    : device_(std::move(device)), memory_properties_(memory_properties), buffer_device_address_(buffer_device_address) {
  TAVIK_TRACE(kSimpleAllocatorLogTarget, "Memory properties: {{ memory_type_count: {}, memory_heap_count: {} }}",
              memory_properties_.memoryTypeCount, memory_properties_.memoryHeapCount);
}

// Tries each permitted memory type in index order and gives the request a memory object of exactly
// its size. Only a lack of device memory moves on to the next type; any other allocation failure,
// or a failed mapping, ends the program instead of returning an error.
std::expected<std::unique_ptr<SubAllocation>, MemoryAllocationError> SimpleAllocator::allocate(
    const AllocationRequest& request) {
  TAVIK_TRACE(kSimpleAllocatorLogTarget, "Allocating for {} (memory_type_bits {:#x})", request_text(request),
              request.requirements.memory_type_bits);
  VkMemoryPropertyFlags required = 0;
  switch (request.location) {
    case MemoryLocation::GpuOnly: required = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case MemoryLocation::CpuToGpu:
    case MemoryLocation::GpuToCpu:
      required = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      break;
    case MemoryLocation::Unknown: tavik_panic("explicit panic");
  }
  TAVIK_ASSERT(memory_properties_.memoryTypeCount <= VK_MAX_MEMORY_TYPES);
  // Runs at most twice: the second round happens only for `CpuToGpu`, after the device-local bit
  // has been cleared. Clearing it makes the condition for another round false, so the loop ends.
  for (;;) {
    TAVIK_TRACE(kSimpleAllocatorLogTarget, "Looking for memory type with {:#x}", required);
    for (std::uint32_t i = 0; i < memory_properties_.memoryTypeCount; ++i) {
      if ((request.requirements.memory_type_bits & (1u << i)) == 0) continue;
      const VkMemoryType& type = memory_properties_.memoryTypes[i];
      TAVIK_TRACE(kSimpleAllocatorLogTarget, "Allocation requirement supports #{} {{ flags: {:#x}, heap: {} }}", i,
                  type.propertyFlags, type.heapIndex);
      if (!has_flags(type.propertyFlags, required)) {
        TAVIK_TRACE(kSimpleAllocatorLogTarget, "Memory type doesn't support required property flags");
        continue;
      }
      TAVIK_TRACE(kSimpleAllocatorLogTarget, "Memory type supports {:#x}", required);
      const VkMemoryAllocateFlagsInfo flags = allocate_flags(buffer_device_address_);
      const VkMemoryAllocateInfo info{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                      .pNext = &flags,
                                      .allocationSize = request.requirements.size,
                                      .memoryTypeIndex = i};
      VkDeviceMemory memory = VK_NULL_HANDLE;
      const VkResult result = device_->vkAllocateMemory(device_->device, &info, nullptr, &memory);
      if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY) continue;
      if (result != VK_SUCCESS) tavik_panic(fmt::format("Allocation failed: {}", result_name(result)));
      TAVIK_TRACE(kSimpleAllocatorLogTarget, "Allocated on type index {}", i);
      void* mapped = nullptr;
      if ((type.propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) {
        // Mapped once over its full length and left mapped, so the handle can give out a host
        // address at any time. `mapped` stays null for types the host cannot see, and `free` uses
        // that to decide whether to unmap.
        if (const VkResult map = device_->vkMapMemory(device_->device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
            map != VK_SUCCESS) {
          tavik_panic(fmt::format("Mapping failed: {}", result_name(map)));
        }
        TAVIK_TRACE(kSimpleAllocatorLogTarget, "Allocated {} and mapped at {}", fmt::ptr(memory), mapped);
      } else {
        TAVIK_TRACE(kSimpleAllocatorLogTarget, "Allocated {}", fmt::ptr(memory));
      }
      {
        std::lock_guard lock(mutex_);
        // Recorded for `state` as a dedicated block holding a single allocation that spans it from
        // offset 0.
        live_.emplace(
            memory,
            AllocatorState::Block{
                i, request.requirements.size, request.linear, true, {{request.name, 0, request.requirements.size}}});
      }
      return std::make_unique<SimpleSubAllocation>(memory, request.requirements.size, static_cast<std::byte*>(mapped));
    }
    if (request.location == MemoryLocation::CpuToGpu && (required & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
      TAVIK_TRACE(kSimpleAllocatorLogTarget, "Trying CpuToGpu without DEVICE_LOCAL");
      required &= ~static_cast<VkMemoryPropertyFlags>(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
      continue;
    }
    TAVIK_ERROR(kSimpleAllocatorLogTarget, "Failed to allocate {} on any heap", request_text(request));
    return std::unexpected(MemoryAllocationError{MemoryAllocationErrorKind::NoCompatibleMemoryTypeFound, {}});
  }
}

void SimpleAllocator::free(std::unique_ptr<SubAllocation> allocation) {
  TAVIK_ASSERT(allocation != nullptr);
  auto& simple = tavik_render_backend_api::downcast<SimpleSubAllocation>(*allocation);
  TAVIK_TRACE(kSimpleAllocatorLogTarget, "Freeing {}", simple.debug_text());
  {
    // The entry is erased before the memory is released. Once `vkFreeMemory` returns, the driver
    // may give the same handle value to another thread's allocation; erasing afterwards could
    // remove that thread's new entry, or make its `emplace` find the key still taken and do
    // nothing.
    std::lock_guard lock(mutex_);
    live_.erase(simple.memory());
  }
  if (simple.mapped_ptr() != nullptr) device_->vkUnmapMemory(device_->device, simple.memory());
  if (simple.memory() != VK_NULL_HANDLE) device_->vkFreeMemory(device_->device, simple.memory(), nullptr);
}

namespace {

// Heaps and types are pushed in Vulkan's own index order, so a block's `memory_type` indexes
// `memory_types`, and each type's heap index indexes `heaps`.
AllocatorState properties_state(std::string_view allocator, const VkPhysicalDeviceMemoryProperties& properties) {
  AllocatorState state;
  state.allocator = allocator;
  for (std::uint32_t i = 0; i < properties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
    state.heaps.push_back({properties.memoryHeaps[i].size, properties.memoryHeaps[i].flags});
  }
  for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
    state.memory_types.push_back({properties.memoryTypes[i].heapIndex, properties.memoryTypes[i].propertyFlags});
  }
  return state;
}

}  // namespace

AllocatorState SimpleAllocator::state() const {
  AllocatorState state = properties_state("SimpleAllocator", memory_properties_);
  // The memory properties do not change after construction, so only the copy of the live blocks
  // needs the lock.
  std::lock_guard lock(mutex_);
  for (const auto& [memory, block] : live_) state.blocks.push_back(block);
  return state;
}

// ---- GeneralAllocator ----

// One memory object: either a shared block with a free list (sorted by offset,
// neighbours merged) or a dedicated allocation with none.
struct GeneralAllocator::Block {
  struct Range {
    std::uint64_t offset;
    std::uint64_t size;
  };
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint32_t type_index = 0;
  bool linear = true;
  bool dedicated = false;
  std::uint64_t size = 0;
  // Host address of the block's byte 0, or null when its type is not host-visible. Handles get
  // this address plus their own offset.
  std::byte* mapped = nullptr;
  // Holds no empty ranges: `take` stores only non-empty remainders, and zero-size requests are
  // refused before they reach a block.
  std::vector<Range> free_ranges;
  // Kept equal to the number of entries in `allocations`; `take` and `give_back` change both
  // together.
  std::size_t live = 0;
  // Name and size of each live allocation, by offset.
  std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> allocations;

  // First fit; the range handed out is the aligned part of a free range.
  std::optional<std::uint64_t> take(std::uint64_t request_size, std::uint64_t alignment, const std::string& name) {
    for (auto it = free_ranges.begin(); it != free_ranges.end(); ++it) {
      const std::uint64_t start = align_up(it->offset, alignment);
      const std::uint64_t end = it->offset + it->size;
      // The first test must come first because the subtraction is unsigned. For a free range {10,
      // 20} and alignment 64, start is 64 and end is 30, and 30 - 64 would wrap to a huge size
      // that looks big enough.
      if (start > end || end - start < request_size) continue;
      // The unused parts on both sides stay free, so alignment padding is not lost. Taking 200
      // bytes at alignment 256 from {100, 1000} starts at 256 and leaves {100, 156} in front and
      // {456, 644} behind.
      const Range before{it->offset, start - it->offset};
      const Range after{start + request_size, end - start - request_size};
      it = free_ranges.erase(it);
      // The rear part goes in first and `it` is set to it, so inserting the front part before `it`
      // keeps the list sorted by offset. If there is no rear part, `it` is already the following
      // range and the same insertion is still right.
      if (after.size > 0) it = free_ranges.insert(it, after);
      if (before.size > 0) free_ranges.insert(it, before);
      ++live;
      allocations.emplace(start, std::pair(name, request_size));
      return start;
    }
    return std::nullopt;
  }

  // Puts the range back at its sorted place and joins it with free neighbours it touches. With {0,
  // 100} and {300, 200} free, returning {100, 200} first absorbs the range behind to become {100,
  // 400}, then joins the one in front to give {0, 500}. Offset and size must be the exact pair
  // `take` handed out.
  void give_back(std::uint64_t offset, std::uint64_t range_size) {
    auto it = std::ranges::lower_bound(free_ranges, offset, {}, &Range::offset);
    it = free_ranges.insert(it, Range{offset, range_size});
    // The following range is merged first: erasing it leaves `it` valid, whereas the merge with
    // the preceding range erases `it` itself and so has to be last.
    if (std::next(it) != free_ranges.end() && it->offset + it->size == std::next(it)->offset) {
      it->size += std::next(it)->size;
      free_ranges.erase(std::next(it));
    }
    if (it != free_ranges.begin() && std::prev(it)->offset + std::prev(it)->size == it->offset) {
      std::prev(it)->size += it->size;
      free_ranges.erase(it);
    }
    --live;
    allocations.erase(offset);
  }
};

namespace {

// A handle to one range of a block. The memory handle, offset and size are what `free` needs to
// return the range, so they must stay as they were at allocation; the name serves only the debug
// text.
class SubAllocationWrapper final : public SubAllocation {
 public:
  SubAllocationWrapper(std::string name, VkDeviceMemory memory, std::uint64_t offset, std::uint64_t size,
                       std::byte* mapped)
      : name_(std::move(name)), memory_(memory), offset_(offset), size_(size), mapped_(mapped) {}
  std::string debug_text() const override {
    return fmt::format("SubAllocationWrapper {{ name: {:?}, memory: {}, offset: {}, size: {} }}", name_,
                       fmt::ptr(memory_), offset_, size_);
  }
  VkDeviceMemory memory() const override { return memory_; }
  std::uint64_t offset() const override { return offset_; }
  std::uint64_t size() const override { return size_; }
  std::byte* mapped_ptr() const override { return mapped_; }

 private:
  std::string name_;
  VkDeviceMemory memory_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::byte* mapped_;
};

}  // namespace

// A factory so that a missing device can be reported as an error value, which a constructor cannot
// return.
std::expected<std::shared_ptr<GeneralAllocator>, MemoryAllocationError> GeneralAllocator::create(
    std::shared_ptr<const DeviceFunctions> device, const VkPhysicalDeviceMemoryProperties& memory_properties,
    bool buffer_device_address) {
  if (device == nullptr || device->device == VK_NULL_HANDLE) {
    return std::unexpected(
        MemoryAllocationError{MemoryAllocationErrorKind::InvalidAllocatorCreateDesc, "no Vulkan device"});
  }
  // The constructor is private, so `std::make_shared` could not call it; `new` works here because
  // this is a member.
  return std::shared_ptr<GeneralAllocator>(
      new GeneralAllocator(std::move(device), memory_properties, buffer_device_address, kAllocationStackTraces.get()));
}

GeneralAllocator::GeneralAllocator(std::shared_ptr<const DeviceFunctions> device,
                                   const VkPhysicalDeviceMemoryProperties& memory_properties,
                                   bool buffer_device_address, bool stack_traces)
    : device_(std::move(device)),
      memory_properties_(memory_properties),
      buffer_device_address_(buffer_device_address),
      stack_traces_(stack_traces) {}

// Releases every remaining memory object, including those with live allocations, which are only
// warned about. Handles still held then refer to freed memory, so resources must return theirs,
// and the GPU must have finished with them, before the allocator goes. No lock is taken: no other
// thread may be using the object by now.
GeneralAllocator::~GeneralAllocator() {
  for (const auto& block : blocks_) {
    if (block->live > 0) {
      TAVIK_WARN(kGeneralAllocatorLogTarget, "Memory block of type {} dropped with {} live allocations",
                 block->type_index, block->live);
    }
    release_memory(block->memory, block->mapped != nullptr);
  }
}

AllocatorState GeneralAllocator::state() const {
  AllocatorState state = properties_state("GeneralAllocator", memory_properties_);
  std::lock_guard lock(mutex_);
  for (const auto& block : blocks_) {
    AllocatorState::Block& out = state.blocks.emplace_back();
    out.memory_type = block->type_index;
    out.size = block->size;
    out.linear = block->linear;
    out.dedicated = block->dedicated;
    for (const auto& [offset, allocation] : block->allocations) {
      out.allocations.push_back({allocation.first, offset, allocation.second});
    }
  }
  return state;
}

std::size_t GeneralAllocator::memory_object_count() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

// Creates one memory object and, for a host-visible type, maps all of it. It takes no lock itself
// and touches no block list; `allocate` calls it with the mutex held and records the result.
// `type_index` must be a valid index into the memory properties.
std::expected<VkDeviceMemory, MemoryAllocationError> GeneralAllocator::allocate_memory(std::uint32_t type_index,
                                                                                       std::uint64_t size,
                                                                                       std::byte*& mapped) {
  const VkMemoryAllocateFlagsInfo flags = allocate_flags(buffer_device_address_);
  const VkMemoryAllocateInfo info{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                  .pNext = &flags,
                                  .allocationSize = size,
                                  .memoryTypeIndex = type_index};
  VkDeviceMemory memory = VK_NULL_HANDLE;
  const VkResult result = device_->vkAllocateMemory(device_->device, &info, nullptr, &memory);
  if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY) {
    return std::unexpected(MemoryAllocationError{MemoryAllocationErrorKind::OutOfMemory, {}});
  }
  if (result != VK_SUCCESS) {
    return std::unexpected(MemoryAllocationError{MemoryAllocationErrorKind::Internal,
                                                 fmt::format("vkAllocateMemory failed: {}", result_name(result))});
  }
  mapped = nullptr;
  if ((memory_properties_.memoryTypes[type_index].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) {
    void* pointer = nullptr;
    // Vulkan does not allow a memory object to be mapped again while it is mapped, so the
    // allocations in a block share this one mapping of the whole object.
    if (const VkResult map = device_->vkMapMemory(device_->device, memory, 0, VK_WHOLE_SIZE, 0, &pointer);
        map != VK_SUCCESS) {
      // No block owns the memory yet, so without this release a failed mapping would leak it.
      device_->vkFreeMemory(device_->device, memory, nullptr);
      return std::unexpected(MemoryAllocationError{MemoryAllocationErrorKind::FailedToMap, result_name(map)});
    }
    mapped = static_cast<std::byte*>(pointer);
  }
  return memory;
}

// `mapped` must tell whether the object was mapped, since unmapping memory that is not mapped is
// invalid in Vulkan. Callers derive it from the block's host address being non-null.
void GeneralAllocator::release_memory(VkDeviceMemory memory, bool mapped) {
  if (mapped) device_->vkUnmapMemory(device_->device, memory);
  device_->vkFreeMemory(device_->device, memory, nullptr);
}

// For each candidate type in order, existing blocks are searched and then a new block is
// attempted, before the next type is considered. A less preferred type is thus used only when the
// better one has neither a fitting range nor memory for another block.
std::expected<std::unique_ptr<SubAllocation>, MemoryAllocationError> GeneralAllocator::allocate(
    const AllocationRequest& request) {
  const MemoryRequirements& needs = request.requirements;
  // A zero-size range would leave the next free range starting at the same offset, and
  // `allocations`, keyed by offset, could not hold both entries.
  if (needs.size == 0)
    return std::unexpected(MemoryAllocationError{MemoryAllocationErrorKind::InvalidAllocationCreateDesc, {}});
  if (stack_traces_) TAVIK_DEBUG(kGeneralAllocatorLogTarget, "Allocating {}", request_text(request));
  const std::vector<std::uint32_t> candidates =
      memory_type_candidates(memory_properties_, needs.memory_type_bits, request.location);
  if (candidates.empty()) {
    return std::unexpected(MemoryAllocationError{MemoryAllocationErrorKind::NoCompatibleMemoryTypeFound, {}});
  }
  // Held across the search and the creation of a block, so two threads cannot both miss and each
  // create a block for the same need. Other callers wait during the Vulkan allocation.
  std::lock_guard lock(mutex_);
  // The starting value is a placeholder: the candidate list is not empty, and each round either
  // returns or overwrites it. After a total failure the caller sees the error of the last type
  // tried.
  MemoryAllocationError last_error{MemoryAllocationErrorKind::OutOfMemory, {}};
  for (std::uint32_t type_index : candidates) {
    const bool host_visible =
        (memory_properties_.memoryTypes[type_index].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
    // Chosen by the type's flags, not by the requested location, so a `GpuOnly` request that lands
    // on a host-visible type also uses the smaller size.
    const std::uint64_t block_size = host_visible ? kHostVisibleBlockSize : kDeviceBlockSize;
    // A device-only request of 300 MiB exceeds 256 MiB and gets its own object, as does one of 100
    // MiB on a host-visible type. A request of exactly the block size is still managed and fills a
    // shared block.
    const bool dedicated = request.placement != AllocationPlacement::Managed || needs.size > block_size;
    if (!dedicated) {
      for (const auto& block : blocks_) {
        // Dedicated objects are skipped so that each keeps a single resource and can be released
        // with it.
        if (block->dedicated || block->type_index != type_index || block->linear != request.linear) continue;
        if (const auto offset = block->take(needs.size, needs.alignment, request.name)) {
          return std::make_unique<SubAllocationWrapper>(request.name, block->memory, *offset, needs.size,
                                                        block->mapped == nullptr ? nullptr : block->mapped + *offset);
        }
      }
    }
    auto block = std::make_unique<Block>();
    block->type_index = type_index;
    block->linear = request.linear;
    block->dedicated = dedicated;
    block->size = dedicated ? needs.size : block_size;
    auto memory = allocate_memory(type_index, block->size, block->mapped);
    if (!memory) {
      last_error = memory.error();
      continue;
    }
    block->memory = *memory;
    // A new block starts as one free range covering all of it, so the first allocation goes
    // through `take` like later ones. The call cannot fail: offset 0 is aligned and the block is
    // at least as large as the request. A dedicated block is used up entirely and keeps no free
    // range.
    block->free_ranges.push_back({0, block->size});
    const std::uint64_t offset = block->take(needs.size, needs.alignment, request.name).value();
    auto allocation = std::make_unique<SubAllocationWrapper>(
        request.name, block->memory, offset, needs.size, block->mapped == nullptr ? nullptr : block->mapped + offset);
    // The block joins the list only after its memory and first allocation are in place, so failed
    // attempts leave nothing behind in `blocks_`.
    blocks_.push_back(std::move(block));
    return allocation;
  }
  return std::unexpected(last_error);
}

void GeneralAllocator::free(std::unique_ptr<SubAllocation> allocation) {
  TAVIK_ASSERT(allocation != nullptr);
  const auto& wrapper = tavik_render_backend_api::downcast<SubAllocationWrapper>(*allocation);
  std::lock_guard lock(mutex_);
  // The block is found by its memory handle alone; the handle's offset and size then select the
  // range inside it.
  const auto it = std::ranges::find_if(blocks_, [&](const auto& block) { return block->memory == wrapper.memory(); });
  if (it == blocks_.end())
    tavik_panic(fmt::format("freeing an allocation this allocator does not hold: {}", wrapper.debug_text()));
  Block& block = **it;
  block.give_back(wrapper.offset(), wrapper.size());
  // Shared blocks stay for reuse; a dedicated allocation goes with its only resource.
  if (block.dedicated) {
    // The memory is released while `block` is still valid, since erasing the entry destroys it.
    // The entry has to go as well, or the destructor would release the same memory a second time.
    release_memory(block.memory, block.mapped != nullptr);
    blocks_.erase(it);
  }
}

}  // namespace tavik_render_backend_vulkan
