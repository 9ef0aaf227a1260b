#include "descriptor_pool.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_dx12 {

DescriptorPool::DescriptorPool(ID3D12Device* device, std::uint32_t descriptor_count)
    : descriptor_count_(descriptor_count),
      increment_(device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV)),
      versions_(descriptor_count / 2, 0) {
  TAVIK_ASSERT(descriptor_count >= 2 && descriptor_count / 2 <= api::RenderResourceHandle::kIndexLimit);
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  desc.NumDescriptors = descriptor_count;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  check(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap_.put()), "Descriptor heap creation: {}");
  cpu_start_ = platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(heap_.get());
  gpu_start_ = platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetGPUDescriptorHandleForHeapStart>(heap_.get());
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  check(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, cpu_only_heap_.put()),
        "Descriptor heap creation: {}");
  cpu_only_start_ =
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(cpu_only_heap_.get());
}

std::optional<DescriptorPair> DescriptorPool::allocate_pair() {
  const std::lock_guard lock(mutex_);
  std::uint32_t pair = 0;
  if (!free_pairs_.empty()) {
    pair = free_pairs_.front();
    free_pairs_.pop_front();
  } else if (next_unused_pair_ < versions_.size()) {
    pair = next_unused_pair_++;
  } else {
    return std::nullopt;
  }
  return DescriptorPair{pair * 2, versions_[pair]};
}

void DescriptorPool::free_pair(DescriptorPair pair) {
  const std::lock_guard lock(mutex_);
  const std::uint32_t number = pair.index / 2;
  TAVIK_ASSERT(number < next_unused_pair_ && versions_[number] == pair.version, "freeing a descriptor pair twice");
  versions_[number] = static_cast<std::uint8_t>((versions_[number] + 1) % 64);
  free_pairs_.push_back(number);
}

std::uint32_t DescriptorPool::live_pairs() const {
  const std::lock_guard lock(mutex_);
  return next_unused_pair_ - static_cast<std::uint32_t>(free_pairs_.size());
}

D3D12_CPU_DESCRIPTOR_HANDLE DescriptorPool::cpu_handle(std::uint32_t index) const {
  TAVIK_ASSERT(index < descriptor_count_);
  return {cpu_start_.ptr + static_cast<SIZE_T>(index) * increment_};
}

D3D12_GPU_DESCRIPTOR_HANDLE DescriptorPool::gpu_handle(std::uint32_t index) const {
  TAVIK_ASSERT(index < descriptor_count_);
  return {gpu_start_.ptr + static_cast<UINT64>(index) * increment_};
}

D3D12_CPU_DESCRIPTOR_HANDLE DescriptorPool::cpu_only_handle(std::uint32_t index) const {
  TAVIK_ASSERT(index < descriptor_count_);
  return {cpu_only_start_.ptr + static_cast<SIZE_T>(index) * increment_};
}

api::RenderResourceHandle render_handle(DescriptorPair pair, api::RenderResourceTag tag, api::AccessType access) {
  return api::RenderResourceHandle::make(pair.version, tag, pair.index, access);
}

}  // namespace tavik_render_backend_dx12
