/*
 * Creates a buffer resource in the memory its location asks for, maps it when the CPU can reach it
 * and publishes it to shaders through a descriptor pair. The constructor does this in a fixed
 * order, resource, name, mapping, then views, since the later steps need the resource. The checked
 * read-back access returns nothing until the sync point set for the buffer is reached, while the
 * unchecked one only needs a mapping. The destructor returns the descriptor pair to the pool.
 */
#include "buffer.hpp"

#include <tavik_foundation/panic.hpp>

#include "fence.hpp"

namespace tavik_render_backend_dx12 {
namespace {

D3D12_HEAP_TYPE heap_type(api::MemoryLocation location) {
  switch (location) {
    case api::MemoryLocation::CpuToGpu: return D3D12_HEAP_TYPE_UPLOAD;
    case api::MemoryLocation::GpuToCpu: return D3D12_HEAP_TYPE_READBACK;
    case api::MemoryLocation::Unknown:
    case api::MemoryLocation::GpuOnly: return D3D12_HEAP_TYPE_DEFAULT;
  }
  return D3D12_HEAP_TYPE_DEFAULT;
}

// Upload and read-back heaps fix their resource's state for its lifetime.
D3D12_RESOURCE_STATES initial_state(D3D12_HEAP_TYPE heap) {
  if (heap == D3D12_HEAP_TYPE_UPLOAD) return D3D12_RESOURCE_STATE_GENERIC_READ;
  if (heap == D3D12_HEAP_TYPE_READBACK) return D3D12_RESOURCE_STATE_COPY_DEST;
  return D3D12_RESOURCE_STATE_COMMON;
}

}  // namespace

// Widens byte by byte, so only ASCII names come out unchanged; each byte of a multi-byte UTF-8
// character becomes a wide character of its own.
void set_native_name(ID3D12Object* object, std::string_view name) {
  const std::wstring wide(name.begin(), name.end());
  object->SetName(wide.c_str());
}

Buffer::Buffer(ID3D12Device* device, std::shared_ptr<DescriptorPool> descriptor_pool, std::string name,
               std::uint64_t size_in_bytes, api::BufferCreateDesc desc, BufferHeap placement, GpuAllocator* allocator)
    : name_(std::move(name)), size_in_bytes_(size_in_bytes), desc_(desc), descriptor_pool_(std::move(descriptor_pool)) {
  api::require_buffer_size_within_limit(name_, size_in_bytes);
  const D3D12_HEAP_TYPE heap = heap_type(desc.location);
  D3D12_HEAP_PROPERTIES properties{};
  properties.Type = heap;
  D3D12_RESOURCE_STATES state = initial_state(heap);
  // A custom heap with write-back pages in system memory stays CPU-readable like a read-back heap,
  // but Direct3D 12 does not pin its resources to one state.
  if (placement == BufferHeap::ReadableTransitionable) {
    TAVIK_ASSERT(heap == D3D12_HEAP_TYPE_READBACK, "only read-back buffers take transitionable memory");
    properties.Type = D3D12_HEAP_TYPE_CUSTOM;
    properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_WRITE_BACK;
    properties.MemoryPoolPreference = D3D12_MEMORY_POOL_L0;
  }
  D3D12_RESOURCE_DESC resource{};
  resource.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // A zero-sized resource is invalid; the caller still sees its own size.
  resource.Width = std::max<std::uint64_t>(size_in_bytes, 4);
  resource.Height = 1;
  resource.DepthOrArraySize = 1;
  resource.MipLevels = 1;
  resource.SampleDesc.Count = 1;
  resource.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  if (heap == D3D12_HEAP_TYPE_DEFAULT) resource.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  // Custom memory is committed even when an allocator is given; allocation_ then stays empty.
  if (allocator != nullptr && properties.Type != D3D12_HEAP_TYPE_CUSTOM) {
    auto made = allocator->create_resource(properties.Type, ResourceCategory::Buffer, resource, state, nullptr,
                                           "Buffer creation: {}");
    allocation_ = std::move(made.allocation);
    resource_ = std::move(made.resource);
  } else {
    check(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &resource, state, nullptr,
                                          IID_ID3D12Resource, resource_.put()),
          "Buffer creation: {}");
  }
  set_native_name(resource_.get(), name_);

  if (heap != D3D12_HEAP_TYPE_DEFAULT) {
    void* data = nullptr;
    check(resource_->Map(0, nullptr, &data), "Buffer map: {}");
    // The span has the requested size and not the padded one, so a zero-sized buffer maps to an
    // empty span. No Unmap follows; the mapping is kept as long as the resource.
    mapped_ = std::span(static_cast<std::byte*>(data), size_in_bytes);
  }
  // A view counts whole 32-bit words, so under four bytes there is nothing to describe, and
  // read-back memory stays a copy destination. Both cases leave views_ empty, which the destructor
  // tests.
  if (heap == D3D12_HEAP_TYPE_READBACK || size_in_bytes < 4) return;

  views_ = descriptor_pool_->allocate_pair();
  if (!views_) tavik_panic(fmt::format("bindless heap exhausted creating buffer `{}`", name_));
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Format = DXGI_FORMAT_R32_TYPELESS;
  srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // Whole words only: 10 bytes give 2 elements, and the last 2 bytes are outside the view.
  srv.Buffer.NumElements = static_cast<UINT>(size_in_bytes / 4);
  srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
  device->CreateShaderResourceView(resource_.get(), &srv, descriptor_pool_->cpu_handle(views_->index));
  // The same view goes into the CPU-only heap because Direct3D 12 does not let a shader-visible
  // heap be the source of a descriptor copy, and dispatch tables are built by copying.
  device->CreateShaderResourceView(resource_.get(), &srv, descriptor_pool_->cpu_only_handle(views_->index));
  api::AccessType access = api::AccessType::ReadOnly;
  if (heap == D3D12_HEAP_TYPE_DEFAULT) {
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.Format = DXGI_FORMAT_R32_TYPELESS;
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    uav.Buffer.NumElements = static_cast<UINT>(size_in_bytes / 4);
    uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
    device->CreateUnorderedAccessView(resource_.get(), nullptr, &uav, descriptor_pool_->cpu_handle(views_->index + 1));
    device->CreateUnorderedAccessView(resource_.get(), nullptr, &uav,
                                      descriptor_pool_->cpu_only_handle(views_->index + 1));
    access = api::AccessType::ReadWrite;
  }
  handle_ = tavik_render_backend_dx12::render_handle(*views_, api::RenderResourceTag::Buffer, access);
}

Buffer::~Buffer() {
  if (views_) descriptor_pool_->free_pair(*views_);
}

std::string Buffer::debug_text() const {
  return fmt::format("Buffer `{}` {{ size_in_bytes: {}, location: {} }}", name_, size_in_bytes_,
                     api::location_name(desc_.location));
}

void Buffer::set_readback_sync_point(const std::shared_ptr<api::Fence>& fence) {
  const auto& native = api::downcast<Fence>(*fence);
  // Passes on the fence's value as it stands at this call, so the call has to come once that value
  // covers the copy.
  readback_sync_point_.set(fence, native.fence_value());
}

std::optional<std::span<const std::byte>> Buffer::readback_contents() const {
  TAVIK_ASSERT(desc_.location == api::MemoryLocation::GpuToCpu, "read back from a buffer not in GpuToCpu memory");
  if (!readback_sync_point_.is_reached()) return std::nullopt;
  return std::span<const std::byte>(mapped_);
}

std::optional<std::span<const std::byte>> Buffer::readback_contents_unchecked() const {
  if (mapped_.empty()) return std::nullopt;
  return std::span<const std::byte>(mapped_);
}

void Buffer::set_debug_name(std::string_view name) { set_native_name(resource_.get(), name); }

std::span<std::byte> Buffer::mapped_contents() {
  TAVIK_ASSERT(desc_.location == api::MemoryLocation::GpuToCpu, "mapped contents of a buffer not in GpuToCpu memory");
  return mapped_;
}

}  // namespace tavik_render_backend_dx12
