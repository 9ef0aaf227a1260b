#pragma once
// The Vulkan `Texture`: one `VkImage` with its memory, every view the engine
// needs on it (main, depth, stencil, one per mip of a storage texture, one per
// castable format, the two planes of NV12) and the bindless handles of those
// views. Created complete and immutable afterwards, except the first-use flag
// `layout_before_use` clears, which must not be raced for one texture (it is
// read while a command buffer records). Dropping the last reference destroys
// the views and image and gives the memory and handles back.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/resource_uploader.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_mapping.hpp"
#include "resource_context.hpp"

namespace tavik_render_backend_vulkan {

struct CastableViews {
  std::vector<VkImageView> views;
  std::vector<api::RenderResourceHandle> handles;  // invalid without a bindless registry
};

// One view per castable format, same order: all mips and layers of `image`,
// usage without storage for a format that cannot be stored to. Each is
// registered for bindless access with that usage and `layout`.
CastableViews create_castable_views(const ResourceContext& context, const api::TextureCreateDesc& desc, VkImage image,
                                    VkImageViewType view_type, VkImageAspectFlags aspect,
                                    std::span<const api::TextureFormat> castable_formats, VkImageLayout layout);

class Texture final : public api::Texture {
 public:
  // Ends the program on an empty name, an invalid description (including a
  // usage without a resting layout) and on any Vulkan or allocation failure.
  static std::shared_ptr<Texture> create(const ResourceContext& context, std::string_view name,
                                         const api::TextureCreateDesc& desc);
  // `bytes` filled by `reader` hold every mip in the padded linear layout of
  // `TextureCreateDesc::size_in_bytes`; `uploader` copies them on its queue.
  static std::shared_ptr<Texture> create_from_reader(const ResourceContext& context, api::ResourceUploader& uploader,
                                                     std::string_view name, const api::TextureCreateDesc& desc,
                                                     std::uint64_t size_in_bytes, const api::ByteReader& reader);
  // Wraps an image the swapchain owns: one view, no memory of its own; its
  // resting layout is PRESENT_SRC, and dropping it leaves the image alone.
  static std::shared_ptr<Texture> from_swapchain(const ResourceContext& context, VkImage image, std::string_view name,
                                                 const api::TextureCreateDesc& desc);
  ~Texture() override;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  std::string debug_text() const override;
  api::RenderResourceHandle render_handle() const override { return render_handle_; }
  std::string_view name() const override { return name_; }
  // Names the image and every view of it: the validation layer reports views.
  void set_debug_name(std::string_view name) override;
  const api::TextureCreateDesc& desc() const override { return desc_; }
  api::RenderResourceHandle mip_render_handle(std::uint32_t mip_level) const override;
  api::RenderResourceHandle castable_format_render_handle(api::TextureFormat format) const override;
  api::RenderResourceHandle view_render_handle(std::uint32_t plane) const override;
  std::optional<std::uint64_t> shared_handle() const override { return std::nullopt; }
  const std::string& name_record() const override { return name_; }

  // UNDEFINED on the first call, the resting layout afterwards.
  VkImageLayout layout_before_use();
  // The name given last (`set_debug_name`), else the creation name.
  std::string debug_name() const { return debug_name_.get(); }
  VkImage image() const { return image_; }
  VkImageView view() const { return view_; }
  std::optional<VkImageView> stencil_view() const { return stencil_view_; }
  const VkImageSubresourceRange& subresource_range() const { return subresource_range_; }
  VkImageLayout steady_layout() const { return steady_layout_; }
  VkImageCreateFlags create_flags() const { return create_flags_; }
  VkImageUsageFlags image_usage() const { return image_usage_; }
  // Usage of the main view and of the per-mip views.
  VkImageUsageFlags main_view_usage() const { return main_view_usage_; }
  VkImageUsageFlags mip_view_usage() const { return mip_view_usage_; }
  std::size_t mip_view_count() const { return mip_views_.size(); }
  const SubAllocation& allocation() const { return *allocation_; }

 private:
  Texture(const ResourceContext& context, std::string_view name, const api::TextureCreateDesc& desc);
  Texture(const ResourceContext& context, VkImage swapchain_image, std::string_view name,
          const api::TextureCreateDesc& desc);
  void create_image(VkFormat vk_format);
  VkImageView create_view(VkFormat format, VkImageSubresourceRange range, VkImageUsageFlags usage) const;
  api::RenderResourceHandle bind(VkImageView view, std::optional<VkImageView> depth, std::optional<VkImageView> stencil,
                                 VkImageUsageFlags usage, VkImageLayout layout) const;

  ResourceContext context_;
  std::string name_;
  CurrentDebugName debug_name_{name_};
  api::TextureCreateDesc desc_;
  VkImage image_ = VK_NULL_HANDLE;
  VkImageCreateFlags create_flags_ = 0;
  VkImageUsageFlags image_usage_ = 0;
  VkImageUsageFlags main_view_usage_ = 0;
  VkImageUsageFlags mip_view_usage_ = 0;
  VkImageView view_ = VK_NULL_HANDLE;
  std::optional<VkImageView> depth_view_;
  std::optional<VkImageView> stencil_view_;
  CastableViews castable_;
  std::vector<VkImageView> mip_views_;
  std::vector<api::RenderResourceHandle> mip_handles_;
  std::vector<VkImageView> plane_views_;
  std::vector<api::RenderResourceHandle> plane_handles_;
  std::unique_ptr<SubAllocation> allocation_;
  VkImageSubresourceRange subresource_range_{};
  api::RenderResourceHandle render_handle_;
  VkImageLayout steady_layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  bool first_use_ = true;
};

}  // namespace tavik_render_backend_vulkan
