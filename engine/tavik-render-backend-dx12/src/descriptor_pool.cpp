/*
 * Sets up the descriptor heaps, fixed samplers, shared root signature and indirect command
 * signatures of the D3D12 backend, then hands out slots from them. The constructor creates the
 * native objects and fills the free lists; after that the work is plain bookkeeping of slots taken
 * and returned. The shader-visible heap is split in two: descriptor pairs from index 0 upward,
 * dispatch-table blocks at the end. Pairs and their versions are guarded by one mutex, and table
 * blocks, render-target slots and depth-stencil slots by another. A pair's version changes when it
 * is freed, which is how a handle that outlived its resource is told from a current one.
 */
#include "descriptor_pool.hpp"

#include <platform_d3d12/vkd3d_bridge.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/command_packets.hpp>

#include <algorithm>
#include <array>

namespace tavik_render_backend_dx12 {
namespace {

// A null view stands where a table register has no resource, so no register
// ever names a view of a freed resource.
void write_null_views(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE srv_slot,
                      D3D12_CPU_DESCRIPTOR_HANDLE uav_slot) {
  // With a null resource the description alone defines the view, so it must be complete. Raw
  // buffer views require the R32_TYPELESS format together with the RAW flag. Reads through a null
  // view give zero and writes are dropped.
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Format = DXGI_FORMAT_R32_TYPELESS;
  srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  srv.Buffer.NumElements = 1;
  srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
  device->CreateShaderResourceView(nullptr, &srv, srv_slot);
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = DXGI_FORMAT_R32_TYPELESS;
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  uav.Buffer.NumElements = 1;
  uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
  // The first null is the resource, the second the counter buffer, which raw views do not have.
  device->CreateUnorderedAccessView(nullptr, nullptr, &uav, uav_slot);
}

// The fixed samplers, by slot; shaders name them by register.
void write_samplers(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE start, std::uint32_t increment) {
  struct Sampler {
    D3D12_FILTER filter;
    D3D12_TEXTURE_ADDRESS_MODE address;
    UINT anisotropy;
    D3D12_COMPARISON_FUNC comparison;
  };
  // A row's position is its register: the sampler range starts at s0, so row 4, the border
  // sampler, is s4. Inserting or reordering rows changes what existing shaders sample with. The
  // last row is a comparison sampler with GREATER: a reference of 0.6 against a stored 0.5 passes
  // and yields 1. The other filters do no comparison, so their NEVER has no effect.
  constexpr Sampler kSamplers[kSamplerCount] = {
      {D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 1, D3D12_COMPARISON_FUNC_NEVER},
      {D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 1, D3D12_COMPARISON_FUNC_NEVER},
      {D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 1, D3D12_COMPARISON_FUNC_NEVER},
      {D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 1, D3D12_COMPARISON_FUNC_NEVER},
      {D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_BORDER, 1, D3D12_COMPARISON_FUNC_NEVER},
      {D3D12_FILTER_ANISOTROPIC, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 2, D3D12_COMPARISON_FUNC_NEVER},
      {D3D12_FILTER_ANISOTROPIC, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 4, D3D12_COMPARISON_FUNC_NEVER},
      {D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 1,
       D3D12_COMPARISON_FUNC_GREATER},
  };
  for (std::uint32_t slot = 0; slot < kSamplerCount; ++slot) {
    const Sampler& sampler = kSamplers[slot];
    D3D12_SAMPLER_DESC desc{};
    desc.Filter = sampler.filter;
    desc.AddressU = desc.AddressV = desc.AddressW = sampler.address;
    desc.MaxAnisotropy = sampler.anisotropy;
    desc.ComparisonFunc = sampler.comparison;
    // The other three components stay 0, which makes the border opaque black; this matters just
    // for the BORDER address mode.
    desc.BorderColor[3] = 1.0F;
    // MinLOD stays 0, and this maximum lies far beyond any real mip count, so the whole mip chain
    // can be sampled.
    desc.MaxLOD = 100000.0F;
    device->CreateSampler(&desc, {start.ptr + static_cast<SIZE_T>(slot) * increment});
  }
}

}  // namespace

// Describes the layout in local arrays, serializes it to a blob and creates the signature from
// that. The parameter order is a contract with the code that binds: 0 and 1 are root constants, 2
// is the resource table, 3 the sampler table. `shader_debugging` widens parameter 0 from 7 to 10
// values, so signatures made with different settings are not interchangeable.
ComPtr<ID3D12RootSignature> create_root_signature(ID3D12Device* device, bool shader_debugging) {
  std::array<D3D12_DESCRIPTOR_RANGE1, 2> ranges{};
  ranges[0].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
  ranges[1].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
  for (std::uint32_t i = 0; i < ranges.size(); ++i) {
    ranges[i].NumDescriptors = kDispatchTableSrvs;
    // Version 1.1 signatures otherwise treat descriptors as static once the table is set on a
    // list. Volatile descriptors may still be written until the list is executed, and volatile
    // data lets buffers and textures change while the GPU works.
    ranges[i].Flags = D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE;
    // The SRVs fill the first kDispatchTableSrvs descriptors of a table and the UAVs the same
    // number after them, so u3 is read from descriptor kDispatchTableSrvs + 3. Code that writes
    // tables must keep this split.
    ranges[i].OffsetInDescriptorsFromTableStart = i * kDispatchTableSrvs;
  }
  // The flags stay zero, so these descriptors count as static: they must be written before the
  // table is set and left alone afterwards.
  D3D12_DESCRIPTOR_RANGE1 samplers{};
  samplers.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
  samplers.NumDescriptors = kSamplerCount;
  std::array<D3D12_ROOT_PARAMETER1, 4> parameters{};
  parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // The fields are register, space and number of 32-bit values: this is b0 in space 0, and the
  // next parameter is a single value at b0 in space 1.
  parameters[0].Constants = {0, 0, shader_debugging ? 10u : 7u};
  parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  parameters[1].Constants = {0, 1, 1};
  parameters[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  parameters[2].DescriptorTable = {static_cast<UINT>(ranges.size()), ranges.data()};
  parameters[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  parameters[3].DescriptorTable = {1, &samplers};
  // Visibility to all stages lets the same signature serve dispatches and draws.
  for (auto& parameter : parameters) parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
  desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  desc.Desc_1_1.NumParameters = static_cast<UINT>(parameters.size());
  // The description points into `parameters`, which in turn points into `ranges` and `samplers`,
  // so all of them must stay alive until the serialization below.
  desc.Desc_1_1.pParameters = parameters.data();

  ComPtr<ID3DBlob> blob;
  ComPtr<ID3DBlob> error;
  const HRESULT result = platform_d3d12::serialize_versioned_root_signature(&desc, blob.put(), error.put());
  // Logged before the result is checked, because the blob holds the serializer's own explanation
  // while the check has just the result code.
  if (error) {
    const std::string_view text(static_cast<const char*>(error->GetBufferPointer()), error->GetBufferSize());
    TAVIK_ERROR(kLogTarget, "D3D12SerializeVersionedRootSignature failed: {}", text);
  }
  check(result, "D3D12SerializeVersionedRootSignature: {}");
  if (!blob) tavik_panic("D3D12SerializeVersionedRootSignature did not set output blob");
  ComPtr<ID3D12RootSignature> signature;
  check(device->CreateRootSignature(1, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
                                    signature.put()),
        "Root signature creation: {}");
  return signature;
}

// The versions vector has one entry per pair, so its size is also the pair capacity. If a block
// took 20 descriptors, a heap of 100 with two blocks would have (100 - 40) / 2 = 30 pairs at
// indices 0 to 59 and blocks starting at 60 and 80.
DescriptorPool::DescriptorPool(ID3D12Device* device, std::uint32_t descriptor_count, std::uint32_t table_blocks)
    : descriptor_count_(descriptor_count),
      increment_(device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV)),
      root_signature_(create_root_signature(device, false)),
      // The table blocks come after the pairs.
      versions_((descriptor_count - table_blocks * kDispatchTableBlockDescriptors) / 2, 0) {
  // The extra 2 leaves room for at least one pair beside the table blocks.
  TAVIK_ASSERT(descriptor_count >= table_blocks * kDispatchTableBlockDescriptors + 2 &&
               descriptor_count / 2 <= api::RenderResourceHandle::kIndexLimit);
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  desc.NumDescriptors = descriptor_count_;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  check(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap_.put()), "Descriptor heap creation: {}");
  cpu_start_ = platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(heap_.get());
  gpu_start_ = platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetGPUDescriptorHandleForHeapStart>(heap_.get());
  // The second heap has the same size and is not shader visible. D3D12 requires descriptor copies
  // to read from such a heap, so views that are to be copied into tables need a place here, at the
  // same index.
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  check(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, cpu_only_heap_.put()),
        "Descriptor heap creation: {}");
  cpu_only_start_ =
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(cpu_only_heap_.get());
  D3D12_INDIRECT_ARGUMENT_DESC argument{};
  argument.Type = D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH;
  D3D12_COMMAND_SIGNATURE_DESC signature{};
  signature.ByteStride = sizeof(D3D12_DISPATCH_ARGUMENTS);
  signature.NumArgumentDescs = 1;
  signature.pArgumentDescs = &argument;
  // No root signature is passed because the record holds nothing but the dispatch arguments; one
  // is needed when a signature changes root arguments.
  check(device->CreateCommandSignature(&signature, nullptr, IID_ID3D12CommandSignature, dispatch_signature_.put()),
        "CreateCommandSignature: {}");
  // An indexed draw's record is the draw id, then the draw's arguments. vkd3d
  // ignores root-constant arguments of a signature (and reads the record from
  // its start), so the signature holds the draw alone and replays start it 4
  // bytes into the buffer; the draw id does not reach the shaders.
  D3D12_INDIRECT_ARGUMENT_DESC draw_argument{};
  draw_argument.Type = D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED;
  static_assert(sizeof(api::IndirectDrawIndexedArgsExt) ==
                kDrawIndexedArgumentsOffset + sizeof(D3D12_DRAW_INDEXED_ARGUMENTS));
  // The stride spans the whole record, draw id included, although the argument covers just the
  // draw. Started 4 bytes in, a 24-byte step lands on the arguments of the following record at
  // byte 28.
  signature.ByteStride = sizeof(api::IndirectDrawIndexedArgsExt);
  signature.NumArgumentDescs = 1;
  signature.pArgumentDescs = &draw_argument;
  check(device->CreateCommandSignature(&signature, nullptr, IID_ID3D12CommandSignature, draw_indexed_signature_.put()),
        "CreateCommandSignature: {}");
  D3D12_DESCRIPTOR_HEAP_DESC rtv_desc{};
  rtv_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
  rtv_desc.NumDescriptors = kRenderTargetViews;
  check(device->CreateDescriptorHeap(&rtv_desc, IID_ID3D12DescriptorHeap, rtv_heap_.put()),
        "Descriptor heap creation: {}");
  const auto rtv_start =
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(rtv_heap_.get());
  const std::uint32_t rtv_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  // Filled from the highest slot down, since allocation pops from the back: slot 0 is handed out
  // first. The depth-stencil list below works the same way.
  for (std::uint32_t slot = kRenderTargetViews; slot > 0; --slot) {
    free_rtvs_.push_back({rtv_start.ptr + static_cast<SIZE_T>(slot - 1) * rtv_increment});
  }
  D3D12_DESCRIPTOR_HEAP_DESC dsv_desc{};
  dsv_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_DSV;
  dsv_desc.NumDescriptors = kDepthStencilViews;
  check(device->CreateDescriptorHeap(&dsv_desc, IID_ID3D12DescriptorHeap, dsv_heap_.put()),
        "Descriptor heap creation: {}");
  const auto dsv_start =
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(dsv_heap_.get());
  const std::uint32_t dsv_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
  for (std::uint32_t slot = kDepthStencilViews; slot > 0; --slot) {
    free_dsvs_.push_back({dsv_start.ptr + static_cast<SIZE_T>(slot - 1) * dsv_increment});
  }
  D3D12_DESCRIPTOR_HEAP_DESC sampler_desc{};
  sampler_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
  sampler_desc.NumDescriptors = kSamplerCount;
  // Shader visible because the sampler table of the root signature points straight into this heap.
  sampler_desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  check(device->CreateDescriptorHeap(&sampler_desc, IID_ID3D12DescriptorHeap, sampler_heap_.put()),
        "Sampler heap creation: {}");
  write_samplers(
      device,
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(sampler_heap_.get()),
      device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER));
  sampler_gpu_start_ =
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetGPUDescriptorHandleForHeapStart>(sampler_heap_.get());
  // Reuses the description whose flags were cleared above, so the null views also sit in a heap
  // that descriptor copies can read from: SRV first, UAV right after it.
  desc.NumDescriptors = 2;
  check(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, null_heap_.put()),
        "Descriptor heap creation: {}");
  null_srv_ =
      platform_d3d12::aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(null_heap_.get());
  null_uav_ = {null_srv_.ptr + increment_};
  write_null_views(device, null_srv_, null_uav_);
  for (std::uint32_t block = table_blocks; block > 0; --block) {
    free_table_blocks_.push_back(descriptor_count - block * kDispatchTableBlockDescriptors);
  }
}

// Returns the heap index of the block's first descriptor, or nothing when all blocks are taken,
// which the caller must handle. The block's old descriptors are not cleared, so the caller has to
// write what its shaders may read.
std::optional<std::uint32_t> DescriptorPool::acquire_table_block() {
  const std::lock_guard lock(table_mutex_);
  if (free_table_blocks_.empty()) return std::nullopt;
  const std::uint32_t first = free_table_blocks_.back();
  free_table_blocks_.pop_back();
  return first;
}

std::optional<D3D12_CPU_DESCRIPTOR_HANDLE> DescriptorPool::allocate_rtv() {
  const std::lock_guard lock(table_mutex_);
  if (free_rtvs_.empty()) return std::nullopt;
  const auto slot = free_rtvs_.back();
  free_rtvs_.pop_back();
  return slot;
}

// The slot must come from `allocate_rtv` and be returned once; the list does not look for
// duplicates, and a slot listed twice would go to two owners. The old view stays in place until
// the next owner overwrites it.
void DescriptorPool::free_rtv(D3D12_CPU_DESCRIPTOR_HANDLE slot) {
  const std::lock_guard lock(table_mutex_);
  free_rtvs_.push_back(slot);
}

std::optional<D3D12_CPU_DESCRIPTOR_HANDLE> DescriptorPool::allocate_dsv() {
  const std::lock_guard lock(table_mutex_);
  if (free_dsvs_.empty()) return std::nullopt;
  const auto slot = free_dsvs_.back();
  free_dsvs_.pop_back();
  return slot;
}

void DescriptorPool::free_dsv(D3D12_CPU_DESCRIPTOR_HANDLE slot) {
  const std::lock_guard lock(table_mutex_);
  free_dsvs_.push_back(slot);
}

// Takes the index that `acquire_table_block` returned, not one further inside the block. Call it
// when the GPU has finished with the tables, as the next owner may overwrite them at once.
void DescriptorPool::release_table_block(std::uint32_t first_index) {
  const std::lock_guard lock(table_mutex_);
  free_table_blocks_.push_back(first_index);
}

// Returned pairs are reused before untouched ones, oldest first, which spaces out the reuse of any
// one index. `next_unused_pair_` is the high-water mark: numbers at or above it have never been
// handed out. Pair 3 becomes heap index 6, covering descriptors 6 and 7.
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
  // Freeing raises the version, so a second free with the same pair no longer matches and stops
  // here.
  TAVIK_ASSERT(number < next_unused_pair_ && versions_[number] == pair.version, "freeing a descriptor pair twice");
  // Versions run from 0 to 63 and then wrap to 0. If pair 3 was handed out with version 0, its
  // next owner gets index 6 with version 1, and handles from the first owner stop matching.
  versions_[number] = static_cast<std::uint8_t>((versions_[number] + 1) % 64);
  free_pairs_.push_back(number);
}

// Accepts arbitrary values, such as words read from a descriptor set. Odd indices, numbers never
// handed out and outdated versions are refused before the vector is read out of range.
bool DescriptorPool::is_live(std::uint32_t index, std::uint8_t version) const {
  const std::lock_guard lock(mutex_);
  if (index % 2 != 0 || index / 2 >= next_unused_pair_ || versions_[index / 2] != version) return false;
  // The version alone is not enough: a freed pair already carries the version of its next owner,
  // so a word that happens to hold it would match early. The search takes time in proportion to
  // the free list and runs under the lock.
  return std::find(free_pairs_.begin(), free_pairs_.end(), index / 2) == free_pairs_.end();
}

std::uint32_t DescriptorPool::live_pairs() const {
  const std::lock_guard lock(mutex_);
  // Each number below the high-water mark is either in use or in the free list: 10 handed out so
  // far with 3 returned leaves 7 live.
  return next_unused_pair_ - static_cast<std::uint32_t>(free_pairs_.size());
}

D3D12_CPU_DESCRIPTOR_HANDLE DescriptorPool::cpu_handle(std::uint32_t index) const {
  TAVIK_ASSERT(index < descriptor_count_);
  return {cpu_start_.ptr + static_cast<SIZE_T>(index) * increment_};
}

// Addresses the shader-visible heap, the one whose descriptors the GPU can reach; `cpu_handle`
// gives the CPU address of the same descriptor.
D3D12_GPU_DESCRIPTOR_HANDLE DescriptorPool::gpu_handle(std::uint32_t index) const {
  TAVIK_ASSERT(index < descriptor_count_);
  return {gpu_start_.ptr + static_cast<UINT64>(index) * increment_};
}

// Takes the same index as `cpu_handle` but addresses the heap that is not shader visible; a view
// written to one does not appear in the other.
D3D12_CPU_DESCRIPTOR_HANDLE DescriptorPool::cpu_only_handle(std::uint32_t index) const {
  TAVIK_ASSERT(index < descriptor_count_);
  return {cpu_only_start_.ptr + static_cast<SIZE_T>(index) * increment_};
}

// Packs the version beside the index, so that both can later be given to `is_live`.
api::RenderResourceHandle render_handle(DescriptorPair pair, api::RenderResourceTag tag, api::AccessType access) {
  return api::RenderResourceHandle::make(pair.version, tag, pair.index, access);
}

}  // namespace tavik_render_backend_dx12
