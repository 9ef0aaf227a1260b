#pragma once
// Device memory for the Vulkan back end's buffers and images. The device makes
// one `MemoryAllocator` and shares it with every resource; a resource keeps the
// `SubAllocation` it was given and hands it back to the same allocator when it
// is dropped. `GeneralAllocator` (the default) sub-allocates fixed-size blocks;
// `SimpleAllocator` gives every request a memory object of its own, to rule the
// general one out when memory problems are investigated.
//
// Thread safety: both allocators may be called from any thread. The general
// allocator serialises `allocate` and `free` on one mutex; the simple one only
// reads immutable memory properties. Host-visible memory is mapped for the
// whole life of its memory object.

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_backend_api/backend_object.hpp>
#include <tavik_render_backend_api/resource_desc.hpp>
#include <tavik_render_backend_vulkan/allocator_state.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

using tavik_render_backend_api::MemoryLocation;

inline constexpr std::string_view kAllocatorLogTarget = "tavik_render_backend_vulkan::allocator";
inline constexpr std::string_view kSimpleAllocatorLogTarget =
    "tavik_render_backend_vulkan::allocator::simple_allocator";

// Allocation stack traces of the general allocator (read once, at its creation).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kAllocationStackTraces;

// Block sizes of the general allocator; minimum equals maximum, so blocks never grow.
inline constexpr std::uint64_t kDeviceBlockSize = 256ull << 20;
inline constexpr std::uint64_t kHostVisibleBlockSize = 64ull << 20;

enum class AllocationPlacement : std::uint8_t { DedicatedBuffer, DedicatedImage, Managed };

struct MemoryRequirements {
  std::uint64_t size = 0;
  std::uint64_t alignment = 1;
  std::uint32_t memory_type_bits = 0;  // bit i set: memory type i is acceptable
};

struct AllocationRequest {
  std::string name;
  MemoryRequirements requirements;
  MemoryLocation location = MemoryLocation::GpuOnly;
  bool linear = true;
  AllocationPlacement placement = AllocationPlacement::Managed;
};

enum class MemoryAllocationErrorKind : std::uint8_t {
  OutOfMemory,
  FailedToMap,
  NoCompatibleMemoryTypeFound,
  InvalidAllocationCreateDesc,
  InvalidAllocatorCreateDesc,
  Internal,
};

struct MemoryAllocationError {
  MemoryAllocationErrorKind kind = MemoryAllocationErrorKind::Internal;
  std::string detail;  // FailedToMap, InvalidAllocatorCreateDesc and Internal carry one
  // Debug form: the variant name, its payload in parentheses ("FailedToMap(\"...\")").
  std::string debug_text() const;
  friend bool operator==(const MemoryAllocationError&, const MemoryAllocationError&) = default;
};

// Memory owned by one resource until it hands it back.
class SubAllocation : public tavik_render_backend_api::BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual VkDeviceMemory memory() const = 0;
  virtual std::uint64_t offset() const = 0;
  virtual std::uint64_t size() const = 0;
  // Host address of the first byte; null when the memory is not mapped.
  virtual std::byte* mapped_ptr() const = 0;

  std::optional<std::span<const std::byte>> mapped_slice() const;
  std::optional<std::span<std::byte>> mapped_slice_mut();
};

class MemoryAllocator : public tavik_render_backend_api::BackendObject {
 public:
  virtual std::expected<std::unique_ptr<SubAllocation>, MemoryAllocationError> allocate(
      const AllocationRequest& request) = 0;
  // `allocation` must come from this allocator.
  virtual void free(std::unique_ptr<SubAllocation> allocation) = 0;
  // Buffers then get device-address usage, memory the device-address flag.
  virtual bool buffer_device_address_enabled() const = 0;
  // A copy taken under the allocator's lock.
  virtual AllocatorState state() const = 0;
};

class SimpleAllocator final : public MemoryAllocator {
 public:
  SimpleAllocator(std::shared_ptr<const DeviceFunctions> device,
                  const VkPhysicalDeviceMemoryProperties& memory_properties, bool buffer_device_address);
  std::expected<std::unique_ptr<SubAllocation>, MemoryAllocationError> allocate(
      const AllocationRequest& request) override;
  void free(std::unique_ptr<SubAllocation> allocation) override;
  bool buffer_device_address_enabled() const override { return buffer_device_address_; }
  AllocatorState state() const override;

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  bool buffer_device_address_ = false;
  mutable std::mutex mutex_;
  std::map<VkDeviceMemory, AllocatorState::Block> live_;  // guarded by mutex_
};

// Sub-allocates 256 MiB blocks (64 MiB for host-visible types); a request
// larger than a block, or one asking for a dedicated placement, gets a memory
// object of its own. Linear and non-linear resources never share a block, so
// `bufferImageGranularity` never applies.
class GeneralAllocator final : public MemoryAllocator {
 public:
  static std::expected<std::shared_ptr<GeneralAllocator>, MemoryAllocationError> create(
      std::shared_ptr<const DeviceFunctions> device, const VkPhysicalDeviceMemoryProperties& memory_properties,
      bool buffer_device_address);
  ~GeneralAllocator() override;
  GeneralAllocator(const GeneralAllocator&) = delete;
  GeneralAllocator& operator=(const GeneralAllocator&) = delete;

  std::expected<std::unique_ptr<SubAllocation>, MemoryAllocationError> allocate(
      const AllocationRequest& request) override;
  void free(std::unique_ptr<SubAllocation> allocation) override;
  bool buffer_device_address_enabled() const override { return buffer_device_address_; }
  AllocatorState state() const override;

  // Memory objects currently held (blocks and dedicated allocations).
  std::size_t memory_object_count() const;

 private:
  struct Block;
  GeneralAllocator(std::shared_ptr<const DeviceFunctions> device,
                   const VkPhysicalDeviceMemoryProperties& memory_properties, bool buffer_device_address,
                   bool stack_traces);
  std::expected<VkDeviceMemory, MemoryAllocationError> allocate_memory(std::uint32_t type_index, std::uint64_t size,
                                                                       std::byte*& mapped);
  void release_memory(VkDeviceMemory memory, bool mapped);

  std::shared_ptr<const DeviceFunctions> device_;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  bool buffer_device_address_ = false;
  bool stack_traces_ = false;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> blocks_;  // guarded by mutex_
};

// The memory types acceptable for `location` in the order they are tried
// (preferred property flags first); `Unknown` ends the program.
std::vector<std::uint32_t> memory_type_candidates(const VkPhysicalDeviceMemoryProperties& properties,
                                                  std::uint32_t memory_type_bits, MemoryLocation location);

}  // namespace tavik_render_backend_vulkan
