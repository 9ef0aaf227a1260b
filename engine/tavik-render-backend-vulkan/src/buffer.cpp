/*
 * Creates and destroys the backend's Vulkan buffers and gives access to their contents and
 * addresses. The constructor does the whole setup in a fixed order: VkBuffer, memory, binding,
 * debug name, device address, then a bindless handle for usages that take one. The destructor
 * gives the buffer, memory and handle back. Host access goes through one mapped view of the
 * allocation, and the readback calls withhold that view until a stored fence point has been
 * reached. Filling from a reader writes straight into host-visible memory or goes through a
 * staging buffer and the uploader.
 */
#include "buffer.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "fence.hpp"
#include "video.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

// Maps a usage to Vulkan flags. The storage bit matters beyond shaders: the constructor registers
// a storage-buffer descriptor for bindless usages, and Vulkan requires this bit for that. A new
// usage that takes a handle therefore has to build on kStorage.
VkBufferUsageFlags vk_buffer_usage(api::BufferUsage usage) {
  constexpr VkBufferUsageFlags kAlways = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                         VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
  constexpr VkBufferUsageFlags kStorage = kAlways | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  switch (usage) {
    case api::BufferUsage::Storage:
    case api::BufferUsage::ConstantBuffer:
    case api::BufferUsage::ScratchBuild:
    case api::BufferUsage::WriteImmediateBuffer: return kStorage;
    case api::BufferUsage::IndexBuffer: return kStorage | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    case api::BufferUsage::VertexBuffer: return kStorage | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    case api::BufferUsage::IndirectArgs: return kStorage | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    // The one usage without the storage-buffer bit, so it must stay excluded from the bindless
    // registration in the constructor.
    case api::BufferUsage::AccelerationStructure:
      return kAlways | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    case api::BufferUsage::ShaderBindingTable: return kStorage | VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    case api::BufferUsage::VideoDecodeSrc: return kStorage | VK_BUFFER_USAGE_VIDEO_DECODE_SRC_BIT_KHR;
  }
  return kStorage;
}

std::shared_ptr<Buffer> Buffer::create(const ResourceContext& context, std::string_view name,
                                       std::uint64_t size_in_bytes, api::BufferCreateDesc desc) {
  return std::shared_ptr<Buffer>(new Buffer(context, name, size_in_bytes, desc));
}

Buffer::Buffer(const ResourceContext& context, std::string_view name, std::uint64_t size_in_bytes,
               api::BufferCreateDesc desc)
    : context_(context), name_(name), size_in_bytes_(size_in_bytes), desc_(desc) {
  TAVIK_ASSERT(!name.empty(), "assertion failed: !name.is_empty()");
  TAVIK_TRACE(kBufferLogTarget, "Allocating buffer {} / {} ", name, size_in_bytes);
  // Counts attempts, since it runs before the size check and before any Vulkan call. Relaxed order
  // is enough for a plain counter that publishes no other data.
  if (context_.creations) context_.creations->buffers.fetch_add(1, std::memory_order_relaxed);
  api::require_buffer_size_within_limit(name, size_in_bytes);
  const DeviceFunctions& vk = *context_.device;
  VkBufferUsageFlags usage = vk_buffer_usage(desc.usage);
  // Vulkan ties this bit to memory allocated with the matching device-address flag, so it follows
  // the allocator's setting. Without it device_address_ is never filled in below.
  if (context_.allocator->buffer_device_address_enabled()) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  // Bitstream buffers must name the decode profile; High decodes every profile below it.
  const VulkanVideoProfile video_profile(api::H264Profile::High);
  const VkVideoProfileListInfoKHR profile_list{.sType = VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR,
                                               .pNext = nullptr,
                                               .profileCount = 1,
                                               .pProfiles = &video_profile.profile};
  // Vulkan forbids zero-sized buffers, so at least 4 bytes are requested. size_in_bytes_ keeps the
  // caller's number: a request for 0 creates a 4-byte VkBuffer whose mapped view has length 0.
  const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                .pNext = desc.usage == api::BufferUsage::VideoDecodeSrc ? &profile_list : nullptr,
                                .flags = 0,
                                .size = std::max<std::uint64_t>(size_in_bytes, 4),
                                .usage = usage,
                                .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                                .queueFamilyIndexCount = 0,
                                .pQueueFamilyIndices = nullptr};
  if (const VkResult result = vk.vkCreateBuffer(vk.device, &info, nullptr, &buffer_); result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateBuffer", result);
  }
  const VkBufferMemoryRequirementsInfo2 requirements_info{
      .sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2, .pNext = nullptr, .buffer = buffer_};
  VkMemoryRequirements2 requirements{
      .sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, .pNext = nullptr, .memoryRequirements = {}};
  vk.vkGetBufferMemoryRequirements2(vk.device, &requirements_info, &requirements);
  std::uint64_t alignment = requirements.memoryRequirements.alignment;
  // Shader group regions must start at a multiple of the base alignment. Vulkan alignments are
  // powers of two, so the larger value also satisfies the smaller: a requirement of 4 and a base
  // alignment of 64 give 64. Other usages stop at the floor of 16 below, so 4 becomes 16.
  if (desc.usage == api::BufferUsage::ShaderBindingTable) {
    if (!context_.shader_group_base_alignment) tavik_panic("No raytracing");
    alignment = std::max<std::uint64_t>(alignment, *context_.shader_group_base_alignment);
  }
  alignment = std::max<std::uint64_t>(alignment, 16);
  auto allocation = context_.allocator->allocate(AllocationRequest{
      .name = name_,
      .requirements = {.size = requirements.memoryRequirements.size,
                       .alignment = alignment,
                       .memory_type_bits = requirements.memoryRequirements.memoryTypeBits},
      .location = desc.location,
      .linear = true,
      .placement = AllocationPlacement::Managed,
  });
  // The removal handler has to run before the panic, which would otherwise end things before it is
  // told of the failure.
  if (!allocation) {
    context_.device_removal_handler->on_device_removed();
    tavik_panic(fmt::format("Buffer allocation failed for {}: {}", name_, allocation.error().debug_text()));
  }
  allocation_ = std::move(*allocation);
  if (const VkResult result = vk.vkBindBufferMemory(vk.device, buffer_, allocation_->memory(), allocation_->offset());
      result != VK_SUCCESS) {
    vulkan_call_failed("vkBindBufferMemory", result);
  }
  set_debug_name(name_);
  // The memory must already be bound here, because Vulkan does not allow the address of an unbound
  // buffer to be queried.
  if ((usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0) {
    const VkBufferDeviceAddressInfo address_info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO, .pNext = nullptr, .buffer = buffer_};
    device_address_ = vk.vkGetBufferDeviceAddress(vk.device, &address_info);
  }
  // Acceleration-structure and scratch buffers get no handle, and neither does any buffer when the
  // context has no pool. render_handle() then fails its assertion.
  const bool bindless =
      desc.usage != api::BufferUsage::AccelerationStructure && desc.usage != api::BufferUsage::ScratchBuild;
  if (bindless && context_.bindless != nullptr) {
    // A descriptor may not cover more than the device's limit, and 0 means no limit is applied.
    // With a limit of 128 MiB, a 200 MiB buffer exposes only its first 128 MiB through the handle,
    // while a 64 MiB one is covered whole.
    const std::uint64_t range = context_.max_storage_buffer_range;
    render_handle_ = context_.bindless->bind_buffer(
        buffer_, 0, range != 0 && size_in_bytes_ > range ? range : std::uint64_t{VK_WHOLE_SIZE});
  }
}

std::shared_ptr<Buffer> Buffer::create_from_reader(const ResourceContext& context, api::ResourceUploader& uploader,
                                                   std::string_view name, api::BufferCreateDesc desc,
                                                   std::uint64_t size_in_bytes, const api::ByteReader& reader) {
  // Shared by the direct and the staging path. Both buffers are created with size_in_bytes, so
  // first() stays inside the mapped span; when that span is empty the reader is not called.
  const auto fill = [&](Buffer& buffer) {
    const std::span<std::byte> bytes = buffer.mapped_contents_unchecked();
    if (bytes.empty()) return;
    if (auto read = reader(bytes.first(size_in_bytes)); !read) {
      tavik_panic(fmt::format("Reading the contents of buffer {} failed: {}", buffer.name(), read.error()));
    }
  };
  auto buffer = create(context, name, size_in_bytes, desc);
  // An empty buffer is still a usable object, but the reader and the uploader are skipped.
  if (size_in_bytes == 0) return buffer;
  if (desc.location != api::MemoryLocation::GpuOnly) {
    fill(*buffer);
    return buffer;
  }
  auto staging = create(context, fmt::format("{} (Staging buffer)", name), size_in_bytes,
                        {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage});
  fill(*staging);
  uploader.upload_buffer(staging, buffer);
  return buffer;
}

// Does not wait for the GPU, so work that uses the buffer must have finished before the last
// reference goes. The VkBuffer is destroyed before its memory is returned, so the allocator never
// gets back a range that still has this buffer bound to it.
Buffer::~Buffer() {
  const DeviceFunctions& vk = *context_.device;
  vk.vkDestroyBuffer(vk.device, buffer_, nullptr);
  TAVIK_ASSERT(allocation_ != nullptr);
  context_.allocator->free(std::move(allocation_));
  // A valid handle exists only if the constructor found a pool, so no separate null check is
  // needed.
  if (render_handle_.is_valid()) context_.bindless->free_handle(render_handle_);
}

// Leaves name_ alone: debug_text() and the panic messages keep the name given at creation.
void Buffer::set_debug_name(std::string_view name) {
  debug_name_.set(name);
  set_object_name(context_, VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(buffer_), name);
}

std::string Buffer::debug_text() const { return fmt::format("Buffer `{}` {}", name_, fmt::ptr(buffer_)); }

api::RenderResourceHandle Buffer::render_handle() const {
  TAVIK_ASSERT(render_handle_.is_valid(), "assertion failed: self.render_handle.is_valid()");
  return render_handle_;
}

// The fence must be this backend's own type. Its value is read during this call, so call it once
// the fence carries the value that marks the end of the copy.
void Buffer::set_readback_sync_point(const std::shared_ptr<api::Fence>& fence) {
  const auto& timeline = api::downcast<Fence>(*fence);
  readback_sync_point_.set(fence, timeline.value());
}

// The length is the requested size, not that of the allocation, which may be larger. An unmapped
// allocation gives an empty span.
std::span<std::byte> Buffer::mapped_bytes() const {
  std::byte* pointer = allocation_->mapped_ptr();
  return pointer == nullptr ? std::span<std::byte>() : std::span<std::byte>(pointer, size_in_bytes_);
}

// The two empty results differ: nullopt means the sync point has not been reached, while an empty
// span means there is no mapping or the size is zero.
std::optional<std::span<const std::byte>> Buffer::readback_contents() const {
  if (!readback_sync_point_.is_reached()) return std::nullopt;
  TAVIK_ASSERT_EQ(api::location_name(desc_.location), api::location_name(api::MemoryLocation::GpuToCpu));
  return mapped_bytes();
}

// Drops only the location check; the sync point still has to be reached.
std::optional<std::span<const std::byte>> Buffer::readback_contents_unchecked() const {
  if (!readback_sync_point_.is_reached()) return std::nullopt;
  return mapped_bytes();
}

std::span<std::byte> Buffer::mapped_contents() {
  TAVIK_ASSERT_EQ(api::location_name(desc_.location), api::location_name(api::MemoryLocation::GpuToCpu));
  return mapped_bytes();
}

std::span<std::byte> Buffer::mapped_contents_unchecked() { return mapped_bytes(); }

// The argument picks the kind of address, not the buffer's own location: CpuToGpu returns the host
// pointer, GpuOnly and GpuToCpu the device address. A mismatch with the buffer's location only
// logs a warning; a missing address fails an assertion.
std::uint64_t Buffer::address(api::MemoryLocation location) const {
  switch (location) {
    case api::MemoryLocation::Unknown:
      tavik_panic(fmt::format("Please specify what address to return, not {}", api::location_name(location)));
    case api::MemoryLocation::CpuToGpu: {
      if (desc_.location == api::MemoryLocation::GpuOnly || desc_.location == api::MemoryLocation::GpuToCpu) {
        TAVIK_WARN(kBufferLogTarget, "{} is {} and may not be host-visible/mappable", debug_text(),
                   api::location_name(desc_.location));
      }
      TAVIK_ASSERT(allocation_ != nullptr, "Buffer must have SubAllocation to get address");
      TAVIK_ASSERT(allocation_->mapped_ptr() != nullptr, "Buffer pointer may not be null!");
      return reinterpret_cast<std::uint64_t>(allocation_->mapped_ptr());
    }
    case api::MemoryLocation::GpuOnly:
    case api::MemoryLocation::GpuToCpu:
      if (desc_.location == api::MemoryLocation::CpuToGpu) {
        TAVIK_WARN(kBufferLogTarget, "{} is {} and may not be device-visible", debug_text(),
                   api::location_name(desc_.location));
      }
      TAVIK_ASSERT_NE(device_address_, 0u);
      return device_address_;
  }
  return 0;
}

bool Buffer::overlaps_in_memory(std::uint64_t offset, const Buffer& other, std::uint64_t other_offset,
                                std::uint64_t size) const {
  TAVIK_ASSERT(allocation_ != nullptr, "This buffer has no memory bound to it.");
  TAVIK_ASSERT(other.allocation_ != nullptr, "The other buffer has no memory bound to it.");
  // Offsets are comparable only within the same VkDeviceMemory, and an empty range overlaps
  // nothing.
  if (allocation_->memory() != other.allocation_->memory() || size == 0) return false;
  // Both starts are counted from the beginning of the shared memory object. With a = 100, b = 150
  // and size 50 the ranges only touch, since 150 < 150 is false; with b = 149 they overlap by one
  // byte.
  const std::uint64_t a = allocation_->offset() + offset;
  const std::uint64_t b = other.allocation_->offset() + other_offset;
  // Half-open ranges of equal length intersect exactly when each starts before
  // the other ends; equal starts and identical ranges included.
  return a < b + size && b < a + size;
}

// Needs a mapped buffer of non-zero size that is a multiple of 4: 8 bytes give two words, 6 bytes
// fail the assertion.
std::span<std::uint32_t> Buffer::mapped_words_mut() {
  const std::span<std::byte> bytes = mapped_bytes();
  TAVIK_ASSERT(!bytes.empty(), "buffer `{}` is not mapped", name_);
  TAVIK_ASSERT(reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint32_t) == 0);
  TAVIK_ASSERT(bytes.size() % sizeof(std::uint32_t) == 0);
  return {reinterpret_cast<std::uint32_t*>(bytes.data()), bytes.size() / sizeof(std::uint32_t)};
}

}  // namespace tavik_render_backend_vulkan
