#pragma once
// `Texture`: a committed ID3D12Resource resting in the COMMON state between
// uses, with its main view (every mip) and, for storage textures, a UAV of mip
// 0 in one bindless pair. `to_dxgi_format` maps the engine's formats; ETC2
// and supercompressed formats have no Direct3D 12 form. The linear upload
// layout of `TextureCreateDesc::size_in_bytes` is described per subresource by
// `linear_footprints`, which copies in both directions use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "allocator.hpp"
#include "descriptor_pool.hpp"
#include "native.hpp"

namespace tavik_render_backend_dx12 {

// DXGI_FORMAT_UNKNOWN for formats Direct3D 12 does not have.
DXGI_FORMAT to_dxgi_format(api::TextureFormat format);

// One placed footprint per subresource (mip-major, each layer in turn) in the
// linear layout of `size_in_bytes`, starting at `base_offset`.
std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> linear_footprints(const api::TextureCreateDesc& desc,
                                                                  std::uint64_t base_offset = 0);

// The typeless format of `format`'s family (DXGI_FORMAT_UNKNOWN outside one).
DXGI_FORMAT typeless_family(DXGI_FORMAT format);
// Whether unordered-access views of the format may be written.
bool storage_capable(api::TextureFormat format);

class Texture;
// The Direct3D 12 subresource (mip + layer × mips) of the `linear_index`-th
// footprint of `linear_footprints` (mip-major).
std::uint32_t subresource_index(std::uint32_t linear_index, const Texture& texture);

class Texture final : public api::Texture {
 public:
  // Null (after the one-time log) when the format has no Direct3D 12 form.
  // The memory comes from `allocator`, or is committed without one.
  static std::shared_ptr<Texture> create(ID3D12Device* device, std::shared_ptr<DescriptorPool> descriptor_pool,
                                         std::string name, const api::TextureCreateDesc& desc,
                                         GpuAllocator* allocator = nullptr);
  Texture(ID3D12Device* device, std::shared_ptr<DescriptorPool> descriptor_pool, std::string name,
          api::TextureCreateDesc desc, DXGI_FORMAT format, GpuAllocator* allocator = nullptr);
  // A resource made elsewhere (a swapchain image), without bindless views.
  Texture(ComPtr<ID3D12Resource> resource, std::string name, api::TextureCreateDesc desc);
  ~Texture() override;

  std::string debug_text() const override;
  api::RenderResourceHandle render_handle() const override { return handle_; }
  std::string_view name() const override { return name_; }
  void set_debug_name(std::string_view name) override;
  const api::TextureCreateDesc& desc() const override { return desc_; }
  api::RenderResourceHandle mip_render_handle(std::uint32_t mip_level) const override;
  api::RenderResourceHandle castable_format_render_handle(api::TextureFormat format) const override;
  api::RenderResourceHandle view_render_handle(std::uint32_t view_index) const override;
  std::optional<std::uint64_t> shared_handle() const override { return std::nullopt; }
  const std::string& name_record() const override { return name_; }

  ID3D12Resource* native() const { return resource_.get(); }
  const std::optional<DescriptorPair>& views() const { return views_; }
  const GpuAllocation& allocation() const { return allocation_; }
  // The render-target view of mip 0, for textures made to be rendered to.
  const std::optional<D3D12_CPU_DESCRIPTOR_HANDLE>& rtv() const { return rtv_; }
  // The depth-stencil view of mip 0 for 2-D depth textures made with `DEPTH`
  // or `STENCIL` usage, and for a stencil format with `STENCIL` usage one
  // whose stencil is read-only.
  const std::optional<D3D12_CPU_DESCRIPTOR_HANDLE>& dsv() const { return dsv_; }
  const std::optional<D3D12_CPU_DESCRIPTOR_HANDLE>& dsv_read_only_stencil() const { return dsv_read_only_stencil_; }
  std::uint32_t subresource_count() const { return desc_.mip_levels * desc_.array_layers(); }

 private:
  std::string name_;
  api::TextureCreateDesc desc_;
  GpuAllocation allocation_;  // outlives the resource placed in it
  ComPtr<ID3D12Resource> resource_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  // One pair of views over `mip_count` mips from `first_mip`; the UAV is a
  // null view unless `storage`.
  void create_depth_stencil_views(ID3D12Device* device, DXGI_FORMAT format);
  DescriptorPair create_views(ID3D12Device* device, DXGI_FORMAT format, std::uint32_t first_mip,
                              std::uint32_t mip_count, bool storage);

  std::optional<DescriptorPair> views_;
  std::optional<D3D12_CPU_DESCRIPTOR_HANDLE> rtv_;
  std::optional<D3D12_CPU_DESCRIPTOR_HANDLE> dsv_;
  std::optional<D3D12_CPU_DESCRIPTOR_HANDLE> dsv_read_only_stencil_;
  std::vector<DescriptorPair> mip_views_;       // one per mip
  std::vector<DescriptorPair> castable_views_;  // mip 0, one per castable format; empty outside the family
  api::RenderResourceHandle handle_;
};

}  // namespace tavik_render_backend_dx12
