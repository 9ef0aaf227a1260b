/*
 * Creates Vulkan images together with their memory, views and bindless handles, and tears them
 * down again. An engine texture goes through validation, `create_image`, then the views, each
 * registered through `bind` with the usage and layout it will be read in. A swapchain texture
 * skips the image and memory steps and gets a single view. A null `allocation_` is what marks the
 * swapchain case for the destructor. The lists of views and handles are filled in matching order,
 * because the handle getters look them up by position.
 */
#include "texture.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "buffer.hpp"
#include "video.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

namespace {

using api::TextureUsage;

VkImageView make_view(const DeviceFunctions& vk, VkImage image, VkImageViewType view_type, VkFormat format,
                      VkImageSubresourceRange range, VkImageUsageFlags usage) {
  // Without this struct a view inherits the whole usage of its image. That fails when the image
  // has storage usage but the view's format cannot be stored to, so each view states its own
  // usage.
  const VkImageViewUsageCreateInfo usage_info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO, .pNext = nullptr, .usage = usage};
  const VkImageViewCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
      .pNext = &usage_info,
      .flags = 0,
      .image = image,
      .viewType = view_type,
      .format = format,
      // Explicit channels, not the identity value: views must agree with
      // pipelines that compare mappings.
      .components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A},
      .subresourceRange = range,
  };
  VkImageView view = VK_NULL_HANDLE;
  if (const VkResult result = vk.vkCreateImageView(vk.device, &info, nullptr, &view); result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateImageView", result);
  }
  return view;
}

api::RenderResourceHandle register_view(const ResourceContext& context, VkImageView view,
                                        std::optional<VkImageView> depth, std::optional<VkImageView> stencil,
                                        VkImageUsageFlags usage, VkImageLayout layout) {
  // Without a bindless registry the views still exist, but their handles are invalid; the
  // destructor then skips releasing them.
  if (context.bindless == nullptr) return api::RenderResourceHandle::invalid();
  return context.bindless->bind_texture(view, depth, stencil, usage, layout);
}

// The format the per-mip views are made in: they exist for storage writes, so
// a main format that cannot be stored to gives way to the first castable one
// that can.
api::TextureFormat mip_view_format(const api::TextureCreateDesc& desc) {
  if (supports_storage(desc.format)) return desc.format;
  const auto storable =
      std::ranges::find_if(desc.castable_formats, [](api::TextureFormat f) { return supports_storage(f); });
  // With no storable castable format the main format is returned after all. The order of
  // `castable_formats` matters: if the second and third entries are both storable, the second
  // wins.
  return storable == desc.castable_formats.end() ? desc.format : *storable;
}

}  // namespace

CastableViews create_castable_views(const ResourceContext& context, const api::TextureCreateDesc& desc, VkImage image,
                                    VkImageViewType view_type, VkImageAspectFlags aspect,
                                    std::span<const api::TextureFormat> castable_formats, VkImageLayout layout) {
  CastableViews result;
  for (api::TextureFormat format : castable_formats) {
    const VkImageUsageFlags usage = view_usage(desc.usage, format);
    // Covers all mips and layers, so a castable view spans the same part of the image as the main
    // view.
    const VkImageSubresourceRange range{aspect, 0, desc.mip_levels, 0, desc.array_layers()};
    const VkImageView view = make_view(*context.device, image, view_type, to_vk_format(format), range, usage);
    // One view and one handle are pushed per round, so entry i of both lists belongs to
    // `castable_formats[i]`. `castable_format_render_handle` relies on that.
    result.views.push_back(view);
    result.handles.push_back(register_view(context, view, std::nullopt, std::nullopt, usage, layout));
  }
  return result;
}

std::shared_ptr<Texture> Texture::create(const ResourceContext& context, std::string_view name,
                                         const api::TextureCreateDesc& desc) {
  // Plain `new`, because the constructor is private and `std::make_shared` could not call it.
  return std::shared_ptr<Texture>(new Texture(context, name, desc));
}

std::shared_ptr<Texture> Texture::from_swapchain(const ResourceContext& context, VkImage image, std::string_view name,
                                                 const api::TextureCreateDesc& desc) {
  return std::shared_ptr<Texture>(new Texture(context, image, name, desc));
}

// Leaves `allocation_` null, so the destructor destroys the view but not the image. The mip,
// castable and plane lists stay empty, so `mip_render_handle` and `view_render_handle` panic for
// such a texture.
Texture::Texture(const ResourceContext& context, VkImage swapchain_image, std::string_view name,
                 const api::TextureCreateDesc& desc)
    : context_(context), name_(name), desc_(desc), image_(swapchain_image) {
  const VkImageUsageFlags usage = vk_image_usage(desc.usage);
  image_usage_ = usage;
  main_view_usage_ = usage;
  view_ = create_view(to_vk_format(desc.format), {aspect_mask(desc.usage), 0, desc.mip_levels, 0, desc.array_layers()},
                      usage);
  // The handle is registered with a layout for rendering or shader access, not with
  // `steady_layout_`: PRESENT_SRC is for the presentation engine, and an image has to leave it
  // before a shader or attachment uses it.
  render_handle_ = bind(view_, std::nullopt, std::nullopt, usage,
                        default_layout(desc.usage).value_or(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
  subresource_range_ = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  steady_layout_ = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  set_debug_name(name_);
}

Texture::Texture(const ResourceContext& context, std::string_view name, const api::TextureCreateDesc& desc)
    : context_(context), name_(name), desc_(desc) {
  TAVIK_ASSERT(!name.empty(), "assertion failed: !name.is_empty()");
  api::require_valid_texture_desc(name, desc);
  // Looked up before anything is created, since the views below are registered with this layout. A
  // usage without one ends the program here, before an image exists.
  const std::optional<VkImageLayout> layout = default_layout(desc.usage);
  if (!layout) {
    TAVIK_ERROR(kTextureLogTarget, "TextureCreateDesc invalid for `{}`: usage {} has no resting layout", name,
                api::flags_text(desc.usage));
    TAVIK_PANIC("TextureCreateDesc invalid for `{}`: usage {} has no resting layout", name,
                api::flags_text(desc.usage));
  }
  TAVIK_TRACE(kTextureLogTarget, "Allocating texture {} {}\u00d7{}\u00d7{}", name, desc.width, desc.height, desc.depth);
  // Relaxed order is enough for a plain count that publishes no other data. `creations` may be
  // null, in which case nothing is counted.
  if (context_.creations) context_.creations->textures.fetch_add(1, std::memory_order_relaxed);
  const VkImageAspectFlags aspect = aspect_mask(desc.usage);
  const VkFormat vk_format = to_vk_format(desc.format);
  const VkImageViewType view_type = vk_image_view_type(desc.texture_type);
  const std::uint32_t layers = desc.array_layers();
  // Set before the first `bind`, which passes it on to the registry.
  steady_layout_ = *layout;
  main_view_usage_ = view_usage(desc.usage, desc.format, /*main_nv12_view=*/true);
  subresource_range_ = {aspect, 0, desc.mip_levels, 0, layers};

  // Has to come before the views: Vulkan wants a non-sparse image bound to memory before a view of
  // it is made.
  create_image(vk_format);

  view_ = create_view(vk_format, subresource_range_, main_view_usage_);
  // A shader descriptor may cover only one of the depth and stencil aspects, so each gets a view
  // of its own beside the combined `view_`. A depth-stencil texture ends up with three views, a
  // depth-only one with two, and a color texture with just the main one.
  if ((aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0) {
    depth_view_ = create_view(vk_format, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, desc.mip_levels, 0, layers}, main_view_usage_);
  }
  if ((aspect & VK_IMAGE_ASPECT_STENCIL_BIT) != 0) {
    stencil_view_ =
        create_view(vk_format, {VK_IMAGE_ASPECT_STENCIL_BIT, 0, desc.mip_levels, 0, layers}, main_view_usage_);
  }
  render_handle_ = bind(view_, depth_view_, stencil_view_, main_view_usage_, steady_layout_);

  // A storage write reaches just the base level of its view, so each mip needs its own. With
  // `mip_levels` 4 the loop makes views starting at mip 0, 1, 2 and 3, each one level deep and
  // covering all layers. Without STORAGE usage the lists stay empty.
  if (contains_any(desc.usage, TextureUsage::STORAGE)) {
    const api::TextureFormat mip_format = mip_view_format(desc);
    mip_view_usage_ = view_usage(desc.usage, mip_format, /*main_nv12_view=*/true);
    for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
      mip_views_.push_back(create_view(to_vk_format(mip_format), {aspect, mip, 1, 0, layers}, mip_view_usage_));
    }
    for (VkImageView view : mip_views_) {
      mip_handles_.push_back(bind(view, std::nullopt, std::nullopt, mip_view_usage_, steady_layout_));
    }
  }

  castable_ = create_castable_views(context_, desc_, image_, view_type, aspect, desc_.castable_formats, steady_layout_);

  // Plane 0 holds luma in one channel, plane 1 the interleaved chroma in two at half the width and
  // height: for 1920x1080 that is 1920x1080 and 960x540. The order here is the `plane` index of
  // `view_render_handle`. These views can only be sampled, so they are registered for the
  // shader-read layout whatever `steady_layout_` is.
  if (desc.format == api::TextureFormat::Nv12) {
    const std::array<std::pair<VkImageAspectFlags, VkFormat>, 2> planes{{
        {VK_IMAGE_ASPECT_PLANE_0_BIT, VK_FORMAT_R8_UNORM},
        {VK_IMAGE_ASPECT_PLANE_1_BIT, VK_FORMAT_R8G8_UNORM},
    }};
    for (const auto& [plane_aspect, plane_format] : planes) {
      const VkImageView view = create_view(plane_format, {plane_aspect, 0, 1, 0, 1}, VK_IMAGE_USAGE_SAMPLED_BIT);
      plane_views_.push_back(view);
      plane_handles_.push_back(
          bind(view, std::nullopt, std::nullopt, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    }
  }
  // Comes last because it names just the views that exist when it runs.
  set_debug_name(name_);
}

// Creates the image, asks for its memory requirements, allocates and binds. The create info is a
// chain of pointers to locals of this function, so they all have to live until `vkCreateImage`
// returns.
void Texture::create_image(VkFormat vk_format) {
  const DeviceFunctions& vk = *context_.device;
  // Vulkan refuses a cube view on an image made without this flag.
  if (desc_.texture_type == api::TextureType::TypeCube) create_flags_ |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Needed to view the image in a format other than its own, as the castable and NV12 plane views
  // do.
  if (!desc_.castable_formats.empty() || desc_.format == api::TextureFormat::Nv12) {
    create_flags_ |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    // Lets the image carry storage usage its own format does not support, as long as the views
    // that use it have a format that does. `mip_view_format` picks such a format for the per-mip
    // views.
    if (contains_any(desc_.usage, TextureUsage::STORAGE) && !supports_storage(desc_.format)) {
      create_flags_ |= VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    }
    const auto kind = desc_.format.kind();
    // Allows an uncompressed view in which one texel stands for one block. A 256x256 BC7 mip, with
    // 16-byte blocks of 4x4 texels, appears as 64x64 texels of a 128-bit format.
    if (kind == api::TextureFormat::Kind::SuperCompressed || kind == api::TextureFormat::Kind::Compressed) {
      create_flags_ |= VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;
    }
  }
  // A Vulkan depth-stencil format is view-compatible with itself alone, so no other format could
  // be cast to.
  if (desc_.format == api::TextureFormat::D32FloatS8x24Uint && !desc_.castable_formats.empty()) {
    TAVIK_PANIC("planar format {} of `{}` cannot have castable formats", desc_.format, name_);
  }
  // Decode outputs and references must name the profile they are decoded with.
  std::optional<VulkanVideoProfile> video_profile;
  // Built in place with `emplace`, since the profile struct points at a member of the same object.
  if (desc_.video_profile) video_profile.emplace(desc_.video_profile->codec_profile);

  // The driver is told the full set of view formats, so a view in a format missing here is not
  // allowed. The main format has to be listed too. An NV12 texture without castable formats gives
  // three entries: its own, R8 and R8G8.
  std::vector<VkFormat> view_formats{vk_format};
  for (api::TextureFormat format : desc_.castable_formats) view_formats.push_back(to_vk_format(format));
  if (desc_.format == api::TextureFormat::Nv12) {
    view_formats.push_back(VK_FORMAT_R8_UNORM);
    view_formats.push_back(VK_FORMAT_R8G8_UNORM);
  }
  const VkImageFormatListCreateInfo format_list{.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO,
                                                .pNext = nullptr,
                                                .viewFormatCount = static_cast<std::uint32_t>(view_formats.size()),
                                                .pViewFormats = view_formats.data()};
  // Linked in only when there is a video profile, so the null `pProfiles` of other textures is
  // never read. It then carries the format list behind it: the chain is profile list then format
  // list, or just one of them, or nothing.
  const VkVideoProfileListInfoKHR profile_list{.sType = VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR,
                                               .pNext = context_.image_format_list ? &format_list : nullptr,
                                               .profileCount = 1,
                                               .pProfiles = video_profile ? &video_profile->profile : nullptr};
  const bool linear = uses_linear_tiling(desc_.format);
  image_usage_ = vk_image_usage(desc_.usage);
  // The image starts in the UNDEFINED layout, which is what `layout_before_use` reports on its
  // first call.
  const VkImageCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
      .pNext = video_profile                ? static_cast<const void*>(&profile_list)
               : context_.image_format_list ? &format_list
                                            : nullptr,
      .flags = create_flags_,
      .imageType = vk_image_type(desc_.texture_type),
      .format = vk_format,
      .extent = {desc_.width, desc_.height, desc_.depth},
      .mipLevels = desc_.mip_levels,
      .arrayLayers = desc_.array_layers(),
      .samples = vk_sample_count(desc_.msaa),
      .tiling = linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL,
      .usage = image_usage_,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .queueFamilyIndexCount = 0,
      .pQueueFamilyIndices = nullptr,
      .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
  };
  if (const VkResult result = vk.vkCreateImage(vk.device, &info, nullptr, &image_); result != VK_SUCCESS) {
    vulkan_call_failed("vkCreateImage", result);
  }
  // Chained to the requirements query to learn whether the driver wants this image in an
  // allocation of its own. A mere preference is followed as well as a requirement.
  VkMemoryDedicatedRequirements dedicated{.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS,
                                          .pNext = nullptr,
                                          .prefersDedicatedAllocation = VK_FALSE,
                                          .requiresDedicatedAllocation = VK_FALSE};
  VkMemoryRequirements2 requirements{
      .sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, .pNext = &dedicated, .memoryRequirements = {}};
  const VkImageMemoryRequirementsInfo2 requirements_info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2, .pNext = nullptr, .image = image_};
  vk.vkGetImageMemoryRequirements2(vk.device, &requirements_info, &requirements);
  const bool dedicated_placement = dedicated.prefersDedicatedAllocation || dedicated.requiresDedicatedAllocation;
  // `linear` goes along because Vulkan demands extra spacing between linear and optimal resources
  // that share one memory block.
  auto allocation = context_.allocator->allocate(AllocationRequest{
      .name = name_,
      .requirements = {.size = requirements.memoryRequirements.size,
                       .alignment = requirements.memoryRequirements.alignment,
                       .memory_type_bits = requirements.memoryRequirements.memoryTypeBits},
      .location = desc_.location,
      .linear = linear,
      .placement = dedicated_placement ? AllocationPlacement::DedicatedImage : AllocationPlacement::Managed,
  });
  if (!allocation) {
    // Told first, since the panic on the next line ends the program.
    context_.device_removal_handler->on_device_removed();
    TAVIK_PANIC("Image allocation failed for {}: {}", name_, allocation.error().debug_text());
  }
  allocation_ = std::move(*allocation);
  // The allocation can be a part of a larger block, so its offset must be passed with the memory.
  if (const VkResult result = vk.vkBindImageMemory(vk.device, image_, allocation_->memory(), allocation_->offset());
      result != VK_SUCCESS) {
    TAVIK_PANIC("Unable to bind image memory: {}", result_name(result));
  }
}

// The view type comes from the description, so the main, depth, stencil, mip and plane views of
// one texture share it.
VkImageView Texture::create_view(VkFormat format, VkImageSubresourceRange range, VkImageUsageFlags usage) const {
  return make_view(*context_.device, image_, vk_image_view_type(desc_.texture_type), format, range, usage);
}

api::RenderResourceHandle Texture::bind(VkImageView view, std::optional<VkImageView> depth,
                                        std::optional<VkImageView> stencil, VkImageUsageFlags usage,
                                        VkImageLayout layout) const {
  return register_view(context_, view, depth, stencil, usage, layout);
}

// Creates the texture, lets `reader` fill a CPU-visible staging buffer, and hands both to the
// uploader. The copy runs on the uploader's queue, so it has to finish there before the contents
// can be relied on.
std::shared_ptr<Texture> Texture::create_from_reader(const ResourceContext& context, api::ResourceUploader& uploader,
                                                     std::string_view name, const api::TextureCreateDesc& desc,
                                                     std::uint64_t size_in_bytes, const api::ByteReader& reader) {
  auto texture = create(context, name, desc);
  auto staging = Buffer::create_from_reader(
      context, uploader, fmt::format("{} (Staging buffer)", name),
      {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage}, size_in_bytes, reader);
  uploader.upload_texture(staging, texture);
  return texture;
}

// Views go before the image and the image before its memory, as Vulkan requires. Submitted work
// that uses the texture must have completed before the last reference is dropped.
Texture::~Texture() {
  const DeviceFunctions& vk = *context_.device;
  const auto destroy = [&](VkImageView view) { vk.vkDestroyImageView(vk.device, view, nullptr); };
  destroy(view_);
  if (depth_view_) destroy(*depth_view_);
  if (stencil_view_) destroy(*stencil_view_);
  std::ranges::for_each(mip_views_, destroy);
  std::ranges::for_each(castable_.views, destroy);
  std::ranges::for_each(plane_views_, destroy);
  if (allocation_ != nullptr) {
    vk.vkDestroyImage(vk.device, image_, nullptr);
    context_.allocator->free(std::move(allocation_));
  }
  if (context_.bindless != nullptr) {
    const auto release = [&](api::RenderResourceHandle handle) {
      if (handle.is_valid()) context_.bindless->free_handle(handle);
    };
    release(render_handle_);
    std::ranges::for_each(mip_handles_, release);
    std::ranges::for_each(castable_.handles, release);
    std::ranges::for_each(plane_handles_, release);
  }
}

// `name_` keeps the creation name, so `name()` does not change; `debug_name()` returns the new
// one.
void Texture::set_debug_name(std::string_view name) {
  debug_name_.set(name);
  const auto name_view = [&](VkImageView view) {
    set_object_name(context_, VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<std::uint64_t>(view), name);
  };
  set_object_name(context_, VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(image_), name);
  name_view(view_);
  if (depth_view_) name_view(*depth_view_);
  if (stencil_view_) name_view(*stencil_view_);
  std::ranges::for_each(mip_views_, name_view);
  std::ranges::for_each(castable_.views, name_view);
  std::ranges::for_each(plane_views_, name_view);
}

std::string Texture::debug_text() const { return fmt::format("Texture `{}` {}", name_, desc_.debug_text()); }

// Works for storage textures alone. Without STORAGE usage the list is empty, and even level 0
// panics.
api::RenderResourceHandle Texture::mip_render_handle(std::uint32_t mip_level) const {
  if (mip_level >= mip_handles_.size()) tavik_foundation::panic_index_out_of_bounds(mip_level, mip_handles_.size());
  return mip_handles_[mip_level];
}

api::RenderResourceHandle Texture::castable_format_render_handle(api::TextureFormat format) const {
  return castable_.handles[api::castable_format_index(desc_, format)];
}

api::RenderResourceHandle Texture::view_render_handle(std::uint32_t plane) const {
  if (plane >= plane_handles_.size()) tavik_foundation::panic_index_out_of_bounds(plane, plane_handles_.size());
  return plane_handles_[plane];
}

// UNDEFINED as the old layout lets the driver discard the contents, which is right just once, when
// the image holds nothing yet. Each call must lead to a recorded transition: the first one uses up
// the flag, and later callers assume the image already rests in `steady_layout_`.
VkImageLayout Texture::layout_before_use() {
  if (first_use_) {
    first_use_ = false;
    return VK_IMAGE_LAYOUT_UNDEFINED;
  }
  return steady_layout_;
}

}  // namespace tavik_render_backend_vulkan
