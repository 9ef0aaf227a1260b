#pragma once
// `Buffer`: a committed ID3D12Resource in the heap of its memory location
// (GpuOnly: default, CpuToGpu: upload, GpuToCpu: read-back), mapped for its
// lifetime when the CPU can see it, with a raw SRV/UAV pair in the bindless
// heap when shaders can reach it. Read-back contents are handed out only once
// the sync point the queue set is complete. Shared; the sync point sits
// behind its own lock, the rest is immutable after creation.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "allocator.hpp"
#include "descriptor_pool.hpp"
#include "native.hpp"

namespace tavik_render_backend_dx12 {

// Where a buffer's memory lives: the heap of its location, or (for the
// command completion markers) CPU-readable memory whose state may change
// between copies, so that successive marker writes can be ordered by barriers.
enum class BufferHeap : std::uint8_t { OfLocation, ReadableTransitionable };

class Buffer final : public api::Buffer {
 public:
  // "Buffer creation: {}" on failure; the size is checked against the
  // back ends' limit first. A full bindless heap is fatal ("bindless heap
  // exhausted"). The memory comes from `allocator`, or is committed without one.
  Buffer(ID3D12Device* device, std::shared_ptr<DescriptorPool> descriptor_pool, std::string name,
         std::uint64_t size_in_bytes, api::BufferCreateDesc desc, BufferHeap heap = BufferHeap::OfLocation,
         GpuAllocator* allocator = nullptr);
  ~Buffer() override;

  std::string debug_text() const override;
  api::RenderResourceHandle render_handle() const override { return handle_; }
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<api::Fence>& fence) override;
  std::optional<std::span<const std::byte>> readback_contents() const override;
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override;
  void set_debug_name(std::string_view name) override;
  api::BufferCreateDesc desc() const override { return desc_; }
  std::uint64_t size_in_bytes() const override { return size_in_bytes_; }
  std::span<std::byte> mapped_contents() override;
  std::span<std::byte> mapped_contents_unchecked() override { return mapped_; }
  std::uint64_t gpu_va() const override { return resource_->GetGPUVirtualAddress(); }

  ID3D12Resource* native() const { return resource_.get(); }
  // The bindless pair's slots; none for read-back buffers and buffers under four bytes.
  const std::optional<DescriptorPair>& views() const { return views_; }
  const GpuAllocation& allocation() const { return allocation_; }

 private:
  std::string name_;
  std::uint64_t size_in_bytes_;
  api::BufferCreateDesc desc_;
  GpuAllocation allocation_;  // outlives the resource placed in it
  ComPtr<ID3D12Resource> resource_;
  std::span<std::byte> mapped_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  std::optional<DescriptorPair> views_;
  api::RenderResourceHandle handle_;
  api::ReadbackSyncPoint readback_sync_point_;
};

// Sets the resource's debug name (a wide string of the platform's wchar_t).
void set_native_name(ID3D12Object* object, std::string_view name);

}  // namespace tavik_render_backend_dx12
