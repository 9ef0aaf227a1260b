#include "linear_allocator.hpp"

#include <tavik_foundation/panic.hpp>

#include <cstring>

namespace tavik_render_backend_vulkan {

LinearAllocator::LinearAllocator(const ResourceContext& context, std::uint64_t alignment, std::uint64_t capacity)
    : backing_buffer_(Buffer::create(context, "Linear Allocator Backing Buffer", capacity,
                                     {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage})),
      bindless_(context.bindless),
      alignment_(alignment) {
  TAVIK_ASSERT(bindless_ != nullptr, "the linear allocator needs a bindless registry");
}

LinearAllocator::~LinearAllocator() { reset(); }

tavik_render_backend_api::RenderResourceHandle LinearAllocator::allocate(std::span<const std::byte> bytes) {
  TAVIK_ASSERT(alignment_ != 0, "attempt to calculate the remainder with a divisor of zero");
  const std::uint64_t length = bytes.size();
  // An empty block still takes one aligned unit: a zero-sized descriptor range is invalid.
  const std::uint64_t padded = length == 0 ? alignment_ : length;
  const std::uint64_t aligned = padded % alignment_ == 0 ? padded : padded + alignment_ - padded % alignment_;
  // An allocation may end exactly at the end of the buffer; only one that
  // runs past it is refused. 64-bit arithmetic: no wrap-around.
  if (aligned > backing_buffer_->size_in_bytes() - offset_) {
    tavik_panic(
        "Linear Allocator Size is too small for the allocations being performed. Please increment "
        "EPHEMERAL_LINEAR_ALLOCATOR_SIZE_IN_BYTES");
  }
  const auto handle = bindless_->bind_buffer(backing_buffer_->handle(), offset_, aligned);
  handles_.push_back(handle);
  const std::span<std::byte> mapped = backing_buffer_->mapped_contents_unchecked();
  TAVIK_ASSERT(mapped.size() >= offset_ + length);
  if (length > 0) std::memcpy(mapped.data() + offset_, bytes.data(), length);
  offset_ += aligned;
  return handle;
}

void LinearAllocator::reset() {
  offset_ = 0;
  for (const auto handle : handles_) bindless_->free_handle(handle);
  handles_.clear();
}

}  // namespace tavik_render_backend_vulkan
