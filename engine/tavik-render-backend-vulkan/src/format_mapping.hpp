#pragma once
// The translation of the back-end texture vocabulary (formats, usages, types,
// sample counts) into Vulkan values. Textures, pipelines and render passes all
// go through these functions, so an image, its views and the attachments that
// render into it agree. Pure and stateless; safe from any thread.

#include <tavik_render_backend_api/resource_desc.hpp>

#include <optional>
#include <string_view>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kTextureLogTarget = "tavik_render_backend_vulkan::texture";

// Total over all formats; a super-compressed format logs an error and gives
// VK_FORMAT_UNDEFINED (it has no Vulkan equivalent).
VkFormat to_vk_format(api::TextureFormat format);
// Whether views of this format may be storage images.
bool supports_storage(api::TextureFormat format);
// Only the unswizzled RGBA8 format is laid out linearly.
bool uses_linear_tiling(api::TextureFormat format);
// Transfer source and destination always, plus one bit per usage flag.
VkImageUsageFlags vk_image_usage(api::TextureUsage usage);
// The usage a view of `format` may carry: without storage for a format that
// cannot be stored to; `main_nv12_view` also drops sampling (the planes are sampled).
VkImageUsageFlags view_usage(api::TextureUsage usage, api::TextureFormat format, bool main_nv12_view = false);
VkImageAspectFlags aspect_mask(api::TextureUsage usage);
// The layout a texture rests in between uses; nothing for a usage this back
// end cannot place (only video bits, or none), which texture creation refuses.
std::optional<VkImageLayout> default_layout(api::TextureUsage usage);
VkImageType vk_image_type(api::TextureType type);
VkImageViewType vk_image_view_type(api::TextureType type);
VkSampleCountFlagBits vk_sample_count(api::Msaa msaa);

}  // namespace tavik_render_backend_vulkan
