#pragma once
// `DescriptorPool`: the one shader-visible CBV/SRV/UAV heap every bindless
// buffer and texture view lives in, handed out as SRV/UAV pairs on consecutive
// slots (the handle's index names the SRV; the UAV is the next slot). Freed
// pairs are reused first in, first out, each reuse raising the pair's 6-bit
// version (wrapping from 63 to 0) so a stale handle can be told apart. A full
// heap refuses the allocation (empty answer) instead of overwriting live
// views. A CPU-only heap of the same size holds a copy of the UAVs, which
// UAV clears need besides the shader-visible descriptor. Thread safety: one
// lock guards the free list and the versions.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

inline constexpr std::uint32_t kBindlessHeapDescriptors = 100'000;

struct DescriptorPair {
  std::uint32_t index = 0;  // of the SRV; the UAV is at index + 1
  std::uint8_t version = 0;
};

class DescriptorPool {
 public:
  // "Descriptor heap creation: {}" on failure.
  DescriptorPool(ID3D12Device* device, std::uint32_t descriptor_count = kBindlessHeapDescriptors);

  std::optional<DescriptorPair> allocate_pair();
  void free_pair(DescriptorPair pair);

  D3D12_CPU_DESCRIPTOR_HANDLE cpu_handle(std::uint32_t index) const;
  D3D12_GPU_DESCRIPTOR_HANDLE gpu_handle(std::uint32_t index) const;
  // The same slot in the CPU-only heap.
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_only_handle(std::uint32_t index) const;
  ID3D12DescriptorHeap* heap() const { return heap_.get(); }
  std::uint32_t descriptor_count() const { return descriptor_count_; }
  // Pairs handed out and not freed.
  std::uint32_t live_pairs() const;

 private:
  ComPtr<ID3D12DescriptorHeap> heap_;
  std::uint32_t descriptor_count_;
  std::uint32_t increment_;
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_start_{};
  D3D12_GPU_DESCRIPTOR_HANDLE gpu_start_{};
  ComPtr<ID3D12DescriptorHeap> cpu_only_heap_;
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_only_start_{};

  mutable std::mutex mutex_;
  std::uint32_t next_unused_pair_ = 0;
  std::deque<std::uint32_t> free_pairs_;  // pair numbers, oldest first
  std::vector<std::uint8_t> versions_;    // per pair
};

// A handle of a pair for the back-end interface.
api::RenderResourceHandle render_handle(DescriptorPair pair, api::RenderResourceTag tag, api::AccessType access);

}  // namespace tavik_render_backend_dx12
