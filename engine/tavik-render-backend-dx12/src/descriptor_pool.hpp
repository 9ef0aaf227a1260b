#pragma once
// `DescriptorPool`: the one shader-visible CBV/SRV/UAV heap every bindless
// buffer and texture view lives in, handed out as SRV/UAV pairs on consecutive
// slots (the handle's index names the SRV; the UAV is the next slot). Freed
// pairs are reused first in, first out, each reuse raising the pair's 6-bit
// version (wrapping from 63 to 0) so a stale handle can be told apart. A full
// heap refuses the allocation (empty answer) instead of overwriting live
// views. A CPU-only heap of the same size holds a copy of every view, which
// UAV clears and descriptor copies read.
//
// Shader model 5.1 code on this device cannot index the heap, so a dispatch
// sees its descriptor set's resources through a table of fixed registers
// (`kDispatchTableSrvs` SRVs t0.., then as many UAVs u0..) copied into a
// region past the pairs; command buffers take that region in blocks of
// `kDispatchTablesPerBlock` tables and give them back when they retire. The
// heap keeps its size: the pairs, then the table blocks.
// pool also owns the root signature every pipeline shares. Thread safety:
// one lock guards the free list and the versions, another the table blocks.
// The pool also holds the command signature of indirect dispatches.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

inline constexpr std::uint32_t kBindlessHeapDescriptors = 100'000;
inline constexpr std::uint32_t kDispatchTableSrvs = 8;
inline constexpr std::uint32_t kDispatchTableDescriptors = 2 * kDispatchTableSrvs;
inline constexpr std::uint32_t kDispatchTablesPerBlock = 64;
inline constexpr std::uint32_t kDispatchTableBlockDescriptors = kDispatchTablesPerBlock * kDispatchTableDescriptors;
inline constexpr std::uint32_t kDispatchTableBlocks = 8;
inline constexpr std::uint32_t kSamplerCount = 8;
inline constexpr std::uint32_t kRenderTargetViews = 1024;
inline constexpr std::uint32_t kDepthStencilViews = 256;

struct DescriptorPair {
  std::uint32_t index = 0;  // of the SRV; the UAV is at index + 1
  std::uint8_t version = 0;
};

class DescriptorPool {
 public:
  // `descriptor_count` covers the pairs and `table_blocks` blocks of dispatch
  // tables. "Descriptor heap creation: {}" on failure.
  DescriptorPool(ID3D12Device* device, std::uint32_t descriptor_count = kBindlessHeapDescriptors,
                 std::uint32_t table_blocks = 0);

  std::optional<DescriptorPair> allocate_pair();
  void free_pair(DescriptorPair pair);

  D3D12_CPU_DESCRIPTOR_HANDLE cpu_handle(std::uint32_t index) const;
  D3D12_GPU_DESCRIPTOR_HANDLE gpu_handle(std::uint32_t index) const;
  // The same slot in the CPU-only heap.
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_only_handle(std::uint32_t index) const;
  ID3D12DescriptorHeap* heap() const { return heap_.get(); }
  std::uint32_t descriptor_count() const { return descriptor_count_; }
  // Whether the pair whose SRV is at `index` is handed out with `version`:
  // false for a freed or never-used pair, so a stale handle is told apart.
  bool is_live(std::uint32_t index, std::uint8_t version) const;
  // Pairs handed out and not freed.
  std::uint32_t live_pairs() const;

  // The first heap index of a free block of dispatch tables; empty when every
  // block is in use.
  std::optional<std::uint32_t> acquire_table_block();
  void release_table_block(std::uint32_t first_index);
  // CPU-only descriptors of a null raw-buffer SRV and UAV, for table registers
  // without a resource.
  D3D12_CPU_DESCRIPTOR_HANDLE null_srv() const { return null_srv_; }
  D3D12_CPU_DESCRIPTOR_HANDLE null_uav() const { return null_uav_; }
  ID3D12RootSignature* root_signature() const { return root_signature_.get(); }
  const ComPtr<ID3D12RootSignature>& shared_root_signature() const { return root_signature_; }
  // Render-target views live in a CPU-only heap of `kRenderTargetViews` slots,
  // handed out and freed by the textures that render; empty when all are in use.
  std::optional<D3D12_CPU_DESCRIPTOR_HANDLE> allocate_rtv();
  void free_rtv(D3D12_CPU_DESCRIPTOR_HANDLE slot);
  // Depth-stencil views, likewise, from a heap of `kDepthStencilViews` slots.
  std::optional<D3D12_CPU_DESCRIPTOR_HANDLE> allocate_dsv();
  void free_dsv(D3D12_CPU_DESCRIPTOR_HANDLE slot);
  // The command signature of one `D3D12_DISPATCH_ARGUMENTS`, which indirect
  // dispatches of every list share.
  ID3D12CommandSignature* dispatch_signature() const { return dispatch_signature_.get(); }
  // Records of `IndirectDrawIndexedArgsExt`, read from
  // `kDrawIndexedArgumentsOffset` on: the draw arguments without the draw id.
  static constexpr std::uint64_t kDrawIndexedArgumentsOffset = 4;
  ID3D12CommandSignature* draw_indexed_signature() const { return draw_indexed_signature_.get(); }
  // The shader-visible heap of the fixed samplers (point wrap, point clamp,
  // linear wrap, linear clamp, linear black border, anisotropic ×2 and ×4
  // wrap, linear "greater" comparison), at s0..s7 through the root signature.
  ID3D12DescriptorHeap* sampler_heap() const { return sampler_heap_.get(); }
  D3D12_GPU_DESCRIPTOR_HANDLE sampler_table() const { return sampler_gpu_start_; }

 private:
  ComPtr<ID3D12DescriptorHeap> heap_;
  std::uint32_t descriptor_count_;
  std::uint32_t increment_;
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_start_{};
  D3D12_GPU_DESCRIPTOR_HANDLE gpu_start_{};
  ComPtr<ID3D12DescriptorHeap> cpu_only_heap_;
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_only_start_{};
  ComPtr<ID3D12DescriptorHeap> rtv_heap_;
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> free_rtvs_;  // guarded by `table_mutex_`
  ComPtr<ID3D12DescriptorHeap> dsv_heap_;
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> free_dsvs_;  // guarded by `table_mutex_`
  ComPtr<ID3D12DescriptorHeap> sampler_heap_;
  D3D12_GPU_DESCRIPTOR_HANDLE sampler_gpu_start_{};
  ComPtr<ID3D12DescriptorHeap> null_heap_;
  D3D12_CPU_DESCRIPTOR_HANDLE null_srv_{};
  D3D12_CPU_DESCRIPTOR_HANDLE null_uav_{};
  ComPtr<ID3D12RootSignature> root_signature_;
  ComPtr<ID3D12CommandSignature> dispatch_signature_;
  ComPtr<ID3D12CommandSignature> draw_indexed_signature_;

  std::mutex table_mutex_;
  std::vector<std::uint32_t> free_table_blocks_;  // first heap indices

  mutable std::mutex mutex_;
  std::uint32_t next_unused_pair_ = 0;
  std::deque<std::uint32_t> free_pairs_;  // pair numbers, oldest first
  std::vector<std::uint8_t> versions_;    // per pair
};

// The root signature of every pipeline: the 7 replay constants (10 with
// shader debugging) at b0 space 0, one constant at b0 space 1, and the
// dispatch table, then the sampler table. No heap-indexing flags: shader model 5.1 code cannot index
// the heap. A serialiser error is logged with its text; failures are fatal.
ComPtr<ID3D12RootSignature> create_root_signature(ID3D12Device* device, bool shader_debugging);

// A handle of a pair for the back-end interface.
api::RenderResourceHandle render_handle(DescriptorPair pair, api::RenderResourceTag tag, api::AccessType access);

}  // namespace tavik_render_backend_dx12
