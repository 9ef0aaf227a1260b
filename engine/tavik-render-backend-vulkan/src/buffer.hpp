#pragma once
// The Vulkan `Buffer`: a `VkBuffer` bound to memory from the device's
// allocator, mapped when that memory is host-visible, registered as a storage
// buffer for bindless access and, with buffer device addresses, given a GPU
// address. Shared between threads: everything but the read-back sync point is
// immutable after creation, and that sync point has its own lock. Dropping the
// last reference frees the memory and the bindless handle.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/resource_uploader.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "resource_context.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kBufferLogTarget = "tavik_render_backend_vulkan::buffer";

// Transfer both ways and acceleration-structure build input always, plus what
// the usage needs; device-address usage is added by `Buffer::create`.
VkBufferUsageFlags vk_buffer_usage(api::BufferUsage usage);

class Buffer final : public api::Buffer {
 public:
  // Ends the program on an empty name, a size of 2,147,483,647 bytes or more,
  // or any failure to create, allocate or bind. Sizes below 4 get a 4-byte
  // `VkBuffer`; `size_in_bytes` stays what was asked for.
  static std::shared_ptr<Buffer> create(const ResourceContext& context, std::string_view name,
                                        std::uint64_t size_in_bytes, api::BufferCreateDesc desc);
  // Host-visible memory is filled in place; GPU-only memory through a staging
  // buffer that `uploader` copies on its queue. A failing reader ends the program.
  static std::shared_ptr<Buffer> create_from_reader(const ResourceContext& context, api::ResourceUploader& uploader,
                                                    std::string_view name, api::BufferCreateDesc desc,
                                                    std::uint64_t size_in_bytes, const api::ByteReader& reader);
  ~Buffer() override;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::string debug_text() const override;
  api::RenderResourceHandle render_handle() const override;
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<api::Fence>& fence) override;
  std::optional<std::span<const std::byte>> readback_contents() const override;
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override;
  void set_debug_name(std::string_view name) override;
  api::BufferCreateDesc desc() const override { return desc_; }
  std::uint64_t size_in_bytes() const override { return size_in_bytes_; }
  std::span<std::byte> mapped_contents() override;
  std::span<std::byte> mapped_contents_unchecked() override;
  std::uint64_t gpu_va() const override { return device_address_; }

  VkBuffer handle() const { return buffer_; }
  // The name given last (`set_debug_name`), else the creation name.
  std::string debug_name() const { return debug_name_.get(); }
  const SubAllocation& allocation() const { return *allocation_; }
  // The CPU address (`CpuToGpu`) or the GPU address (`GpuOnly`, `GpuToCpu`).
  std::uint64_t address(api::MemoryLocation location) const;
  // Whether [offset, offset + size) of this buffer and [other_offset,
  // other_offset + size) of `other` share bytes of one memory object.
  bool overlaps_in_memory(std::uint64_t offset, const Buffer& other, std::uint64_t other_offset,
                          std::uint64_t size) const;
  // The mapped bytes as 32-bit words; unmapped or unaligned ends the program.
  std::span<std::uint32_t> mapped_words_mut();

 private:
  Buffer(const ResourceContext& context, std::string_view name, std::uint64_t size_in_bytes,
         api::BufferCreateDesc desc);
  std::span<std::byte> mapped_bytes() const;

  ResourceContext context_;
  std::string name_;
  CurrentDebugName debug_name_{name_};
  VkBuffer buffer_ = VK_NULL_HANDLE;
  std::unique_ptr<SubAllocation> allocation_;
  std::uint64_t device_address_ = 0;
  std::uint64_t size_in_bytes_ = 0;
  api::ReadbackSyncPoint readback_sync_point_;
  api::RenderResourceHandle render_handle_;
  api::BufferCreateDesc desc_;
};

}  // namespace tavik_render_backend_vulkan
