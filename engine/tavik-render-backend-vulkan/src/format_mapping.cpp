#include "format_mapping.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <array>
#include <utility>

namespace tavik_render_backend_vulkan {

namespace {

using Kind = api::TextureFormat::Kind;
using api::CompressedFormat;
using api::TextureUsage;

// Indexed by the format's kind; the kinds after these are resolved by sub-format or one by one.
constexpr std::array<VkFormat, 25> kPlainFormats{
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_UINT,
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_B4G4R4A4_UNORM_PACK16,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_A2B10G10R10_UNORM_PACK32,
    VK_FORMAT_R16G16_SNORM,
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16_UINT,
    VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32_SINT,
    VK_FORMAT_R32G32_UINT,
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D32_SFLOAT_S8_UINT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,
    VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
};
static_assert(kPlainFormats.size() == static_cast<std::size_t>(Kind::MustQuerySupport));

constexpr std::array<VkFormat, 3> kMustQueryFormats{VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
                                                    VK_FORMAT_R32G32B32A32_SFLOAT};

constexpr std::array<VkFormat, 12> kCompressedFormats{
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,      VK_FORMAT_BC1_RGBA_UNORM_BLOCK,      VK_FORMAT_BC4_UNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK,          VK_FORMAT_BC7_UNORM_BLOCK,           VK_FORMAT_BC7_SRGB_BLOCK,
    VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK,  VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK,    VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK,
    VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK, VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK,
};

}  // namespace

VkFormat to_vk_format(api::TextureFormat format) {
  switch (format.kind()) {
    case Kind::MustQuerySupport: return kMustQueryFormats.at(std::to_underlying(*format.must_query_support_format()));
    case Kind::Compressed: return kCompressedFormats.at(std::to_underlying(*format.compressed_format()));
    case Kind::E5b9g9r9Ufloat: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case Kind::SuperCompressed:
      TAVIK_ERROR(kTextureLogTarget, "SuperCompressed format {} not supported in VK, returning format undefined",
                  *format.super_compressed_format() == api::SuperCompressedFormat::Uastc4x4 ? "Uastc4x4" : "Etc1S");
      return VK_FORMAT_UNDEFINED;
    default: return kPlainFormats.at(std::to_underlying(format.kind()));
  }
}

bool supports_storage(api::TextureFormat format) {
  switch (format.kind()) {
    case Kind::B4g4r4a4Unorm:
    case Kind::R8g8b8a8UnormSrgb:
    case Kind::D32Float:
    case Kind::D32FloatS8x24Uint:
    case Kind::Nv12:
    case Kind::SuperCompressed:
    case Kind::Compressed:
    case Kind::E5b9g9r9Ufloat: return false;
    default: return true;
  }
}

bool uses_linear_tiling(api::TextureFormat format) { return format.is_unswizzled(); }

VkImageUsageFlags vk_image_usage(TextureUsage usage) {
  VkImageUsageFlags flags = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (contains_any(usage, TextureUsage::STORAGE)) flags |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (contains_any(usage, TextureUsage::SAMPLED)) flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (contains_any(usage, TextureUsage::DEPTH | TextureUsage::STENCIL)) {
    flags |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  }
  if (contains_any(usage, TextureUsage::RENDER_TARGET)) flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (contains_any(usage, TextureUsage::VIDEO_DECODE_OUTPUT)) flags |= VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR;
  if (contains_any(usage, TextureUsage::VIDEO_DECODE_REFERENCE)) flags |= VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR;
  return flags;
}

VkImageUsageFlags view_usage(TextureUsage usage, api::TextureFormat format, bool main_nv12_view) {
  if (!supports_storage(format)) usage = usage & ~TextureUsage::STORAGE;
  if (main_nv12_view && format == api::TextureFormat::Nv12) usage = usage & ~TextureUsage::SAMPLED;
  return vk_image_usage(usage);
}

VkImageAspectFlags aspect_mask(TextureUsage usage) {
  VkImageAspectFlags aspect = 0;
  if (contains_any(usage, TextureUsage::DEPTH)) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (contains_any(usage, TextureUsage::STENCIL)) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  return aspect == 0 ? static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT) : aspect;
}

std::optional<VkImageLayout> default_layout(TextureUsage usage) {
  if (contains_any(usage, TextureUsage::STORAGE)) return VK_IMAGE_LAYOUT_GENERAL;
  if (contains_any(usage, TextureUsage::SAMPLED)) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // A depth-only or stencil-only target rests read-only like a combined one;
  // the layout covers whichever aspects the image has.
  if (contains_any(usage, TextureUsage::DEPTH | TextureUsage::STENCIL)) {
    return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  }
  if (contains_any(usage, TextureUsage::RENDER_TARGET)) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  return std::nullopt;
}

VkImageType vk_image_type(api::TextureType type) {
  switch (type) {
    case api::TextureType::Type1d: return VK_IMAGE_TYPE_1D;
    case api::TextureType::Type3d: return VK_IMAGE_TYPE_3D;
    case api::TextureType::Type2d:
    case api::TextureType::TypeCube: return VK_IMAGE_TYPE_2D;
  }
  return VK_IMAGE_TYPE_2D;
}

VkImageViewType vk_image_view_type(api::TextureType type) {
  // The back-end tags are Vulkan's view types 1D, 2D, 3D, CUBE in order.
  return static_cast<VkImageViewType>(std::to_underlying(type));
}

VkSampleCountFlagBits vk_sample_count(api::Msaa msaa) {
  switch (msaa) {
    case api::Msaa::None: return VK_SAMPLE_COUNT_1_BIT;
    case api::Msaa::SampleCount2: return VK_SAMPLE_COUNT_2_BIT;
    case api::Msaa::SampleCount4: return VK_SAMPLE_COUNT_4_BIT;
    case api::Msaa::SampleCount8: return VK_SAMPLE_COUNT_8_BIT;
  }
  return VK_SAMPLE_COUNT_1_BIT;
}

}  // namespace tavik_render_backend_vulkan
