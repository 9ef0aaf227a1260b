#pragma once
// The bump allocator a Vulkan command buffer copies small per-recording data
// into: a 5 MiB host-visible storage buffer, each allocation exposed to
// shaders as a bindless storage-buffer range. Owned by one command buffer
// while it records and until its submission retires, then recycled by the
// queue; not shared between threads.

#include <tavik_render_backend_api/handle.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "buffer.hpp"
#include "resource_context.hpp"

namespace tavik_render_backend_vulkan {

inline constexpr std::uint64_t EPHEMERAL_LINEAR_ALLOCATOR_SIZE_IN_BYTES = 0x500000;

class LinearAllocator {
 public:
  // `alignment` is the device's minStorageBufferOffsetAlignment; the context
  // must have a bindless registry. `capacity` other than the fixed size is for tests.
  LinearAllocator(const ResourceContext& context, std::uint64_t alignment,
                  std::uint64_t capacity = EPHEMERAL_LINEAR_ALLOCATOR_SIZE_IN_BYTES);
  ~LinearAllocator();
  LinearAllocator(const LinearAllocator&) = delete;
  LinearAllocator& operator=(const LinearAllocator&) = delete;

  // A storage-buffer handle over a copy of `bytes`, at the next aligned offset.
  // Running past the buffer ends the program.
  tavik_render_backend_api::RenderResourceHandle allocate(std::span<const std::byte> bytes);
  // Makes the whole buffer available again and returns every handle.
  void reset();

  std::uint64_t offset() const { return offset_; }
  const Buffer& backing_buffer() const { return *backing_buffer_; }

 private:
  std::shared_ptr<Buffer> backing_buffer_;
  std::vector<tavik_render_backend_api::RenderResourceHandle> handles_;
  std::shared_ptr<BindlessRegistry> bindless_;
  std::uint64_t alignment_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace tavik_render_backend_vulkan
