/*
 * Turns texture descriptions into Direct3D 12 resources and the descriptors through which shaders
 * and render passes reach them. Creation validates the description and maps its format, then the
 * constructor makes the resource and takes views from the shared descriptor pool: shader views for
 * colour formats, depth-stencil views for depth formats. The destructor returns those descriptors
 * to the pool. A second constructor wraps an existing resource, such as a swapchain image, and
 * makes no views, so its handle lookups come back empty. The free functions map formats and
 * convert between the linear layout's mip-first order and Direct3D 12's subresource order.
 */
#include "texture.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>

#include "buffer.hpp"

namespace tavik_render_backend_dx12 {
namespace {

using Kind = api::TextureFormat::Kind;

// Indexed by the format's kind, up to the kinds with a sub-format.
constexpr std::array<DXGI_FORMAT, api::TextureFormat::kPlainKindCount> kPlainFormats{
    DXGI_FORMAT_R8_UNORM,
    DXGI_FORMAT_R8_UINT,
    DXGI_FORMAT_R8G8_UNORM,
    DXGI_FORMAT_B4G4R4A4_UNORM,
    DXGI_FORMAT_R8G8B8A8_UNORM,
    DXGI_FORMAT_B8G8R8A8_UNORM,
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
    DXGI_FORMAT_R8G8B8A8_UNORM,
    DXGI_FORMAT_R10G10B10A2_UNORM,
    DXGI_FORMAT_R16G16_SNORM,
    DXGI_FORMAT_R16_FLOAT,
    DXGI_FORMAT_R16_UNORM,
    DXGI_FORMAT_R16_UINT,
    DXGI_FORMAT_R16G16_UINT,
    DXGI_FORMAT_R32_UINT,
    DXGI_FORMAT_R32_SINT,
    DXGI_FORMAT_R32G32_UINT,
    DXGI_FORMAT_D32_FLOAT,
    DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
    DXGI_FORMAT_R16G16B16A16_FLOAT,
    DXGI_FORMAT_R16G16B16A16_UINT,
    DXGI_FORMAT_R32G32B32A32_UINT,
    DXGI_FORMAT_R16G16_FLOAT,
    DXGI_FORMAT_R11G11B10_FLOAT,
    DXGI_FORMAT_NV12,
};

// Indexed by the underlying value of the must-query format, so the order has to follow that
// enumeration.
constexpr std::array<DXGI_FORMAT, 3> kMustQueryFormats{DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                                       DXGI_FORMAT_R32G32B32A32_FLOAT};

// The block-compressed formats in `CompressedFormat` order; ETC2 has no DXGI form.
constexpr std::array<DXGI_FORMAT, 6> kBcFormats{DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM,
                                                DXGI_FORMAT_BC4_UNORM,      DXGI_FORMAT_BC5_UNORM,
                                                DXGI_FORMAT_BC7_UNORM,      DXGI_FORMAT_BC7_UNORM_SRGB};

bool is_depth(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D32_FLOAT || format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
}

// Integer division makes this work for any non-zero alignment, not just powers of two. With an
// alignment of 512, 1000 gives 1511 / 512 = 2 and so 1024, while 1024 stays 1024.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// A cube is stored as a 2D resource with array layers; it becomes a cube only in its shader view.
D3D12_RESOURCE_DIMENSION dimension(api::TextureType type) {
  switch (type) {
    case api::TextureType::Type1d: return D3D12_RESOURCE_DIMENSION_TEXTURE1D;
    case api::TextureType::Type3d: return D3D12_RESOURCE_DIMENSION_TEXTURE3D;
    case api::TextureType::Type2d:
    case api::TextureType::TypeCube: return D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  }
  return D3D12_RESOURCE_DIMENSION_TEXTURE2D;
}

std::uint32_t sample_count(api::Msaa msaa) {
  switch (msaa) {
    case api::Msaa::None: return 1;
    case api::Msaa::SampleCount2: return 2;
    case api::Msaa::SampleCount4: return 4;
    case api::Msaa::SampleCount8: return 8;
  }
  return 1;
}

}  // namespace

// Gives DXGI_FORMAT_UNKNOWN for a format without a DXGI form, which Texture::create turns into a
// null result. A new plain kind needs its entry at the matching place in kPlainFormats, since the
// default case uses the kind itself as the index.
DXGI_FORMAT to_dxgi_format(api::TextureFormat format) {
  switch (format.kind()) {
    case Kind::MustQuerySupport: return kMustQueryFormats.at(std::to_underlying(*format.must_query_support_format()));
    case Kind::Compressed: {
      const auto index = static_cast<std::size_t>(std::to_underlying(*format.compressed_format()));
      // Compressed formats numbered past the six block-compressed entries have no DXGI form.
      return index < kBcFormats.size() ? kBcFormats[index] : DXGI_FORMAT_UNKNOWN;
    }
    case Kind::SuperCompressed: return DXGI_FORMAT_UNKNOWN;
    case Kind::E5b9g9r9Ufloat: return DXGI_FORMAT_R9G9B9E5_SHAREDEXP;
    default: return kPlainFormats.at(static_cast<std::size_t>(format.kind()));
  }
}

// Lays the subresources out one mip after another, with all layers of a mip side by side. Direct3D
// 12 numbers them the other way round, so entry i of the result belongs to the resource's
// subresource_index(i).
std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> linear_footprints(const api::TextureCreateDesc& desc,
                                                                  std::uint64_t base_offset) {
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints;
  const DXGI_FORMAT format = to_dxgi_format(desc.format);
  std::uint64_t offset = 0;
  for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
    // Each level halves the size, rounding down and stopping at 1: a width of 10 gives 10, 5, 2, 1
    // and then 1 again.
    const std::uint32_t width = std::max(1u, desc.width >> mip);
    const std::uint32_t height = std::max(1u, desc.height >> mip);
    // Only a 3D texture loses depth from mip to mip; the layers of other types are separate
    // subresources of depth 1.
    const std::uint32_t depth = desc.texture_type == api::TextureType::Type3d ? std::max(1u, desc.depth >> mip) : 1u;
    for (std::uint32_t layer = 0; layer < desc.array_layers(); ++layer) {
      // Direct3D 12 wants each placed footprint to start on a 512-byte boundary, so a first
      // subresource of 700 bytes puts the next one at 1024.
      offset = align_up(offset, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
      // The description computes mip offsets by its own formula; the check catches the two
      // drifting apart, which would make copies address the wrong bytes.
      if (layer == 0) TAVIK_ASSERT_EQ(offset, desc.mip_level_offset_in_bytes(mip));
      D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
      // The base is added after the alignment, so it must itself be a multiple of 512 for the
      // final offset to be valid.
      footprint.Offset = base_offset + offset;
      footprint.Footprint.Format = format;
      footprint.Footprint.Width = width;
      footprint.Footprint.Height = height;
      footprint.Footprint.Depth = depth;
      footprint.Footprint.RowPitch = static_cast<UINT>(desc.format.aligned_row_pitch(width));
      footprints.push_back(footprint);
      offset += desc.format.footprint_size_in_bytes(width, height, depth);
    }
  }
  TAVIK_ASSERT(offset <= desc.size_in_bytes(), "the linear layout runs past size_in_bytes");
  return footprints;
}

// Finds the family by enumeration range: R8G8B8A8_UNORM_SRGB is 29 and lies within 27 to 32, so it
// maps to R8G8B8A8_TYPELESS. A format outside the ranges, such as R11G11B10_FLOAT, gives
// DXGI_FORMAT_UNKNOWN, which callers read as having no family to cast within.
DXGI_FORMAT typeless_family(DXGI_FORMAT format) {
  // Each family's formats follow its typeless member in the enumeration.
  struct Family {
    UINT typeless;
    UINT last;
  };
  static constexpr Family kFamilies[] = {
      {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_SINT},
      {DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_R32G32B32_SINT},
      {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_SINT},
      {DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_R32G32_SINT},
      {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UINT},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_SINT},
      {DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_SINT},
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_SINT},
      {DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_R8G8_SINT},
      {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_SINT},
      {DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8_SINT},
      {DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB},
      {DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC2_UNORM_SRGB},
      {DXGI_FORMAT_BC3_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB},
      {DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_BC4_SNORM},
      {DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_BC5_SNORM},
      {DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_BC6H_SF16},
      {DXGI_FORMAT_BC7_TYPELESS, DXGI_FORMAT_BC7_UNORM_SRGB},
  };
  // These two sit on either side of their typeless member in the enumeration, with unrelated
  // formats in between, so a range would not fit and they are matched by name.
  if (format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB) {
    return DXGI_FORMAT_B8G8R8A8_TYPELESS;
  }
  for (const Family& family : kFamilies) {
    if (format >= family.typeless && format <= family.last) return static_cast<DXGI_FORMAT>(family.typeless);
  }
  return DXGI_FORMAT_UNKNOWN;
}

// Tells whether a format gets a real unordered-access view. sRGB, depth and block-compressed
// formats cannot have one in Direct3D 12; for a format refused here, create_views writes a null
// view instead.
bool storage_capable(api::TextureFormat format) {
  using F = api::TextureFormat;
  return format != F::B4g4r4a4Unorm && format != F::R8g8b8a8UnormSrgb && format != F::D32Float &&
         format != F::D32FloatS8x24Uint && format != F::Nv12 && !format.compressed_format() &&
         !format.super_compressed_format();
}

// Converts an index in linear_footprints order, where layers run fastest, to Direct3D 12's order,
// where mips run fastest. With 6 layers and 4 mips, index 8 is mip 8 / 6 = 1 and layer 8 % 6 = 2,
// which gives 1 + 2 * 4 = 9.
std::uint32_t subresource_index(std::uint32_t linear_index, const Texture& texture) {
  const std::uint32_t layers = texture.desc().array_layers();
  return linear_index / layers + (linear_index % layers) * texture.desc().mip_levels;
}

// Settles the format before anything is allocated, so the constructor can count on a known one. A
// null result means an unsupported format, already logged.
std::shared_ptr<Texture> Texture::create(ID3D12Device* device, std::shared_ptr<DescriptorPool> descriptor_pool,
                                         std::string name, const api::TextureCreateDesc& desc,
                                         GpuAllocator* allocator) {
  api::require_valid_texture_desc(name, desc);
  const DXGI_FORMAT format = to_dxgi_format(desc.format);
  if (format == DXGI_FORMAT_UNKNOWN) {
    log_unsupported(fmt::format("texture format {}", desc.format.name()));
    return nullptr;
  }
  return std::make_shared<Texture>(device, std::move(descriptor_pool), std::move(name), desc, format, allocator);
}

// Makes the resource first, then its views, because each view describes the finished resource.
// Running out of descriptors panics instead of leaving a texture with some views absent.
Texture::Texture(ID3D12Device* device, std::shared_ptr<DescriptorPool> descriptor_pool, std::string name,
                 api::TextureCreateDesc desc, DXGI_FORMAT format, GpuAllocator* allocator)
    : name_(std::move(name)), desc_(std::move(desc)), descriptor_pool_(std::move(descriptor_pool)) {
  D3D12_HEAP_PROPERTIES properties{};
  properties.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC resource{};
  resource.Dimension = dimension(desc_.texture_type);
  resource.Width = desc_.width;
  resource.Height = desc_.height;
  // Direct3D 12 shares one field between the depth of a 3D texture and the layer count of the
  // other types.
  resource.DepthOrArraySize =
      static_cast<UINT16>(desc_.texture_type == api::TextureType::Type3d ? desc_.depth : desc_.array_layers());
  resource.MipLevels = static_cast<UINT16>(desc_.mip_levels);
  // Views in other formats of the family need a typeless resource.
  std::vector<DXGI_FORMAT> castable;
  // Keeps the order of castable_formats, so the views made from this list later can be found by a
  // format's index in the description.
  for (const api::TextureFormat view_format : desc_.castable_formats) castable.push_back(to_dxgi_format(view_format));
  const DXGI_FORMAT family = typeless_family(format);
  // Casting is all or nothing: each listed format must share the texture's family. R8G8B8A8_UNORM
  // with its sRGB form becomes R8G8B8A8_TYPELESS; adding R32_UINT to that list drops casting
  // altogether, and the resource keeps its own format.
  const bool castable_ok =
      !castable.empty() && family != DXGI_FORMAT_UNKNOWN &&
      std::all_of(castable.begin(), castable.end(), [&](DXGI_FORMAT view) { return typeless_family(view) == family; });
  if (!castable.empty() && !castable_ok) log_unsupported("castable formats outside the texture's format family");
  resource.Format = castable_ok ? family : format;
  resource.SampleDesc.Count = sample_count(desc_.msaa);
  resource.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  if (api::contains_any(desc_.usage, api::TextureUsage::STORAGE))
    resource.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  if (api::contains_any(desc_.usage, api::TextureUsage::RENDER_TARGET))
    resource.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  if (api::contains_any(desc_.usage, api::TextureUsage::DEPTH | api::TextureUsage::STENCIL))
    resource.Flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  if (allocator != nullptr) {
    // Some hardware cannot mix render-target or depth textures with other textures in one heap, so
    // the allocator is told which kind this is.
    const bool attachment =
        (resource.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
    auto made = allocator->create_resource(
        properties.Type, attachment ? ResourceCategory::RenderTargetOrDepth : ResourceCategory::OtherTexture, resource,
        D3D12_RESOURCE_STATE_COMMON, nullptr, "Texture creation: {}");
    allocation_ = std::move(made.allocation);
    resource_ = std::move(made.resource);
  } else {
    // Without an allocator the texture gets an implicit heap of its own, and allocation_ stays
    // unset.
    check(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &resource, D3D12_RESOURCE_STATE_COMMON,
                                          nullptr, IID_ID3D12Resource, resource_.put()),
          "Texture creation: {}");
  }
  set_native_name(resource_.get(), name_);
  // Depth formats stop here, without shader-visible views: views_ and mip_views_ stay empty and
  // handle_ keeps its initial value. Depth-stencil views are made just for 2D textures whose usage
  // asks for them.
  if (is_depth(format)) {
    if (api::contains_any(desc_.usage, api::TextureUsage::DEPTH | api::TextureUsage::STENCIL) &&
        desc_.texture_type == api::TextureType::Type2d) {
      create_depth_stencil_views(device, format);
    }
    return;
  }

  // Both the usage and the format must allow storage; otherwise the views get a null
  // unordered-access half.
  const bool storage = api::contains_any(desc_.usage, api::TextureUsage::STORAGE) && storage_capable(desc_.format);
  // One pair spans all mips and one more is made for each mip, so a texture with 4 mips takes 5
  // pairs, not counting castable ones. mip_views_ is indexed by mip level.
  views_ = create_views(device, format, 0, desc_.mip_levels, storage);
  for (std::uint32_t mip = 0; mip < desc_.mip_levels; ++mip) {
    mip_views_.push_back(create_views(device, format, mip, 1, storage));
  }
  if (castable_ok) {
    for (std::size_t i = 0; i < castable.size(); ++i) {
      // Storage is decided per view format, so an sRGB cast of a UNORM storage texture gets a null
      // unordered-access view while the texture's own view stays real. Each castable view covers
      // mip 0 alone.
      const bool castable_storage =
          api::contains_any(desc_.usage, api::TextureUsage::STORAGE) && storage_capable(desc_.castable_formats[i]);
      castable_views_.push_back(create_views(device, castable[i], 0, 1, castable_storage));
    }
  }
  handle_ =
      tavik_render_backend_dx12::render_handle(*views_, api::RenderResourceTag::Texture, api::AccessType::ReadOnly);
  if (api::contains_any(desc_.usage, api::TextureUsage::RENDER_TARGET) &&
      desc_.texture_type == api::TextureType::Type2d) {
    rtv_ = descriptor_pool_->allocate_rtv();
    if (!rtv_) tavik_panic(fmt::format("render-target views exhausted creating texture `{}`", name_));
    // The view names the concrete format, because the resource may be typeless and a default view
    // would then have no usable format. The zeroed mip slice makes it target mip 0.
    D3D12_RENDER_TARGET_VIEW_DESC rtv{};
    rtv.Format = format;
    rtv.ViewDimension = desc_.msaa != api::Msaa::None ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D;
    device->CreateRenderTargetView(resource_.get(), &rtv, *rtv_);
  }
}

// Expects one of the two depth formats and makes up to two views of mip 0: a writable one, and one
// with read-only stencil for a pass that reads the stencil while it still writes depth.
void Texture::create_depth_stencil_views(ID3D12Device* device, DXGI_FORMAT format) {
  D3D12_DEPTH_STENCIL_VIEW_DESC dsv{};
  dsv.Format = format;
  dsv.ViewDimension = desc_.msaa != api::Msaa::None ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D;
  dsv_ = descriptor_pool_->allocate_dsv();
  if (!dsv_) tavik_panic(fmt::format("depth-stencil views exhausted creating texture `{}`", name_));
  device->CreateDepthStencilView(resource_.get(), &dsv, *dsv_);
  // Only a format with a stencil plane has one to read.
  if (!api::contains_any(desc_.usage, api::TextureUsage::STENCIL) || format != DXGI_FORMAT_D32_FLOAT_S8X24_UINT) return;
  dsv_read_only_stencil_ = descriptor_pool_->allocate_dsv();
  if (!dsv_read_only_stencil_) tavik_panic(fmt::format("depth-stencil views exhausted creating texture `{}`", name_));
  // The description is reused, so the second view differs from the first in this flag alone.
  dsv.Flags = D3D12_DSV_FLAG_READ_ONLY_STENCIL;
  device->CreateDepthStencilView(resource_.get(), &dsv, *dsv_read_only_stencil_);
}

// Fills one descriptor pair: the shader-resource view at the pair's index and the unordered-access
// view right after it. The shader view covers mip_count levels from first_mip, while an
// unordered-access view can address just one level and takes first_mip. The caller owns the pair,
// and the destructor must free it.
DescriptorPair Texture::create_views(ID3D12Device* device, DXGI_FORMAT format, std::uint32_t first_mip,
                                     std::uint32_t mip_count, bool storage) {
  const auto pair = descriptor_pool_->allocate_pair();
  if (!pair) tavik_panic(fmt::format("bindless heap exhausted creating texture `{}`", name_));
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Format = format;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = format;
  switch (desc_.texture_type) {
    case api::TextureType::Type1d:
      srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
      srv.Texture1D = {first_mip, mip_count, 0};
      uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
      uav.Texture1D.MipSlice = first_mip;
      break;
    case api::TextureType::Type2d:
      // A multisampled view has no mip range, so Direct3D 12 ignores the fields set next in that
      // case.
      srv.ViewDimension =
          desc_.msaa != api::Msaa::None ? D3D12_SRV_DIMENSION_TEXTURE2DMS : D3D12_SRV_DIMENSION_TEXTURE2D;
      srv.Texture2D = {first_mip, mip_count, 0, 0};
      uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
      uav.Texture2D.MipSlice = first_mip;
      break;
    case api::TextureType::Type3d:
      srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
      srv.Texture3D = {first_mip, mip_count, 0};
      uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
      // The last field is the number of depth slices at this mip: a depth of 16 at mip 2 gives 4,
      // and it does not fall below 1.
      uav.Texture3D = {first_mip, 0, std::max(desc_.depth >> first_mip, 1u)};
      break;
    case api::TextureType::TypeCube:
      srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
      srv.TextureCube = {first_mip, mip_count, 0};
      // Direct3D 12 has no unordered-access view of a cube, so shaders write the six faces as
      // slices of a 2D array.
      uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
      uav.Texture2DArray = {first_mip, 0, 6, 0};
      break;
  }
  // The same view is written through both of the pool's handles for this index, so that the two
  // copies agree; a view written to one of them must be written to the other as well.
  for (const auto slot : {descriptor_pool_->cpu_handle(pair->index), descriptor_pool_->cpu_only_handle(pair->index)}) {
    device->CreateShaderResourceView(resource_.get(), &srv, slot);
  }
  // The UAV slot always holds a view, a null one without storage, so a
  // descriptor copy never reads what an earlier owner of the slot left.
  for (const auto slot :
       {descriptor_pool_->cpu_handle(pair->index + 1), descriptor_pool_->cpu_only_handle(pair->index + 1)}) {
    // A null view still needs its description to tell format and dimension, which is why uav is
    // filled in above even without storage.
    device->CreateUnorderedAccessView(storage ? resource_.get() : nullptr, nullptr, &uav, slot);
  }
  return *pair;
}

// Takes over an existing resource and sets no descriptor pool, so no views can be made for it
// here.
Texture::Texture(ComPtr<ID3D12Resource> resource, std::string name, api::TextureCreateDesc desc)
    : name_(std::move(name)), desc_(std::move(desc)), resource_(std::move(resource)) {
  set_native_name(resource_.get(), name_);
}

// The pool is touched only for views that exist, which lets a wrapped texture, whose pool pointer
// is null, pass through. A new kind of view needs its own release here, or its slots stay taken.
Texture::~Texture() {
  if (views_) descriptor_pool_->free_pair(*views_);
  for (const DescriptorPair pair : mip_views_) descriptor_pool_->free_pair(pair);
  for (const DescriptorPair pair : castable_views_) descriptor_pool_->free_pair(pair);
  if (rtv_) descriptor_pool_->free_rtv(*rtv_);
  if (dsv_) descriptor_pool_->free_dsv(*dsv_);
  if (dsv_read_only_stencil_) descriptor_pool_->free_dsv(*dsv_read_only_stencil_);
}

std::string Texture::debug_text() const { return fmt::format("Texture `{}` {}", name_, desc_.debug_text()); }

// Changes the name on the native object only; debug_text goes on showing the name given at
// creation.
void Texture::set_debug_name(std::string_view name) { set_native_name(resource_.get(), name); }

api::RenderResourceHandle Texture::mip_render_handle(std::uint32_t mip_level) const {
  TAVIK_ASSERT(mip_level < desc_.mip_levels, "index out of bounds: mip {} of {}", mip_level, desc_.mip_levels);
  // Depth and wrapped textures have no mip views and get an empty handle, although the level
  // itself is in range.
  if (mip_views_.empty()) return {};
  return tavik_render_backend_dx12::render_handle(mip_views_[mip_level], api::RenderResourceTag::Texture,
                                                  api::AccessType::ReadOnly);
}

api::RenderResourceHandle Texture::castable_format_render_handle(api::TextureFormat format) const {
  const std::size_t index = api::castable_format_index(desc_, format);
  // When casting was dropped at creation the list of views is empty, so even a format named in the
  // description ends here with an empty handle.
  if (index >= castable_views_.size()) return {};
  return tavik_render_backend_dx12::render_handle(castable_views_[index], api::RenderResourceTag::Texture,
                                                  api::AccessType::ReadOnly);
}

api::RenderResourceHandle Texture::view_render_handle(std::uint32_t) const {
  log_unsupported("extra texture views");
  return {};
}

}  // namespace tavik_render_backend_dx12
